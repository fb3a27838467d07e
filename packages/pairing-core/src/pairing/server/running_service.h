// The runtime of the pairing side and one started service on it.
//
// PairingRuntime owns the asynchronous contexts, one per thread, and the blocking pool; it lives
// as long as the pairing controller. Each connection stays on one context, so its handlers never
// contend with another thread's for the scheduler's lock, and a blocking job's value wakes exactly
// the thread that waits for it. launch_service binds the listener of one start attempt,
// assembles the service's shared state and spawns its accept loop; stop_service carries out the
// stop: the stop flag first, then the shutdown signal, then the wait for the accept loop and, at
// most 2 s, for the job permits.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pairing/exec/service_shared.h"
#include "pairing/server/shutdown_watch.h"
#include "platform/blocking_pool.h"

namespace boost::asio::ssl {
class context;
}

namespace brisvale::pairing {

class PairingRuntime {
 public:
  explicit PairingRuntime(size_t io_threads);
  ~PairingRuntime();
  PairingRuntime(const PairingRuntime&) = delete;
  PairingRuntime& operator=(const PairingRuntime&) = delete;

  // The first context: listeners and accept loops run here.
  boost::asio::io_context& io() { return *contexts_.front(); }
  // Every context, the first among them; connections are spread over these.
  std::vector<boost::asio::any_io_executor> connection_executors() const;
  const std::shared_ptr<platform::BlockingPool>& blocking() const { return blocking_; }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::shared_ptr<platform::BlockingPool> blocking_;
  std::vector<std::thread> threads_;
};

struct RunningService {
  std::string fingerprint;
  std::string desktop_id;
  boost::asio::ip::tcp::endpoint local_address;
  ShutdownSender shutdown;
  JobLimiter jobs{0};
  std::future<void> accept_task;
  boost::asio::ip::address listen_ip;
  // Read by tests and by the stop; the connections hold their own share.
  std::shared_ptr<const ServiceShared> shared;
};

// What a service is given besides its configuration.
struct ServiceParts {
  std::shared_ptr<PairingStore> store;
  std::shared_ptr<DesktopHost> host;
  std::shared_ptr<const platform::Clock> clock;
};

// The shared state of a new service: the configuration, the parts, new permits, a new job
// limiter and an empty preview cache.
std::shared_ptr<ServiceShared> assemble_service_shared(ServiceConfig config, ServiceParts parts,
                                                       std::shared_ptr<platform::BlockingPool> blocking);

enum class ServiceStartError : uint8_t { InvalidConfig, BindFailed };

std::string display_service_start_error(ServiceStartError error);

std::expected<RunningService, ServiceStartError> launch_service(PairingRuntime& runtime, ServiceConfig config,
                                                               ServiceParts parts,
                                                               std::shared_ptr<boost::asio::ssl::context> tls,
                                                               std::string fingerprint);

// Returns when the accept loop and every connection have ended and either all job permits are
// back or 2 s have passed. Must not be called from a thread of the runtime.
void stop_service(RunningService service);

}  // namespace brisvale::pairing
