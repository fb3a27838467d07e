// UniqueFd owns one file descriptor and closes it when destroyed. SharedFd is a descriptor that
// several owners hold (an open granted folder is shared by every copy of its record).
#pragma once

#include <memory>
#include <utility>

namespace brisvale::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

using SharedFd = std::shared_ptr<const UniqueFd>;

inline SharedFd share_fd(UniqueFd fd) { return std::make_shared<const UniqueFd>(std::move(fd)); }

}  // namespace brisvale::platform
