// run_blocking: runs one job on the runtime's blocking pool and awaits it from a task.
//
// The awaiting task yields while the job runs; the job may block its thread as long as it needs.
// A job that returns passes its result on unchanged; a job that ends abnormally (throws) gives
// the sentence kWorkspaceUnavailable. Whatever the job changed before that stays changed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/runtime/runtime.h"
#include "app/shell/shell_texts.h"

namespace brisvale::app {

// True when `job` returned, false when it ended abnormally. Resumes on the runtime's executor.
boost::asio::awaitable<bool> run_on_blocking_pool(Runtime& runtime, std::move_only_function<void()> job);

template <typename T>
boost::asio::awaitable<std::expected<T, std::string>> run_blocking(
    Runtime& runtime, std::move_only_function<std::expected<T, std::string>()> job) {
  std::optional<std::expected<T, std::string>> result;
  // Named, with the call outside the co_await expression: g++ 12 may destroy temporaries of such
  // an expression twice.
  std::move_only_function<void()> work = [&result, &job] { result.emplace(job()); };
  auto pooled = run_on_blocking_pool(runtime, std::move(work));
  bool returned = co_await std::move(pooled);
  if (!returned || !result) co_return std::unexpected(std::string(kWorkspaceUnavailable));
  co_return std::move(*result);
}

}  // namespace brisvale::app
