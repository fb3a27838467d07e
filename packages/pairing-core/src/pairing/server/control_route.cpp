// POST /v1/control: every versioned control request of a paired phone.
#include <string>

#include "pairing/exec/execute_control.h"
#include "pairing/exec/pairing_job.h"
#include "pairing/protocol/reply_encoders.h"
#include "pairing/server/authenticate.h"
#include "pairing/server/router.h"

namespace brisvale::pairing {

namespace {

using boost::asio::awaitable;

// The session the request names: its own "sessionId", or its batch's.
const std::string* named_session(const ClientBody& body) {
  // The pointer returned leads into the body itself, so it must not be used after the body is
  // moved or destroyed.
  return std::visit(
      [](const auto& request) -> const std::string* {
        using Kind = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<Kind, body::ListSessions>) {
          return nullptr;
        } else if constexpr (std::is_same_v<Kind, body::ApplyBatch> || std::is_same_v<Kind, body::BatchStatus>) {
          return &request.batch.session_id;
        } else {
          // A new request kind lands here by default and fails to compile unless it has a
          // session_id of its own.
          return &request.session_id;
        }
      },
      body);
}

// The source a request names besides its session, which must be the session's folder.
const std::string* named_source(const ClientBody& body) {
  // Null means that the request names no source, and the caller then skips the comparison. A new
  // kind that carries a source needs a line here: without one it still compiles, but its source is
  // not compared with the folder.
  if (const auto* request = std::get_if<body::Preview>(&body)) return &request->image.source.id;
  if (const auto* request = std::get_if<body::SetDecision>(&body)) return &request->decision.image.source.id;
  if (const auto* request = std::get_if<body::ApplyBatch>(&body)) return &request->batch.source.id;
  if (const auto* request = std::get_if<body::BatchStatus>(&body)) return &request->batch.source.id;
  return nullptr;
}

awaitable<HttpResponse> list_sessions(const std::string& request_id, const ServiceShared& shared,
                                      const CredentialCheck& device) {
  // The encoder also gets the device's sources and may refuse the sessions. The whole reply then
  // becomes Unavailable instead of a shortened list.
  const auto reply = [&](const std::vector<DiscoveredSession>& sessions) {
    auto object = encode_sessions_reply(request_id, device.sources, sessions);
    if (!object) return build_error_response(request_id, ProtocolErrorCode::Unavailable);
    return build_json_response(200, JsonValue(std::move(*object)));
  };
  // A device without sources gets an empty list at once, without taking a job permit or asking the
  // host.
  if (device.sources.empty()) co_return reply({});
  auto job = [host = shared.host, device_id = device.device_id, sources = device.sources] {
    return host->discover_sessions(device_id, sources);
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  if (!outcome) co_return build_error_response(request_id, ProtocolErrorCode::Unavailable);
  // The outer result tells whether the job ran, the inner one whether the host succeeded. Only the
  // host's own error is translated, for example Stale to a 409.
  if (!*outcome) co_return build_error_response(request_id, protocol_error_from_host(outcome->error()));
  co_return reply(**outcome);
}

}  // namespace

// Works through authentication, body, envelope, session lookup and folder checks in that order,
// and each step relies on the ones before it. The request is taken by value so that it lives in
// the coroutine frame across the awaits.
awaitable<HttpResponse> handle_control(PhoneRequest request, const ServiceShared& shared) {
  auto device = co_await authenticate_request(request.head, shared);
  if (!device) co_return std::move(device.error());
  // Reading waits until the device is known, so a request with a bad credential is answered
  // without its body being read.
  auto body = co_await read_request_body(request, kMaxControlBodyBytes);
  if (!body) co_return build_body_error_response(body.error());

  auto envelope = decode_request_envelope(*body);
  if (!envelope) {
    switch (envelope.error().kind) {
      case EnvelopeErrorKind::TooLarge: co_return build_body_error_response(BodyError::TooLarge);
      case EnvelopeErrorKind::Invalid:
        co_return build_error_response(kUnknownRequestId, ProtocolErrorCode::InvalidMessage);
      case EnvelopeErrorKind::VersionMismatch:
        // A message of another version can still have a readable id, which is echoed so that the
        // phone can match the refusal to its request.
        co_return build_error_response(envelope.error().request_id.value_or(std::string(kUnknownRequestId)),
                                       ProtocolErrorCode::VersionMismatch);
    }
  }
  // Refers into the envelope, so it may not be used once the envelope has been moved into
  // execute_control.
  const std::string& request_id = envelope->request_id;
  if (std::holds_alternative<body::ListSessions>(envelope->body)) {
    {
      // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
      // inside co_return twice.
      auto reply = co_await list_sessions(request_id, shared, *device);
      co_return reply;
    }
  }

  const std::string* session_id = named_session(envelope->body);
  // The session pointer is not null here because ListSessions, the one kind without a session, has
  // already returned. The job takes a copy of the text.
  auto job = [host = shared.host, session_id = *session_id] { return host->resolve_session(session_id); };
  auto resolved = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  // One response serves a lookup that did not run, an unknown session, a foreign source and a
  // folder outside the device's sources. The phone cannot tell these cases apart.
  const HttpResponse refused = build_error_response(request_id, ProtocolErrorCode::Unauthorized);
  if (!resolved || !*resolved) co_return refused;
  const std::string& folder_id = **resolved;
  if (const std::string* source = named_source(envelope->body); source != nullptr && *source != folder_id) {
    co_return refused;
  }
  // The folder checked is the one the host resolved for the session, not one taken from the
  // request.
  if (!device->sources.contains(folder_id)) co_return refused;
  {
    // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
    // inside co_return twice.
    auto reply = co_await execute_control(std::move(*envelope), shared, *device, folder_id);
    co_return reply;
  }
}

}  // namespace brisvale::pairing
