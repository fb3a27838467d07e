// The busy registry: one process-wide set of (folder path, operation id) keys, so that two
// workers of this process never act on the same operation of the same folder at once.
//
// A worker takes a BusyGuard before it touches an operation's journal row or file and holds it
// for the whole change; dropping the guard, in whatever way its change ends, releases the key.
// The registry's mutex is a leaf lock held only while the set is looked at or changed. A mutex
// left poisoned by a failing holder is used as if it were sound.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::desktop {

class BusyGuard {
 public:
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  BusyGuard(BusyGuard&& other) noexcept;
  // Releases this guard's key first.
  BusyGuard& operator=(BusyGuard&& other) noexcept;
  ~BusyGuard();

  const std::filesystem::path& root() const { return root_; }
  const std::string& operation_id() const { return operation_id_; }

 private:
  friend std::optional<BusyGuard> try_begin_operation(const std::filesystem::path&, std::string_view);
  friend void release_busy(BusyGuard& guard);
  BusyGuard(std::filesystem::path root, std::string operation_id)
      : root_(std::move(root)), operation_id_(std::move(operation_id)), holds_key_(true) {}

  std::filesystem::path root_;
  std::string operation_id_;
  bool holds_key_ = false;
};

// A guard when the key was free (it is now taken), nothing when a live guard already holds it.
std::optional<BusyGuard> try_begin_operation(const std::filesystem::path& root,
                                             std::string_view operation_id);

// Removes the guard's key from the set; runs when the guard is dropped. A second call does
// nothing.
void release_busy(BusyGuard& guard);

// Marks the registry's mutex as left by a failing holder, for tests of the poisoned path.
void poison_busy_registry_for_test();

}  // namespace brisvale::desktop
