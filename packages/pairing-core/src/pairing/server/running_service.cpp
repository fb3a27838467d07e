/*
 * Runs the I/O threads and takes one service from socket to shutdown. A launch binds first and
 * only then builds the shared state and spawns the accept loop, so a failed start leaves nothing
 * running. The returned RunningService holds what the stop needs: a handle on the job limiter, the
 * shutdown sender and the accept loop's future. The stop uses them in that order and blocks its
 * caller.
 */
#include "pairing/server/running_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "pairing/server/listen_address.h"
#include "pairing/server/listener.h"
#include "platform/thread_name.h"

namespace brisvale::pairing {

namespace asio = boost::asio;

namespace {

// Bounds the wait for jobs, since one stuck in a host call could otherwise hold up the stop
// forever.
constexpr std::chrono::milliseconds kPermitWaitLimit{2000};
constexpr std::chrono::milliseconds kPermitWaitStep{10};

}  // namespace

PairingRuntime::PairingRuntime(size_t io_threads) : blocking_(std::make_shared<platform::BlockingPool>("pairing-job")) {
  // Zero is raised to one because io() takes the first context and needs it to exist.
  const size_t count = io_threads == 0 ? 1 : io_threads;
  for (size_t i = 0; i < count; ++i) {
    // One thread runs each context; other threads only post to it.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
  }
  // Threads start after all contexts are in place; each captures a raw pointer to its own, which
  // stays valid because the destructor joins before the contexts go.
  for (const auto& context : contexts_) {
    threads_.emplace_back([io = context.get()] {
      platform::set_current_thread_name("pairing-io");
      // Keeps run() from returning while the context is idle, so the thread ends when the
      // destructor calls stop().
      auto work = asio::make_work_guard(*io);
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          // A handler that throws must not end the runtime; the next one runs.
        }
      }
    });
  }
}

PairingRuntime::~PairingRuntime() {
  // Jobs still running hand their values to the contexts, so the pool is drained first.
  blocking_.reset();
  // stop() makes run() return despite the work guard; joining before it would block forever.
  for (const auto& context : contexts_) context->stop();
  for (std::thread& thread : threads_) thread.join();
}

std::vector<asio::any_io_executor> PairingRuntime::connection_executors() const {
  std::vector<asio::any_io_executor> executors;
  for (const auto& context : contexts_) executors.push_back(context->get_executor());
  return executors;
}

std::string display_service_start_error(ServiceStartError error) {
  switch (error) {
    case ServiceStartError::InvalidConfig: return "invalid service configuration";
    case ServiceStartError::BindFailed: return "the listener could not be bound";
  }
  // Reached for a value outside the enumerators.
  return "the service could not start";
}

// Permits, limiter and cache are made afresh for each call, so a restarted service does not
// inherit permits still held by jobs of the one before it.
std::shared_ptr<ServiceShared> assemble_service_shared(ServiceConfig config, ServiceParts parts,
                                                       std::shared_ptr<platform::BlockingPool> blocking) {
  return std::make_shared<ServiceShared>(ServiceShared{
      .config = config,
      .store = std::move(parts.store),
      .host = std::move(parts.host),
      .clock = std::move(parts.clock),
      .media_streams = PermitPool(config.max_media_streams),
      .jobs = new_job_limiter(config.max_blocking_jobs),
      .preview_cache = std::make_shared<PhonePreviewCache>(config.preview_cache_bytes, config.preview_cache_entries),
      .requests = PermitPool(config.max_concurrent_requests),
      .blocking = std::move(blocking),
  });
}

std::expected<RunningService, ServiceStartError> launch_service(PairingRuntime& runtime, ServiceConfig config,
                                                               ServiceParts parts,
                                                               std::shared_ptr<asio::ssl::context> tls,
                                                               std::string fingerprint) {
  // Checked before a socket is opened, so a bad configuration is reported as such and not as a
  // bind failure.
  if (!validate_service_config(config)) return std::unexpected(ServiceStartError::InvalidConfig);
  boost::system::error_code ec;
  asio::ip::tcp::acceptor listener(runtime.io());
  const asio::ip::tcp::endpoint bind_to(with_owning_interface_scope(config.bind_ip), config.bind_port);
  listener.open(bind_to.protocol(), ec);
  // From here each step runs only if the ones before it succeeded, so ec keeps the first error and
  // a single check below covers them all. Address reuse lets a restart bind its old port while
  // closed connections still linger on it.
  if (!ec) listener.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener.bind(bind_to, ec);
  if (!ec) listener.listen(128, ec);
  asio::ip::tcp::endpoint local;
  // Asks the socket for its real endpoint: with a bind port of 0 the system picks the port, and
  // this is where it becomes known.
  if (!ec) local = listener.local_endpoint(ec);
  if (ec) return std::unexpected(ServiceStartError::BindFailed);

  RunningService service;
  auto shared = assemble_service_shared(config, std::move(parts), runtime.blocking());
  // This copy and the one the requests use share one state, so the stop flag set on it reaches
  // them and its free permits are theirs.
  service.jobs = shared->jobs;
  service.fingerprint = std::move(fingerprint);
  service.desktop_id = config.desktop_id;
  service.local_address = local;
  service.listen_ip = config.bind_ip;
  service.shared = shared;
  // Arguments of a coroutine are passed as named values: g++ 12 destroys a temporary passed by
  // value to a coroutine twice.
  ShutdownWatch watch = service.shutdown.watch();
  std::vector<asio::any_io_executor> connection_contexts = runtime.connection_executors();
  // use_future turns the end of the accept loop into a future, which lets stop_service block on it
  // from an ordinary thread.
  service.accept_task = asio::co_spawn(
      asio::make_strand(runtime.io()),
      serve_pairing(std::move(listener), std::move(connection_contexts), std::move(tls), shared, std::move(watch)),
      asio::use_future);
  return service;
}

void stop_service(RunningService service) {
  // Set before the signal, so that the limiter already knows of the stop while the connections
  // wind down.
  service.jobs.set_stopping();
  service.shutdown.send();
  // A service that was never launched has an empty future, on which get() must not be called.
  if (service.accept_task.valid()) {
    try {
      service.accept_task.get();
    } catch (...) {
    }
  }
  // The steady clock keeps the limit right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + kPermitWaitLimit;
  while (!service.jobs.all_permits_free() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPermitWaitStep);
  }
}

}  // namespace brisvale::pairing
