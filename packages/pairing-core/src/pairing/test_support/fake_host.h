// Test support: a DesktopHost whose answers the test sets (under the host's own mutex), which
// counts its calls and can hold a call until the test releases it. Header only; never part of the
// library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "pairing/exec/desktop_host.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace brisvale::pairing::test_support {

// A gate that calls pass only once it is opened.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  bool wait_for_waiters(int count, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

// A real file read by position.
class FdMediaFile final : public MediaFile {
 public:
  FdMediaFile(platform::UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  uint64_t size() const override { return size_; }
  std::expected<size_t, platform::OsError> read_at(std::span<uint8_t> buffer, uint64_t offset) override {
    const ssize_t n = pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) return std::unexpected(platform::last_os_error());
    return static_cast<size_t>(n);
  }

 private:
  platform::UniqueFd fd_;
  uint64_t size_;
};

inline std::expected<std::string, HostError> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(HostError::NotFound);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a FakeHost answers. The test sets it while requests may be running, so it is read and
// written only under the host's own mutex (see FakeHost::answers).
struct HostAnswers {
  // Sessions "session-<folder>" resolve to their folder.
  std::set<std::string> folders;
  // Media of every folder by image id: the file opened for it, and its content type.
  std::map<std::string, std::filesystem::path> media;
  std::string_view media_type = "video/mp4";
  // Playback of every video: the playlist "index.m3u8" and segments "<n>.ts" of this folder.
  std::filesystem::path hls_dir;
  std::function<std::expected<std::vector<DiscoveredSession>, HostError>(const std::set<std::string>&)> on_discover;
  std::function<std::expected<ImagePage, HostError>()> on_image_page;
  std::function<std::expected<std::vector<std::string>, HostError>()> on_months;
  std::function<std::expected<HostPreview, HostError>()> on_preview;
  std::function<SessionReply(const ClientBody&)> on_session_request;
};

// The answers while the host's mutex is held, for one statement: `host.answers()->folders = ...`.
class LockedAnswers {
 public:
  LockedAnswers(std::mutex& mutex, HostAnswers& answers) : lock_(mutex), answers_(&answers) {}
  HostAnswers* operator->() const { return answers_; }
  HostAnswers& operator*() const { return *answers_; }

 private:
  std::unique_lock<std::mutex> lock_;
  HostAnswers* answers_;
};

// The host's calls copy what they need from the answers under the mutex and run a test's function
// after releasing it, so a function may block or set answers itself. Only what the answers hold is
// ordered between the test and a request: anything else a test shares with a running request
// needs its own synchronisation, which ThreadSanitizer checks.
class FakeHost final : public DesktopHost {
 public:
  // Every call passes this gate first.
  Gate gate;
  std::atomic<int> calls{0};
  std::atomic<bool> throw_on_call{false};
  std::atomic<bool> hls_unavailable{false};

  LockedAnswers answers() { return LockedAnswers(mutex_, answers_); }

  // The folder's session stops resolving, as when the folder is closed.
  void remove_folder(const std::string& folder) { answers()->folders.erase(folder); }

  std::expected<std::vector<DiscoveredSession>, HostError> discover_sessions(
      std::string_view, const std::set<std::string>& source_ids) override {
    enter();
    const auto answer = answers()->on_discover;
    if (answer) return answer(source_ids);
    return std::vector<DiscoveredSession>{};
  }
  std::optional<std::string> resolve_session(std::string_view session_id) override {
    enter();
    if (!session_id.starts_with("session-")) return std::nullopt;
    const std::string folder(session_id.substr(8));
    if (!answers()->folders.contains(folder)) return std::nullopt;
    return folder;
  }
  std::expected<ImagePage, HostError> load_image_page(std::string_view, std::string_view,
                                                      std::optional<std::string_view>, uint32_t,
                                                      std::optional<std::string_view>, int32_t) override {
    enter();
    const auto answer = answers()->on_image_page;
    if (answer) return answer();
    return ImagePage{};
  }
  std::expected<std::vector<std::string>, HostError> load_months(std::string_view, std::string_view,
                                                                 int32_t) override {
    enter();
    const auto answer = answers()->on_months;
    if (answer) return answer();
    return std::vector<std::string>{};
  }
  std::expected<HostPreview, HostError> load_preview(std::string_view, std::string_view,
                                                     PreviewResolution) override {
    return preview();
  }
  std::expected<HostPreview, HostError> load_operation_preview(std::string_view, std::string_view) override {
    return preview();
  }
  std::expected<OpenedMedia, HostError> open_media(std::string_view, std::string_view image_id) override {
    enter();
    std::filesystem::path path;
    std::string_view type;
    {
      const auto held = answers();
      const auto it = held->media.find(std::string(image_id));
      if (it == held->media.end()) return std::unexpected(HostError::NotFound);
      path = it->second;
      type = held->media_type;
    }
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) return std::unexpected(HostError::NotFound);
    return OpenedMedia{std::make_unique<FdMediaFile>(std::move(fd), static_cast<uint64_t>(info.st_size)), type};
  }
  std::expected<std::string, HostError> load_hls_playlist(std::string_view, std::string_view image_id) override {
    enter();
    const auto dir = BRISVALE_TRY(hls_dir_for(image_id));
    return read_whole_file(dir / "index.m3u8");
  }
  std::expected<std::vector<uint8_t>, HostError> load_hls_segment(std::string_view, std::string_view image_id,
                                                                  uint32_t segment) override {
    enter();
    const auto dir = BRISVALE_TRY(hls_dir_for(image_id));
    auto bytes = read_whole_file(dir / (std::to_string(segment) + ".ts"));
    if (!bytes) return std::unexpected(bytes.error());
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
  }
  SessionReply handle_session_request(std::string_view, std::string_view, const ClientBody& body) override {
    enter();
    const auto answer = answers()->on_session_request;
    if (answer) return answer(body);
    return session_reply::Unavailable{};
  }

 private:
  void enter() {
    ++calls;
    gate.pass();
    if (throw_on_call) throw std::runtime_error("host failure");
  }
  std::expected<HostPreview, HostError> preview() {
    enter();
    const auto answer = answers()->on_preview;
    if (answer) return answer();
    return std::unexpected(HostError::NotFound);
  }
  // The playback folder of a known video.
  std::expected<std::filesystem::path, HostError> hls_dir_for(std::string_view image_id) {
    if (hls_unavailable) return std::unexpected(HostError::Unavailable);
    const auto held = answers();
    if (held->hls_dir.empty() || !held->media.contains(std::string(image_id))) {
      return std::unexpected(HostError::NotFound);
    }
    return held->hls_dir;
  }

  std::mutex mutex_;
  HostAnswers answers_;
};

}  // namespace brisvale::pairing::test_support
