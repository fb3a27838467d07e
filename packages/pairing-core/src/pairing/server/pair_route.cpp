// POST /v1/pair: a phone that scanned an invitation becomes a paired device.
#include <string>

#include "pairing/exec/pairing_job.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/request_envelope.h"
#include "pairing/protocol/timestamp.h"
#include "pairing/server/router.h"
#include "pairing/store/pairing_store.h"

namespace brisvale::pairing {

namespace {

// Turns a pairing request into a credential for a new device. The handler reads a body of limited
// size, decodes it strictly, and redeems the token in a job on the blocking pool, since the
// store's work must not hold up the coroutine. Each way this can fail is mapped to a reply of its
// own kind, and only a redeemed token leads to the reply that carries the credential.
struct PairRequest {
  std::string device_name;
  std::string pairing_token;
};

enum class PairRequestError : uint8_t { InvalidMessage, VersionMismatch };

// The body as a pairing request: a JSON object whose "version" is the integer 2 and whose other
// keys are exactly "deviceName" and "pairingToken", both texts.
std::expected<PairRequest, PairRequestError> decode_pair_request(std::string_view body) {
  auto parsed = parse_json(body, JsonParseOptions{RepeatedKeys::LastWins, 127});
  if (!parsed || parsed->as_object() == nullptr) return std::unexpected(PairRequestError::InvalidMessage);
  JsonObject& object = *parsed->as_object();
  const JsonValue* version = object.find("version");
  // Checked before the other keys, so a request of another version is reported as a version
  // mismatch even if its fields differ too. A missing or non-integer version counts the same.
  if (version == nullptr || version->as_unsigned() == nullptr || *version->as_unsigned() != kProtocolVersion) {
    return std::unexpected(PairRequestError::VersionMismatch);
  }
  // With "version" gone, exactly two keys may remain. One extra key makes the size 3 and the
  // request invalid. `version` must not be used after this.
  object.erase("version");
  JsonValue* name = object.find("deviceName");
  JsonValue* token = object.find("pairingToken");
  if (object.size() != 2 || name == nullptr || token == nullptr || name->as_string() == nullptr ||
      token->as_string() == nullptr) {
    return std::unexpected(PairRequestError::InvalidMessage);
  }
  return PairRequest{std::move(*name->as_string()), std::move(*token->as_string())};
}

HttpResponse unavailable() { return build_error_response(kUnknownRequestId, ProtocolErrorCode::Unavailable); }

HttpResponse pair_reply(const ServiceShared& shared, const RedeemedDevice& device) {
  JsonArray sources;
  for (const std::string& source : device.sources) sources.emplace_back(source);
  JsonObject reply;
  reply.put("desktopId", shared.config.desktop_id);
  reply.put("deviceId", device.device_id);
  reply.put("credential", std::string(device.credential.view()));
  reply.put("expiresAt", format_rfc3339_utc(device.expires_at));
  reply.put("sources", std::move(sources));
  return build_json_response(200, JsonValue(wrap_envelope(std::move(reply), "pair")));
}

}  // namespace

boost::asio::awaitable<HttpResponse> handle_pair(PhoneRequest request, const ServiceShared& shared) {
  auto body = co_await read_request_body(request, kMaxPairBodyBytes);
  if (!body) co_return build_body_error_response(body.error());
  auto pair = decode_pair_request(*body);
  if (!pair) {
    const ProtocolErrorCode code = pair.error() == PairRequestError::VersionMismatch
                                       ? ProtocolErrorCode::VersionMismatch
                                       : ProtocolErrorCode::InvalidMessage;
    co_return build_error_response(kUnknownRequestId, code);
  }
  // The job owns all it needs: a share of the store, its own copy of the token as SecretText, and
  // the name. It therefore does not depend on the request or on this coroutine's locals.
  auto job = [store = shared.store, token = platform::SecretText::copy_of(pair->pairing_token),
              name = std::move(pair->device_name), lifetime = shared.config.credential_lifetime_secs] {
    return store->redeem_invitation(token.view(), name, static_cast<uint64_t>(lifetime));
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  // The result has three layers. This one is empty when the job itself gave no result; the next
  // holds a store error, where only InvalidInput is blamed on the request.
  if (!outcome) co_return unavailable();
  auto& redeemed = *outcome;
  if (!redeemed) {
    if (redeemed.error().kind == PairingErrorKind::InvalidInput) {
      co_return build_error_response(kUnknownRequestId, ProtocolErrorCode::InvalidMessage);
    }
    co_return unavailable();
  }
  // No error, but no device either: the token was not accepted, for instance because it was
  // already used. That gives 401.
  if (!*redeemed) co_return build_unauthorized_response();
  co_return pair_reply(shared, **redeemed);
}

}  // namespace brisvale::pairing
