/*
 * Reduces a request head to one credential, lets the store judge it in a blocking job, and turns
 * the verdict into either the device or a finished refusal. The checks run from cheap to costly,
 * so a bad header uses no job permit. The credential begins as a view into the head and becomes an
 * owned secret before it enters the job.
 */
#include "pairing/server/authenticate.h"

#include <string>

#include "pairing/exec/pairing_job.h"
#include "pairing/store/pairing_store.h"
#include "platform/ascii.h"

namespace brisvale::pairing {

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

}  // namespace

std::optional<std::string_view> bearer_credential(const RequestHead& head) {
  auto [first, last] = head.equal_range(boost::beast::http::field::authorization);
  // Two Authorization fields are refused even when they are equal. The empty case is tested first
  // because std::next may not be applied to the end.
  if (first == last || std::next(first) != last) return std::nullopt;
  // The view points into the head's own storage, so the returned credential is valid only while
  // the head is alive and unchanged.
  const std::string_view value(first->value().data(), first->value().size());
  if (value.empty() || !platform::is_visible_ascii_or_tab(value)) return std::nullopt;
  // The match is case-sensitive and includes the space, so "bearer x" and a bare "Bearer" both
  // stop here.
  if (!value.starts_with(kBearerPrefix)) return std::nullopt;
  const std::string_view credential = value.substr(kBearerPrefix.size());
  if (credential.size() > kMaxCredentialBytes) return std::nullopt;
  return credential;
}

boost::asio::awaitable<std::expected<CredentialCheck, HttpResponse>> authenticate_request(const RequestHead& head,
                                                                                        const ServiceShared& shared) {
  const auto credential = bearer_credential(head);
  if (!credential) co_return std::unexpected(build_unauthorized_response());
  if (shared.jobs.stopping()) {
    co_return std::unexpected(build_error_response(kUnknownRequestId, ProtocolErrorCode::Unavailable));
  }
  // The job owns its store pointer and its copy of the credential, so it does not depend on the
  // request head while it runs on another thread.
  auto job = [store = shared.store, credential = platform::SecretText::copy_of(*credential)] {
    return store->verify_device_credential(credential.view());
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  // An empty outcome means that the job gave no verdict, which is different from a verdict of
  // Failed, though both end as Unavailable.
  if (!outcome) co_return std::unexpected(build_error_response(kUnknownRequestId, ProtocolErrorCode::Unavailable));
  switch (outcome->kind) {
    case CredentialCheck::Kind::Authorized: co_return std::move(*outcome);
    case CredentialCheck::Kind::Unauthorized: co_return std::unexpected(build_unauthorized_response());
    case CredentialCheck::Kind::Revoked:
      co_return std::unexpected(build_error_response(kUnknownRequestId, ProtocolErrorCode::Revoked));
    case CredentialCheck::Kind::Failed: break;
  }
  co_return std::unexpected(build_error_response(kUnknownRequestId, ProtocolErrorCode::Unavailable));
}

}  // namespace brisvale::pairing
