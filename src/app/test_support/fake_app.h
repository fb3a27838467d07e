// Test support: an AppHandle without a window. Folder picks are scripted, dialogs and
// file-manager starts are recorded, exit_now throws ExitRequested, and replies are caught in
// futures.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app_handle.h"
#include "app/shell/dispatch/invocation.h"

namespace brisvale::app::test_support {

struct ExitRequested {
  int code;
};

class FakeApp final : public AppHandle {
 public:
  FakeApp() : runtime_(2) {}

  Runtime& runtime() override { return runtime_; }
  StateRegistry& states() override { return states_; }
  void show_message(std::string_view title, std::string_view text) override {
    std::lock_guard lock(mutex_);
    dialogs.push_back(std::string(title) + "|" + std::string(text));
  }
  // The next scripted pick; Cancelled when none is left.
  FolderPick pick_folder(std::string_view title) override {
    std::lock_guard lock(mutex_);
    pick_titles.emplace_back(title);
    if (picks.empty()) return {};
    FolderPick pick = std::move(picks.front());
    picks.pop_front();
    return pick;
  }
  platform::LocationShown open_location(const std::string& uri) override {
    std::lock_guard lock(mutex_);
    launches.push_back(uri);
    return launcher_answer(uri);
  }
  [[noreturn]] void exit_now(int code) override { throw ExitRequested{code}; }

  std::deque<FolderPick> picks;
  std::vector<std::string> pick_titles;
  std::vector<std::string> dialogs;
  std::vector<std::string> launches;
  // Who the file manager's launch says took a location on.
  std::function<platform::LocationShown(const std::string& uri)> launcher_answer = [](const std::string&) {
    return platform::LocationShown::ByDefaultHandler;
  };

 private:
  Runtime runtime_;
  StateRegistry states_;
  std::mutex mutex_;
};

// An invocation whose reply lands in `reply`.
struct CaughtInvocation {
  Invocation invocation;
  std::future<CommandReply> reply;
};

inline CaughtInvocation catch_invocation(std::string name, InvokePayload payload) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  ReplyChannel channel([promise](CommandReply reply) { promise->set_value(std::move(reply)); });
  return {Invocation{std::move(name), std::move(payload), std::move(channel)}, std::move(future)};
}

inline CaughtInvocation catch_json(std::string name, std::string json = "{}") {
  return catch_invocation(std::move(name), JsonPayload{std::move(json)});
}

// The envelope of the reply, or "timeout" when none came within the limit.
inline std::string envelope_of(std::future<CommandReply>& reply,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
  if (reply.wait_for(limit) != std::future_status::ready) return "timeout";
  return reply_envelope(reply.get());
}

}  // namespace brisvale::app::test_support
