/*
 * Tests job running from the bottom up: the limiter's permits and stop flag, then the frame called
 * directly, then run_pairing_job with a pool and an event loop, and last the limits of the service
 * configuration. The job tests judge mainly by the permit count, because a permit that stays out
 * would lower the number of jobs the limiter can admit from then on.
 */
#include "pairing/exec/pairing_job.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "pairing/exec/service_config.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/fake_host.h"
#include "pairing/test_support/test_client.h"

namespace brisvale::pairing {
namespace {

using namespace std::chrono_literals;

TEST(JobLimiter, GivesExactlyItsPermitsWithoutWaiting) {
  JobLimiter limiter = new_job_limiter(8);
  std::vector<Permit> taken;
  for (int i = 0; i < 8; ++i) {
    auto permit = limiter.try_acquire();
    ASSERT_TRUE(permit);
    // The permit has to move into the vector: left in the local optional it would go back at the
    // end of each pass, and the ninth try below would succeed.
    taken.push_back(std::move(*permit));
  }
  EXPECT_FALSE(limiter.try_acquire());
  EXPECT_EQ(limiter.free_permits(), 0u);
  // A permit given back from another thread is free again at once.
  std::thread([&] { taken.back().release(); }).join();
  taken.back().release();  // a second release does nothing
  // Seven of the eight are still held. Had the second release counted too, this would read 2.
  EXPECT_EQ(limiter.free_permits(), 1u);
  // The permit taken here lives in a temporary and goes back at the end of the statement, so
  // clearing the vector is enough to free all eight.
  EXPECT_TRUE(limiter.try_acquire());
  taken.clear();
  EXPECT_TRUE(limiter.all_permits_free());
  EXPECT_FALSE(limiter.stopping());
  // Copies share one stop flag: it is set through the copy and read through the original.
  JobLimiter copy = limiter;
  copy.set_stopping();
  EXPECT_TRUE(limiter.stopping());
}

// Calls the frame on the test's own thread, so its effects can be read as soon as it returns. The
// limiter has a single permit, so each block can take one only because the block before it gave it
// back.
TEST(JobFrame, StopFlagReadFirstAndPermitAlwaysReturned) {
  JobLimiter limiter = new_job_limiter(1);
  int calls = 0;
  auto counting = std::optional([&] {
    ++calls;
    return 7;
  });
  {
    Permit permit = *limiter.try_acquire();
    EXPECT_EQ(run_job_frame<int>(limiter, permit, counting), 7);
    EXPECT_TRUE(limiter.all_permits_free());
  }
  {
    auto throwing = std::optional([]() -> int { throw std::runtime_error("x"); });
    Permit permit = *limiter.try_acquire();
    EXPECT_EQ(run_job_frame<int>(limiter, permit, throwing), std::unexpected(JobFailure::JoinFailed));
    EXPECT_TRUE(limiter.all_permits_free());
    // The frame empties the callable after its catch block, so the inputs are released even when
    // the call throws.
    EXPECT_FALSE(throwing.has_value());
  }
  {
    // A stop after the permit was taken but before the job began: nothing is called.
    auto again = std::optional([&] {
      ++calls;
      return 7;
    });
    Permit permit = *limiter.try_acquire();
    // The flag stays set from here on, so this block has to come last.
    limiter.set_stopping();
    EXPECT_EQ(run_job_frame<int>(limiter, permit, again), std::unexpected(JobFailure::Stopped));
    // Still the one call from the first block; `again` would have made it 2.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(limiter.all_permits_free());
  }
}

TEST(RunPairingJob, RefusesAtOnceWhenStoppingOrFull) {
  platform::BlockingPool pool("test-job");
  JobLimiter limiter = new_job_limiter(2);
  // The coroutine reaches its captures through this closure, so `job` has to be a named local that
  // outlives each run.
  auto job = [&]() -> boost::asio::awaitable<JobOutcome<int>> {
    auto call = [] { return 1; };
    auto outcome = co_await run_pairing_job(limiter, pool, std::move(call));
    co_return outcome;
  };
  EXPECT_EQ(test_support::run_to_end(job()), 1);
  // The frame returns the permit before the value is handed on, so both permits can be taken here
  // without waiting for the first run to wind down.
  Permit a = *limiter.try_acquire();
  Permit b = *limiter.try_acquire();
  EXPECT_EQ(test_support::run_to_end(job()), std::unexpected(JobFailure::NotRun));
  // Both permits go back before the flag is set, so the next refusal can come only from the flag
  // and not from a lack of permits.
  a.release();
  b.release();
  limiter.set_stopping();
  EXPECT_EQ(test_support::run_to_end(job()), std::unexpected(JobFailure::NotRun));
  EXPECT_TRUE(limiter.all_permits_free());
}

TEST(RunPairingJob, APoolThatCannotStartAThreadRefusesAndKeepsNoPermit) {
  // The last argument takes the place of starting a thread and throws the std::system_error that
  // run_pairing_job catches and turns into NotRun. By then the permit has already moved into the
  // submitted task, so the count below shows that the task was destroyed and not kept.
  platform::BlockingPool pool("test-job", 512, 10s, [](std::move_only_function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  JobLimiter limiter = new_job_limiter(2);
  auto job = [&]() -> boost::asio::awaitable<JobOutcome<int>> {
    auto call = [] { return 1; };
    auto outcome = co_await run_pairing_job(limiter, pool, std::move(call));
    co_return outcome;
  };
  EXPECT_EQ(test_support::run_to_end(job()), std::unexpected(JobFailure::NotRun));
  EXPECT_TRUE(limiter.all_permits_free());
}

// Waits for a job held at `gate` or for `timeout`, whichever is first; the index of the winner.
// A named coroutine with its arguments by value: a capturing lambda's closure would die before
// the coroutine ends.
boost::asio::awaitable<size_t> wait_with_timeout(const JobLimiter* limiter, platform::BlockingPool* pool,
                                                 test_support::Gate* gate, std::atomic<bool>* finished,
                                                 std::chrono::milliseconds timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, timeout);
  auto job = [gate, finished] {
    gate->pass();
    *finished = true;
    return 1;
  };
  // Index 0 is the job, index 1 the timer. When the timer wins, `||` cancels the other side and
  // waits for it to end. That takes no time here, since cancelling ends only the wait on the
  // mailbox; the worker thread stays blocked at the gate.
  auto first =
      co_await (run_pairing_job(*limiter, *pool, std::move(job)) || timer.async_wait(boost::asio::use_awaitable));
  co_return first.index();
}

TEST(RunPairingJob, AbandonedWaitLeavesTheJobRunningUntilItGivesItsPermitBack) {
  using namespace boost::asio::experimental::awaitable_operators;
  JobLimiter limiter = new_job_limiter(1);
  test_support::Gate gate;
  // With the gate closed the job cannot finish, so the 100 ms timer is sure to win.
  gate.close();
  std::atomic<bool> finished{false};
  {
    platform::BlockingPool pool("test-job");
    boost::asio::io_context io;
    auto waited =
        boost::asio::co_spawn(io, wait_with_timeout(&limiter, &pool, &gate, &finished, 100ms), boost::asio::use_future);
    // Returns although the job is still blocked: a job on the pool is not work of this context,
    // and the coroutine has ended.
    io.run();
    EXPECT_EQ(waited.get(), 1u);  // the time-out answered first
    // The permit belongs to the running job and not to its waiter, so giving up the wait does not
    // free it.
    EXPECT_EQ(limiter.free_permits(), 0u);
    EXPECT_FALSE(finished);
    gate.open();
    EXPECT_TRUE(test_support::eventually([&] { return limiter.all_permits_free(); }));
    // Needs no wait of its own: the job sets the flag before the frame releases the permit, so a
    // free permit means the flag is already set.
    EXPECT_TRUE(finished);
  }
}

TEST(ServiceConfig, FixedValuesPassAndEveryBrokenRuleIsRefused) {
  const ServiceConfig fixed = service_config_for("desktop-0123456789abcdef", {}, 0);
  EXPECT_TRUE(validate_service_config(fixed));
  EXPECT_EQ(fixed.max_connections, 32u);
  EXPECT_EQ(fixed.max_concurrent_requests, 16u);
  EXPECT_EQ(fixed.max_blocking_jobs, 8u);
  EXPECT_EQ(fixed.request_timeout, 30s);
  EXPECT_EQ(fixed.connection_lifetime, 900s);
  struct Case {
    const char* name;
    void (*breaks)(ServiceConfig&);
  };
  // The upper limits are overstepped by one: 33'554'433 is 32 x 1'048'576 + 1, and 16'777'217 is
  // 16 x 1'048'576 + 1.
  const Case cases[] = {
      {"no connections", [](ServiceConfig& c) { c.max_connections = 0; }},
      {"no requests", [](ServiceConfig& c) { c.max_concurrent_requests = 0; }},
      {"0 jobs", [](ServiceConfig& c) { c.max_blocking_jobs = 0; }},
      {"257 jobs", [](ServiceConfig& c) { c.max_blocking_jobs = 257; }},
      {"0 preview bytes", [](ServiceConfig& c) { c.max_preview_bytes = 0; }},
      {"preview over 32 MiB", [](ServiceConfig& c) { c.max_preview_bytes = 33'554'433; }},
      {"cache below preview", [](ServiceConfig& c) { c.preview_cache_bytes = c.max_preview_bytes - 1; }},
      {"no entries", [](ServiceConfig& c) { c.preview_cache_entries = 0; }},
      {"lifetime 0", [](ServiceConfig& c) { c.preview_lifetime_secs = 0; }},
      {"lifetime 3601", [](ServiceConfig& c) { c.preview_lifetime_secs = 3601; }},
      {"media 0", [](ServiceConfig& c) { c.max_buffered_media_bytes = 0; }},
      {"media over 16 MiB", [](ServiceConfig& c) { c.max_buffered_media_bytes = 16'777'217; }},
      {"no streams", [](ServiceConfig& c) { c.max_media_streams = 0; }},
      {"65 streams", [](ServiceConfig& c) { c.max_media_streams = 65; }},
      {"credential 59 s", [](ServiceConfig& c) { c.credential_lifetime_secs = 59; }},
      {"credential negative", [](ServiceConfig& c) { c.credential_lifetime_secs = -1; }},
      {"unsafe desktop id", [](ServiceConfig& c) { c.desktop_id = "../desktop"; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so no broken value carries over into the next.
    ServiceConfig config = fixed;
    c.breaks(config);
    auto result = validate_service_config(config);
    // Has to be an ASSERT, because the next line reads error(), which must not be called on a
    // result that holds a value.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(fmt_pairing_error(result.error()), "invalid input: service config") << c.name;
  }
  // The limits themselves are allowed. The cache is raised together with the preview size because
  // it may not be smaller; equal is enough.
  ServiceConfig edges = fixed;
  edges.max_blocking_jobs = 256;
  edges.max_preview_bytes = 33'554'432;
  edges.preview_cache_bytes = 33'554'432;
  edges.max_media_streams = 64;
  edges.credential_lifetime_secs = 60;
  EXPECT_TRUE(validate_service_config(edges));
}

}  // namespace
}  // namespace brisvale::pairing
