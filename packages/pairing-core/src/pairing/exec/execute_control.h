// execute_control: one decoded and authenticated control request, other than list_sessions, run
// against the desktop host through its blocking jobs, to exactly one HTTP reply.
//
// The caller has already resolved the request's session to `folder_id`, checked that the
// folder is among the device's sources and, where the request names a source, that it is this
// folder. Every refusal and failure becomes a reply carrying the request's id; nothing here
// throws, logs, or waits for a permit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "pairing/exec/service_shared.h"
#include "pairing/protocol/http_reply.h"
#include "pairing/protocol/request_envelope.h"

namespace brisvale::pairing {

// Must be awaited on a strand; `shared`, `device` and `folder_id` outlive the call.
boost::asio::awaitable<HttpResponse> execute_control(RequestEnvelope envelope, const ServiceShared& shared,
                                                     const CredentialCheck& device, std::string_view folder_id);

}  // namespace brisvale::pairing
