// Test support for the whole-program tests: a phone as the pairing service meets it, made of curl
// and openssl. It takes the certificate the service presents and keeps it only when its SHA-256
// is the invitation's fingerprint; from then on curl trusts exactly that certificate. Header
// only; never part of the program.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/test_support/temp_folder.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_value.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/records.h"
#include "pairing/test_support/command_output.h"

namespace brisvale::whole_program {

using pairing::JsonArray;
using pairing::JsonObject;
using pairing::JsonValue;

inline std::optional<JsonObject> parse_object(std::string_view text) {
  auto value = pairing::parse_json(text, pairing::JsonParseOptions{});
  if (!value || !value->as_object()) return std::nullopt;
  return *value->as_object();
}

inline std::string text_of(const JsonObject& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value && value->as_string() ? *value->as_string() : "(not a text)";
}

inline uint64_t number_of(const JsonObject& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value && value->as_unsigned() ? *value->as_unsigned() : 0;
}

inline const JsonArray& array_of(const JsonObject& object, std::string_view key) {
  static const JsonArray kEmpty;
  const JsonValue* value = object.find(key);
  return value && value->as_array() ? *value->as_array() : kEmpty;
}

inline const JsonObject& object_at(const JsonArray& array, size_t i) {
  static const JsonObject kEmpty;
  return i < array.size() && array[i].as_object() ? *array[i].as_object() : kEmpty;
}

// One HTTP answer: its status and its body.
struct Answer {
  int status = 0;
  std::string body;
  std::optional<JsonObject> json() const { return parse_object(body); }
};

// The members of the phone's "set_decision": its first decision on one photo of a desktop
// folder, at the revision the phone listed, into the folder destination when one is given.
inline JsonObject first_decision(const std::string& session_id, const std::string& folder_id,
                                 const std::string& image_id, const std::string& image_revision,
                                 pairing::DecisionAction action, const std::optional<std::string>& destination_id) {
  pairing::PendingDecision decision;
  decision.image = {{pairing::SourceKind::Computer, folder_id}, image_id};
  decision.revision = 1;
  decision.expected_image_revision = image_revision;
  decision.action = action;
  if (destination_id) decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, *destination_id};
  JsonObject set;
  set.put("sessionId", session_id);
  set.put("decision", pairing::pending_decision_to_json(decision));
  return set;
}

// The members of the phone's "list_images" for the first page of a session.
inline JsonObject first_page(const std::string& session_id) {
  JsonObject request;
  request.put("sessionId", session_id);
  request.put("cursor", nullptr);
  request.put("limit", JsonValue::u64(50));
  return request;
}

class PhoneClient {
 public:
  // `work` holds the pinned certificate and the request bodies; `port` is the service's.
  PhoneClient(std::filesystem::path work, std::string port) : work_(std::move(work)), port_(std::move(port)) {}

  // The SHA-256 of the certificate the service presents, lower-case hex; it is kept for curl.
  std::string take_certificate() {
    const std::string pem = (work_ / "pinned.pem").string();
    pairing::test_support::command_output("openssl s_client -connect 127.0.0.1:" + port_ +
                                     " -servername localhost </dev/null 2>/dev/null | openssl x509 -outform PEM > " +
                                     pem);
    std::string fingerprint =
        pairing::test_support::command_output("openssl x509 -in " + pem + " -noout -fingerprint -sha256 2>/dev/null");
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    std::erase_if(fingerprint, [](char c) { return c == ':' || c == '\n'; });
    std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    pinned_ = pem;
    return fingerprint;
  }

  // The service started again at `port`: the same pairing, whose certificate is taken again.
  void reach(std::string port) { port_ = std::move(port); }

  const std::string& pinned() const { return pinned_; }
  const std::string& credential() const { return credential_; }
  std::string url(const std::string& path) const { return "https://localhost:" + port_ + path; }

  Answer curl(const std::string& arguments) const {
    const std::string out = pairing::test_support::command_output("curl -sS --max-time 60 --cacert " + pinned_ +
                                                             " --resolve localhost:" + port_ +
                                                             ":127.0.0.1 -w '\\n%{http_code}' " + arguments + " 2>&1");
    const size_t cut = out.rfind('\n');
    if (cut == std::string::npos) return Answer{0, out};
    return Answer{std::atoi(out.c_str() + cut + 1), out.substr(0, cut)};
  }

  Answer post(const std::string& path, const JsonObject& body, const std::string& headers = "") const {
    const std::filesystem::path file = work_ / "body.json";
    app::test_support::write_file_bytes(file, pairing::write_json(JsonValue(body)).value());
    return curl("-X POST -H 'content-type: application/json' " + headers + " --data-binary @" + file.string() + " " +
                url(path));
  }

  Answer get(const std::string& path, const std::string& headers = "", const std::filesystem::path& save = {}) const {
    const std::string output = save.empty() ? "" : " -o " + save.string();
    return curl("-H 'authorization: Bearer " + credential_ + "' " + headers + output + " " + url(path));
  }

  // Redeems the invitation's token; the answer, whose credential is kept when it paired.
  Answer pair(std::string_view token, std::string_view device_name) {
    JsonObject request;
    request.put("version", JsonValue::u64(2));
    request.put("deviceName", std::string(device_name));
    request.put("pairingToken", std::string(token));
    Answer answer = post("/v1/pair", request);
    if (auto json = answer.json(); json && answer.status == 200) credential_ = text_of(*json, "credential");
    return answer;
  }

  // A control request of `type` with its members.
  Answer control(const std::string& type, JsonObject members) {
    members.put("version", JsonValue::u64(2));
    members.put("requestId", "req-" + std::to_string(++requests_));
    members.put("type", type);
    return post("/v1/control", members, "-H 'authorization: Bearer " + credential_ + "'");
  }

 private:
  std::filesystem::path work_;
  std::string port_;
  std::string pinned_;
  std::string credential_;
  int requests_ = 0;
};

}  // namespace brisvale::whole_program
