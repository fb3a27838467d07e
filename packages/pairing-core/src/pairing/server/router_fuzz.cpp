// Drives the route handler (not the socket) with arbitrary requests: the input is read as an
// HTTP request, given a valid bearer credential when it carries none, and every answer must be
// one of the service's fixed replies: a JSON body and one of the statuses the routes use.
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "pairing/protocol/json_parse.h"
#include "pairing/server/router.h"
#include "pairing/server/running_service.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/fake_host.h"
#include "pairing/test_support/fixed_body.h"
#include "platform/temp_dir.h"

namespace {

using namespace brisvale::pairing;
namespace http = boost::beast::http;

// One paired device and the shared state the routes need, with no listener or runtime. The store,
// host and clock are the ones a started service would be given.
struct Service {
  Service() : dir(std::move(brisvale::platform::TempDir::create("router-fuzz-").value())) {
    auto clock = std::make_shared<brisvale::platform::ManualClock>(1'700'000'000);
    // The store needs the directory and clock first; the invitation must exist before it can be
    // redeemed for the credential.
    auto store = open_pairing_store(dir.path(), clock).value();
    auto invitation = store->create_invitation(600, {test_support::kFolder}).value();
    auto device = store->redeem_invitation(invitation.token.view(), "Phone", 86400).value().value();
    credential = "Bearer " + std::string(device.credential.view());
    auto host = std::make_shared<test_support::FakeHost>();
    host->answers()->folders = {test_support::kFolder};
    shared =
        assemble_service_shared(service_config_for("desktop-0123456789abcdef", {}, 0), ServiceParts{store, host, clock},
                                std::make_shared<brisvale::platform::BlockingPool>("fuzz-job"));
  }
  brisvale::platform::TempDir dir;
  std::string credential;
  std::shared_ptr<ServiceShared> shared;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built at the first input and never deleted, so later inputs meet whatever state earlier ones
  // left in the store.
  static Service* service = new Service();
  http::request_parser<http::string_body> parser;
  // Without eager parsing a single put would stop after the header and leave the body unread.
  parser.eager(true);
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  // Malformed or incomplete requests are skipped, since the router is given whole heads.
  if (ec || !parser.is_done()) return 0;
  auto request = parser.release();
  // A credential in the input is left alone, so the refusal paths for bad ones stay reachable.
  if (request.find(http::field::authorization) == request.end()) {
    request.set(http::field::authorization, service->credential);
  }
  const std::string target(request.target());
  // The router expects a path without a query, so the query is cut off here instead of being
  // refused.
  const std::string path = target.substr(0, target.find('?'));
  test_support::FixedBody body(std::move(request.body()));
  const HttpResponse response =
      test_support::run_to_end(handle_request(PhoneRequest{request, body}, path, *service->shared));
  static const std::set<unsigned> kStatuses = {200, 206, 400, 401, 403, 404, 405, 409, 413, 416, 503};
  if (!kStatuses.contains(response.result_int())) std::abort();
  auto reply = parse_json(response.body(), JsonParseOptions{});
  // Valid JSON is not enough: an array or a bare number also aborts.
  if (!reply || reply->as_object() == nullptr) std::abort();
  return 0;
}
