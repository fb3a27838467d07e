// Test support: the results of the phone's "batch_result" reply to apply_batch, read back from
// its JSON in request order. Header-only, so it stays out of the product library.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pairing/exec/desktop_host.h"

namespace brisvale::app::test_support {

struct PhoneResult {
  std::string operation_id;
  std::string status;
  std::string code;
  bool retryable = false;
  std::string message;
};

// None for any other reply; a result without an id or a status is left out.
inline std::vector<PhoneResult> phone_results(const pairing::SessionReply& reply) {
  std::vector<PhoneResult> results;
  const auto* message = std::get_if<pairing::session_reply::Message>(&reply);
  const auto* object = message ? message->value.as_object() : nullptr;
  const auto* result = object ? object->find("result") : nullptr;
  const auto* list = result && result->as_object() ? result->as_object()->find("results") : nullptr;
  if (!list || !list->as_array()) return results;
  for (const auto& item : *list->as_array()) {
    const auto* fields = item.as_object();
    const auto* id = fields ? fields->find("operationId") : nullptr;
    const auto* status = fields ? fields->find("status") : nullptr;
    if (!id || !id->as_string() || !status || !status->as_string()) continue;
    const auto text_of = [&](std::string_view key) {
      const auto* value = fields->find(key);
      return value && value->as_string() ? *value->as_string() : std::string();
    };
    const auto* retryable = fields->find("retryable");
    results.push_back({*id->as_string(), *status->as_string(), text_of("code"),
                       retryable && retryable->as_bool() && *retryable->as_bool(), text_of("message")});
  }
  return results;
}

}  // namespace brisvale::app::test_support
