// ServiceShared: the state of one running pairing service, shared by its accept loop, every
// connection, every request and the blocking jobs they start.
//
// It is assembled once when the listener is bound and nothing in it is replaced while the
// service runs; a new start makes a new one, so nothing of a stopped service is reused.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "pairing/exec/desktop_host.h"
#include "pairing/exec/job_limiter.h"
#include "pairing/exec/permits.h"
#include "pairing/exec/service_config.h"
#include "pairing/protocol/phone_preview_cache.h"
#include "pairing/store/pairing_store.h"
#include "platform/blocking_pool.h"
#include "platform/clock.h"

namespace brisvale::pairing {


struct ServiceShared {
  ServiceConfig config;
  std::shared_ptr<PairingStore> store;
  std::shared_ptr<DesktopHost> host;
  std::shared_ptr<const platform::Clock> clock;
  PermitPool media_streams{0};
  JobLimiter jobs{0};
  std::shared_ptr<PhonePreviewCache> preview_cache;
  PermitPool requests{0};
  // The threads the jobs run on; shared with the controller, which outlives every service.
  std::shared_ptr<platform::BlockingPool> blocking;
};

}  // namespace brisvale::pairing
