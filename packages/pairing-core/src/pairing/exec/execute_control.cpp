/*
 * Answers one control request of a paired device. execute_control looks at which alternative the
 * request body holds and hands it to one coroutine, which becomes the whole answer. The handlers
 * here run the blocking host or store call as a job through run_pairing_job, then unwrap the
 * result in layers: first whether the job gave one, then what the call itself reported. A host
 * message is checked for shape and type before it is sent. The shared services and the device are
 * held by reference across suspensions, so the caller must keep them alive until the response is
 * ready.
 */
#include "pairing/exec/execute_control.h"

#include <set>
#include <string>
#include <utility>

#include "pairing/exec/pairing_job.h"
#include "pairing/exec/preview_roads.h"
#include "pairing/exec/reply_checks.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/reply_encoders.h"
#include "pairing/store/pairing_store.h"

namespace brisvale::pairing {

namespace {

using boost::asio::awaitable;

// The answer for failures whose cause the phone is not told: a job without a result, a host
// message of the wrong shape, or a reply that could not be encoded.
HttpResponse unavailable(std::string_view request_id) {
  return build_error_response(request_id, ProtocolErrorCode::Unavailable);
}

// The view borrows the string inside `text`, so it must not outlive that optional. An absent text
// stays absent and does not become an empty view.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A host reply object made ready to send: "version" and "requestId" of its own dropped, the
// envelope of this request added.
JsonObject enveloped(JsonObject object, std::string_view request_id) {
  // The host's own values must not compete with those of this request, so they go before the
  // envelope is added.
  object.erase("version");
  object.erase("requestId");
  return wrap_envelope(std::move(object), request_id);
}

// Runs handle_session_request for `body` as one job.
awaitable<JobOutcome<SessionReply>> session_request(const ServiceShared& shared, const CredentialCheck& device,
                                                   const std::string& folder_id, ClientBody body) {
  // Not a coroutine itself: the ids are copied and the body moved into the job before this
  // returns, so the job does not depend on the caller's strings.
  return run_pairing_job(shared.jobs, *shared.blocking,
                         [host = shared.host, device_id = device.device_id, folder_id, body = std::move(body)] {
                           return host->handle_session_request(device_id, folder_id, body);
                         });
}

awaitable<HttpResponse> list_images(std::string request_id, const ServiceShared& shared, std::string folder_id,
                                    body::ListImages request) {
  // The job owns copies of the texts, and the views handed to the host point into those copies,
  // which live as long as the call. A missing time offset counts as 0. Without a cursor and with a
  // limit of 50, the host is asked for the items from 0 up to 50.
  auto job = [host = shared.host, folder_id, session_id = request.session_id, cursor = request.cursor,
              pile = request.pile, offset = request.utc_offset_minutes.value_or(0), limit = request.limit] {
    return host->load_image_page(folder_id, session_id, view_of(cursor), limit, view_of(pile), offset);
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  if (!outcome) co_return unavailable(request_id);
  // The job ran but the host refused: here its error is translated for the phone, unlike the plain
  // Unavailable above.
  if (!*outcome) co_return build_error_response(request_id, protocol_error_from_host(outcome->error()));
  // The writer gives finished text, not a JSON object, so it is sent as it is under an explicit
  // content type.
  auto reply = write_images_reply(request_id, request.session_id, folder_id, **outcome, request.limit);
  if (!reply) co_return unavailable(request_id);
  co_return build_http_response(200, "application/json", std::move(*reply));
}

awaitable<HttpResponse> list_months(std::string request_id, const ServiceShared& shared, std::string folder_id,
                                    body::ListMonths request) {
  auto job = [host = shared.host, folder_id, session_id = request.session_id,
              offset = request.utc_offset_minutes.value_or(0)] {
    return host->load_months(folder_id, session_id, offset);
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  if (!outcome) co_return unavailable(request_id);
  if (!*outcome) co_return build_error_response(request_id, protocol_error_from_host(outcome->error()));
  auto reply = encode_months_reply(request_id, request.session_id, **outcome);
  if (!reply) co_return unavailable(request_id);
  co_return build_json_response(200, JsonValue(std::move(*reply)));
}

awaitable<HttpResponse> batch_status(std::string request_id, const ServiceShared& shared,
                                     const CredentialCheck& device, std::string folder_id, body::BatchStatus request) {
  // A fresh body is built from a copy of the batch, because `request.batch` is needed again below
  // to check the answer against what was asked.
  ClientBody status_request = body::BatchStatus{request.batch};
  auto outcome = co_await session_request(shared, device, folder_id, std::move(status_request));
  if (!outcome) co_return unavailable(request_id);
  // Only a message counts here; a stale revision or a rejection also ends as Unavailable, whereas
  // session_road passes both on.
  auto* message = std::get_if<session_reply::Message>(&*outcome);
  if (message == nullptr || message->value.as_object() == nullptr) co_return unavailable(request_id);
  JsonObject status = std::move(*message->value.as_object());
  status.erase("version");
  status.erase("requestId");
  // Wraps a copy, since the checks below read the bare status without the envelope.
  JsonObject envelope = wrap_envelope(status, request_id);
  // This text serves only to measure the reply with its envelope; the response is built from the
  // object. A reply of exactly kMaxJsonReplyBytes still passes.
  auto text = write_json(JsonValue(envelope));
  if (!text || text->size() > kMaxJsonReplyBytes) co_return unavailable(request_id);
  // Comparing with an optional makes a missing type fail like a wrong one.
  if (reply_type(status) != std::optional<std::string_view>("batch_status")) co_return unavailable(request_id);
  if (!validate_batch_result(status, request.batch)) co_return unavailable(request_id);
  co_return build_json_response(200, JsonValue(std::move(envelope)));
}

// Opens a subfolder through the host and gives the device access to the resulting source. The
// reply is encoded before the grant, so an unusable reply leaves no grant behind, and it is sent
// only after the grant is stored.
awaitable<HttpResponse> open_subfolder(std::string request_id, const ServiceShared& shared,
                                       const CredentialCheck& device, std::string folder_id,
                                       body::OpenSubfolder request) {
  auto outcome = co_await session_request(shared, device, folder_id, std::move(request));
  if (!outcome) co_return unavailable(request_id);
  if (const auto* rejected = std::get_if<session_reply::Rejected>(&*outcome)) {
    co_return build_error_response(request_id, rejected->code);
  }
  const auto* message = std::get_if<session_reply::Message>(&*outcome);
  if (message == nullptr || message->value.as_object() == nullptr) co_return unavailable(request_id);
  const JsonObject& object = *message->value.as_object();
  if (reply_type(object) != std::optional<std::string_view>("sessions")) co_return unavailable(request_id);
  auto sessions = sessions_from_value(object.find("sessions"));
  // One opened subfolder means exactly one session; none or several are refused, which also makes
  // front() below valid.
  if (!sessions || sessions->size() != 1) co_return unavailable(request_id);

  // The encoder gets a widened copy of the device's sources: with {a, b} granted and c opened it
  // sees {a, b, c}, while `device` keeps {a, b}.
  std::set<std::string> allowed = device.sources;
  const std::string source_id = sessions->front().source.id;
  allowed.insert(source_id);
  auto reply = encode_sessions_reply(request_id, allowed, *sessions);
  if (!reply) co_return unavailable(request_id);

  auto job = [store = shared.store, device_id = device.device_id, source_id] {
    return store->grant_source_to_device(device_id, source_id);
  };
  auto granted = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  // Three layers must all hold: the job gave a result, the store call succeeded, and its answer is
  // true. Otherwise the finished reply is withheld.
  if (!granted || !*granted || !**granted) co_return unavailable(request_id);
  co_return build_json_response(200, JsonValue(std::move(*reply)));
}

// Forwards the whole body to the host and passes on a stale revision or a rejection with its code,
// so the phone can tell these from Unavailable.
awaitable<HttpResponse> session_road(std::string request_id, const ServiceShared& shared,
                                     const CredentialCheck& device, std::string folder_id, ClientBody body) {
  auto outcome = co_await session_request(shared, device, folder_id, std::move(body));
  if (!outcome) co_return unavailable(request_id);
  if (std::holds_alternative<session_reply::StaleRevision>(*outcome)) {
    co_return build_error_response(request_id, ProtocolErrorCode::StaleRevision);
  }
  if (const auto* rejected = std::get_if<session_reply::Rejected>(&*outcome)) {
    co_return build_error_response(request_id, rejected->code);
  }
  auto* message = std::get_if<session_reply::Message>(&*outcome);
  if (message == nullptr || message->value.as_object() == nullptr) co_return unavailable(request_id);
  JsonObject& object = *message->value.as_object();
  // The type is read before the object is moved into the envelope below.
  if (!is_reply_message_type(reply_type(object))) co_return unavailable(request_id);
  co_return build_json_response(200, JsonValue(enveloped(std::move(object), request_id)));
}

}  // namespace

awaitable<HttpResponse> execute_control(RequestEnvelope envelope, const ServiceShared& shared,
                                        const CredentialCheck& device, std::string_view folder_id) {
  // Copied because the view belongs to the caller, while the handlers take a string of their own.
  std::string folder(folder_id);
  std::string request_id = std::move(envelope.request_id);
  // Refers into `envelope`, which this coroutine owns; the `request` pointers below point into the
  // same place. Each branch moves from the body, the id and the folder, so it must return and
  // never fall through to a later one.
  ClientBody& body = envelope.body;
  if (auto* request = std::get_if<body::ListImages>(&body)) {
    {
      // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
      // inside co_return twice.
      auto reply = co_await list_images(std::move(request_id), shared, std::move(folder), std::move(*request));
      co_return reply;
    }
  }
  if (auto* request = std::get_if<body::ListMonths>(&body)) {
    {
      // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
      // inside co_return twice.
      auto reply = co_await list_months(std::move(request_id), shared, std::move(folder), std::move(*request));
      co_return reply;
    }
  }
  if (auto* request = std::get_if<body::Preview>(&body)) {
    {
      // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
      // inside co_return twice.
      auto reply = co_await preview_road(std::move(request_id), shared, device, std::move(folder), std::move(*request));
      co_return reply;
    }
  }
  if (auto* request = std::get_if<body::OperationPreview>(&body)) {
    {
      // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
      // inside co_return twice.
      auto reply = co_await operation_preview_road(std::move(request_id), shared, device, std::move(folder),
                                         std::move(*request));
      co_return reply;
    }
  }
  if (auto* request = std::get_if<body::BatchStatus>(&body)) {
    {
      // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
      // inside co_return twice.
      auto reply = co_await batch_status(std::move(request_id), shared, device, std::move(folder), std::move(*request));
      co_return reply;
    }
  }
  if (auto* request = std::get_if<body::OpenSubfolder>(&body)) {
    {
      // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
      // inside co_return twice.
      auto reply = co_await open_subfolder(std::move(request_id), shared, device, std::move(folder),
                                      std::move(*request));
      co_return reply;
    }
  }
  {
    // Awaited in a statement of its own: g++ 12 destroys the arguments of a coroutine awaited
    // inside co_return twice.
    auto reply = co_await session_road(std::move(request_id), shared, device, std::move(folder), std::move(body));
    // Reached for every alternative without a branch above, so a new kind of body goes to the host
    // through session_road unless it gets its own branch.
    co_return reply;
  }
}

}  // namespace brisvale::pairing
