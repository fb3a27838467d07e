// The bridge's reply value: an envelope the engine cannot read still settles the page's promise,
// with the fixed "workspace unavailable" failure.
#include "app/shell/window/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::app {
namespace {

std::string as_json(JSCValue* value) {
  char* json = jsc_value_to_json(value, 0);
  std::string out = json ? json : "<none>";
  g_free(json);
  return out;
}

TEST(PageBridgeTest, EnvelopeBecomesItsValueOrTheWorkspaceUnavailableFailure) {
  JSCContext* js = jsc_context_new();
  struct Case {
    std::string envelope;
    std::string value;
  } cases[] = {
      {R"({"ok":true,"value":[]})", R"({"ok":true,"value":[]})"},
      {R"({"ok":false,"error":"Command x not found"})", R"({"ok":false,"error":"Command x not found"})"},
      // Text the engine refuses: cut short, a lone surrogate's half, nothing at all.
      {R"({"ok":true,"value":[)", ""},
      {"{\"ok\":true,\"value\":\"\xed\xa0\x80\"}", ""},
      {"", ""},
  };
  const std::string unavailable =
      R"({"ok":false,"error":"The desktop workspace is unavailable. Restart the desktop app."})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    JSCValue* value = envelope_value(js, c.envelope);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(as_json(value), c.value.empty() ? unavailable : c.value);
    EXPECT_EQ(jsc_context_get_exception(js), nullptr) << "the parse error was left pending";
    g_object_unref(value);
  }
  g_object_unref(js);
}

}  // namespace
}  // namespace brisvale::app
