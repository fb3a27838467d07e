// Test support: a DesktopHost whose answers the test sets, which counts its calls and can hold
// a call until the test releases it. Header only; never part of the library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "pairing/exec/desktop_host.h"

namespace brisvale::pairing::testing {

// A gate that calls pass only once it is opened.
class Gate {
 public:
  // Holds only calls that reach pass() from now on; those already through are not affected. To
  // catch a call midway, close the gate, start the request, await wait_for_waiters(1), act, then
  // open.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so that woken calls do not at once block on the mutex
    // again.
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Wakes wait_for_waiters, which shares this condition variable with the held calls. As the two
    // wait for different conditions, notify_one could wake the wrong one.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  // Counts calls held at this moment, not all that ever passed: with the gate open, pass() raises
  // and lowers the count under one lock, so it is never seen here. Returns false when `limit` runs
  // out first.
  bool wait_for_waiters(int count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Starts open, so a test that does not use the gate is never held.
  bool open_ = true;
  int waiting_ = 0;
};

class FakeHost final : public DesktopHost {
 public:
  // Sessions "session-<folder>" resolve to their folder.
  std::set<std::string> folders;
  // Runs on the calling thread once the call is through the gate. Left unset, discovery, image
  // pages and months succeed with an empty result, previews answer NotFound and session requests
  // Unavailable.
  std::function<std::expected<std::vector<DiscoveredSession>, HostError>(const std::set<std::string>&)> on_discover;
  std::function<std::expected<ImagePage, HostError>()> on_image_page;
  std::function<std::expected<std::vector<std::string>, HostError>()> on_months;
  // Answers both load_preview and load_operation_preview.
  std::function<std::expected<HostPreview, HostError>()> on_preview;
  std::function<SessionReply(const ClientBody&)> on_session_request;
  // Every call passes this gate first.
  Gate gate;
  // Raised before the gate, so it includes calls still held there and calls that go on to throw.
  std::atomic<int> calls{0};
  std::atomic<bool> throw_on_call{false};

  std::expected<std::vector<DiscoveredSession>, HostError> discover_sessions(
      std::string_view, const std::set<std::string>& source_ids) override {
    enter();
    if (on_discover) return on_discover(source_ids);
    return std::vector<DiscoveredSession>{};
  }
  std::optional<std::string> resolve_session(std::string_view session_id) override {
    enter();
    // Taken after enter(), so a call held at the gate does not keep this mutex locked.
    std::lock_guard lock(mutex_);
    if (!session_id.starts_with("session-")) return std::nullopt;
    // Drops the 8 characters of "session-": "session-abc" looks up the folder "abc".
    const std::string folder(session_id.substr(8));
    if (!folders.contains(folder)) return std::nullopt;
    return folder;
  }
  std::expected<ImagePage, HostError> load_image_page(std::string_view, std::string_view,
                                                      std::optional<std::string_view>, uint32_t,
                                                      std::optional<std::string_view>, int32_t) override {
    enter();
    if (on_image_page) return on_image_page();
    return ImagePage{};
  }
  std::expected<std::vector<std::string>, HostError> load_months(std::string_view, std::string_view,
                                                                 int32_t) override {
    enter();
    if (on_months) return on_months();
    return std::vector<std::string>{};
  }
  std::expected<HostPreview, HostError> load_preview(std::string_view, std::string_view,
                                                     PreviewResolution) override {
    enter();
    if (on_preview) return on_preview();
    return std::unexpected(HostError::NotFound);
  }
  std::expected<HostPreview, HostError> load_operation_preview(std::string_view, std::string_view) override {
    enter();
    if (on_preview) return on_preview();
    return std::unexpected(HostError::NotFound);
  }
  // This host has no media or playback: this call and the two HLS calls answer NotFound, yet they
  // are still counted, held and made to throw like the others.
  std::expected<OpenedMedia, HostError> open_media(std::string_view, std::string_view) override {
    enter();
    return std::unexpected(HostError::NotFound);
  }
  std::expected<std::string, HostError> load_hls_playlist(std::string_view, std::string_view) override {
    enter();
    return std::unexpected(HostError::NotFound);
  }
  std::expected<std::vector<uint8_t>, HostError> load_hls_segment(std::string_view, std::string_view,
                                                                  uint32_t) override {
    enter();
    return std::unexpected(HostError::NotFound);
  }
  SessionReply handle_session_request(std::string_view, std::string_view, const ClientBody& body) override {
    enter();
    if (on_session_request) return on_session_request(body);
    return session_reply::Unavailable{};
  }

 private:
  // The flag is read after the gate, so a test can hold a call, set throw_on_call and then open
  // the gate to make that very call fail.
  void enter() {
    ++calls;
    gate.pass();
    if (throw_on_call) throw std::runtime_error("host failure");
  }
  std::mutex mutex_;
};

}  // namespace brisvale::pairing::testing
