// The preview and operation_preview roads of execute_control: one host rendering job, then the
// phone preview reply, which caches the bytes and announces them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "pairing/exec/service_shared.h"
#include "pairing/protocol/client_body.h"
#include "pairing/protocol/http_reply.h"

namespace brisvale::pairing {

boost::asio::awaitable<HttpResponse> preview_road(std::string request_id, const ServiceShared& shared,
                                                  const CredentialCheck& device, std::string folder_id,
                                                  body::Preview request);

// The image announced is the operation's: source kind computer with the folder id, image id the
// operation id, at thumbnail resolution.
boost::asio::awaitable<HttpResponse> operation_preview_road(std::string request_id, const ServiceShared& shared,
                                                            const CredentialCheck& device, std::string folder_id,
                                                            body::OperationPreview request);

}  // namespace brisvale::pairing
