// authenticate_request: the bearer credential of a request turned into the paired device that
// sent it (an Authorized CredentialCheck), checked against the pairing store in one blocking job.
//
// The header checks come first and touch nothing: exactly one Authorization value, visible ASCII
// or tab only, "Bearer " then at most 200 bytes of credential. Every refusal is a finished
// response with the request id "unknown": 401 (with "www-authenticate: Bearer") for a missing,
// malformed, unknown, wrong or expired credential, 401 "revoked" for a revoked device, and 503
// "unavailable" when the service is stopping, no job permit is free or the store failed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string_view>

#include "pairing/exec/service_shared.h"
#include "pairing/protocol/http_reply.h"
#include "pairing/server/phone_request.h"

namespace brisvale::pairing {

inline constexpr size_t kMaxCredentialBytes = 200;

// The credential text after "Bearer ", when the header rules hold.
std::optional<std::string_view> bearer_credential(const RequestHead& head);

// Must be awaited on a strand.
boost::asio::awaitable<std::expected<CredentialCheck, HttpResponse>> authenticate_request(const RequestHead& head,
                                                                                        const ServiceShared& shared);

}  // namespace brisvale::pairing
