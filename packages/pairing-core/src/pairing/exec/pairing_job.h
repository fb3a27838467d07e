// run_pairing_job: one blocking job of the pairing service, started from a coroutine.
//
// The job is refused at once (NotRun) when the limiter's stop flag is set, no permit is free or
// the pool cannot start a thread for it; nothing ever queues. Otherwise the job, its permit and
// a share of the stop flag go to the blocking pool. There the frame reads the stop flag once (set: Stopped, nothing is called),
// makes the job's one call, releases the job's inputs and its permit, and only then hands the
// value to the waiting coroutine, so the permit is free again before anyone sees the value. A
// call that throws gives JoinFailed and still returns the permit.
//
// The waiting coroutine must run on a strand (or a single-threaded context). When it is
// cancelled (its request timed out, or its connection was dropped) it stops waiting at once with
// JoinFailed; the job runs on to its end, gives its permit back, and its value is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "pairing/exec/job_limiter.h"
#include "platform/blocking_pool.h"

namespace brisvale::pairing {

enum class JobFailure : uint8_t {
  NotRun,      // the stop flag was set or no permit was free
  JoinFailed,  // the job ended abnormally, or its waiter stopped waiting
  Stopped,     // the job found the stop flag set when it began and did nothing
};

std::string display_job_failure(JobFailure failure);

template <typename T>
using JobOutcome = std::expected<T, JobFailure>;

namespace detail {

// Where a finished job leaves its value for the waiter. The timer is only a wake-up: the job
// cancels it after storing the value, on the waiter's executor.
template <typename T>
struct JobMailbox {
  explicit JobMailbox(const boost::asio::any_io_executor& executor)
      : wake(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer wake;
  std::optional<JobOutcome<T>> value;
};

}  // namespace detail

// The frame on the blocking worker: the stop flag read once, the call, then the inputs and the
// permit released, in that order, before the value is handed on.
template <typename T, typename Call>
JobOutcome<T> run_job_frame(const JobLimiter& limiter, Permit& permit, std::optional<Call>& call) {
  JobOutcome<T> value = std::unexpected(JobFailure::JoinFailed);
  try {
    if (limiter.stopping()) {
      value = std::unexpected(JobFailure::Stopped);
    } else {
      value = (*call)();
    }
  } catch (...) {
    value = std::unexpected(JobFailure::JoinFailed);
  }
  call.reset();
  permit.release();
  return value;
}

// `call` is a callable without arguments that owns its inputs; its result is the job's value.
// Callers inside a coroutine pass a named callable (std::move of a local), never a lambda or
// braced temporary: g++ 12 destroys such a temporary of a co_await expression twice.
template <typename Call, typename T = std::invoke_result_t<Call&>>
boost::asio::awaitable<JobOutcome<T>> run_pairing_job(const JobLimiter& limiter, platform::BlockingPool& pool,
                                                      Call call) {
  if (limiter.stopping()) co_return std::unexpected(JobFailure::NotRun);
  std::optional<Permit> permit = limiter.try_acquire();
  if (!permit) co_return std::unexpected(JobFailure::NotRun);

  auto mailbox = std::make_shared<detail::JobMailbox<T>>(co_await boost::asio::this_coro::executor);
  try {
    pool.submit([mailbox, limiter, permit = std::move(*permit), call = std::optional<Call>(std::move(call))]() mutable {
      JobOutcome<T> value = run_job_frame<T>(limiter, permit, call);
      // The mailbox moves on with the value: this thread must not hold the last share of a timer
      // whose context may be gone by the time the task is destroyed.
      const auto executor = mailbox->wake.get_executor();
      boost::asio::post(executor, [mailbox = std::move(mailbox), value = std::move(value)]() mutable {
        mailbox->value = std::move(value);
        mailbox->wake.cancel();
      });
    });
  } catch (const std::system_error&) {
    // No pool thread could be started: the pool gave the job back, and with it the permit.
    co_return std::unexpected(JobFailure::NotRun);
  }

  boost::system::error_code ignored;
  co_await mailbox->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  if (!mailbox->value) co_return std::unexpected(JobFailure::JoinFailed);
  co_return std::move(*mailbox->value);
}

}  // namespace brisvale::pairing
