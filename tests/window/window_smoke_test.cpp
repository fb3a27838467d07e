// The real window over the real page: the page loads from the custom scheme under its policy,
// reaches the back end through the script-message bridge, cannot load an image from another
// origin or navigate away, and the window keeps its minimum size. A snapshot of the window goes
// to the test output folder.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/app_config.h"
#include "app/shell/startup/setup_app.h"
#include "app/shell/window/gtk_shell.h"
#include "app/shell/window/web_window.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"
#include "platform/temp_dir.h"

namespace brisvale::app {
namespace {

using pairing::JsonValue;

// Runs the GTK main loop until `done` holds or the time is up.
template <typename Done>
bool spin_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

struct AsyncResult {
  bool finished = false;
  std::string json;
  std::string error;
};

// Runs `body` as an async function in the page's main world; its value comes back as JSON text.
AsyncResult run_in_page(WebKitWebView* view, const std::string& body) {
  AsyncResult result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<AsyncResult*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          out->error = error->message;
          g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          out->json = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        }
        out->finished = true;
      },
      &result);
  spin_until([&] { return result.finished; });
  return result;
}

const JsonValue* member(const JsonValue& value, std::string_view key) {
  const auto* object = value.as_object();
  return object ? object->find(key) : nullptr;
}

std::filesystem::path test_output_dir() {
  const char* dir = std::getenv("BRISVALE_TEST_OUTPUT_DIR");
  std::filesystem::path out = dir ? dir : "test-output";
  std::filesystem::create_directories(out);
  return out;
}

constexpr const char* kPageChecks = R"JS(
  const bridge = window.webkit.messageHandlers.brisvale;
  const info = await bridge.postMessage({cmd: "runtime_info", args: {}});
  const folders = await bridge.postMessage({cmd: "list_folders", args: {}});
  const unknown = await bridge.postMessage({cmd: "Runtime_info", args: {}});
  const bytes = await bridge.postMessage({cmd: "runtime_info", args: new Uint8Array([1, 2, 3])});
  const refused = await new Promise((resolve) => {
    document.addEventListener("securitypolicyviolation",
      (e) => resolve({directive: e.effectiveDirective, blocked: e.blockedURI}), {once: true});
    const img = new Image();
    img.onload = () => resolve({loaded: true});
    img.src = "http://127.0.0.1:9/refused.png";
    document.body.appendChild(img);
    setTimeout(() => resolve({timeout: true}), 10000);
  });
  localStorage.setItem("brisvale.smoke", "kept");
  return {
    flag: window.__BRISVALE_SHELL__,
    origin: location.origin,
    rendered: document.getElementById("root") !== null && document.getElementById("root").childElementCount > 0,
    info, folders, unknown, bytes, refused,
    stored: localStorage.getItem("brisvale.smoke"),
  };
)JS";

TEST(WindowSmokeTest, RealPageReachesTheBackEndThroughTheBridge) {
  auto data = platform::TempDir::create("brisvale-window-");
  ASSERT_TRUE(data);
  ::setenv("XDG_DATA_HOME", data->path().c_str(), 1);
  int argc = 0;
  ASSERT_TRUE(gtk_init_check(&argc, nullptr)) << "no display: run under xvfb-run";

  GtkShell shell(2);
  WebWindowOptions options;
  options.assets = ui_asset_set();
  options.data_dir = data->path() / kAppIdentifier / kWebViewFolderName;
  WebWindow window = create_main_window(shell, options);
  SetupServices services = default_setup_services();
  setup_app(shell, services);

  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(window.view); })) << "the page never loaded";
  EXPECT_STREQ(webkit_web_view_get_uri(window.view), "brisvale://localhost/index.html");
  EXPECT_STREQ(gtk_window_get_title(window.window), "Brisvale");

  AsyncResult checks = run_in_page(window.view, kPageChecks);
  ASSERT_TRUE(checks.finished);
  ASSERT_TRUE(checks.error.empty()) << checks.error;
  auto result = pairing::parse_json(checks.json, {});
  ASSERT_TRUE(result) << checks.json;
  SCOPED_TRACE(checks.json);

  EXPECT_EQ(*member(*result, "flag"), JsonValue(pairing::JsonObject::from_members({{"transport", "webkit"}})));
  EXPECT_EQ(*member(*result, "origin")->as_string(), "brisvale://localhost");
  EXPECT_EQ(*member(*result, "rendered")->as_bool(), true) << "the page's module script did not run";

  auto info = pairing::write_json(*member(*result, "info"));
  EXPECT_EQ(*info, R"({"ok":true,"value":{"platform":"linux","version":"0.1.0"}})");

  // list_folders answers with the envelope: a list of folders, or a sentence.
  const JsonValue& folders = *member(*result, "folders");
  ASSERT_NE(member(folders, "ok"), nullptr);
  if (*member(folders, "ok")->as_bool()) {
    EXPECT_NE(member(folders, "value")->as_array(), nullptr);
  } else {
    EXPECT_NE(member(folders, "error")->as_string(), nullptr);
  }

  EXPECT_EQ(*pairing::write_json(*member(*result, "unknown")), R"({"error":"Command Runtime_info not found","ok":false})");
  // runtime_info never looks at its payload, bytes included.
  EXPECT_EQ(*member(*member(*result, "bytes"), "ok")->as_bool(), true);

  const JsonValue& refused = *member(*result, "refused");
  ASSERT_NE(member(refused, "directive"), nullptr) << "the image was not refused by the policy";
  EXPECT_EQ(*member(refused, "directive")->as_string(), "img-src");
  EXPECT_EQ(*member(*result, "stored")->as_string(), "kept");

  // Shrinking stops at the minimum size.
  gtk_window_resize(window.window, 300, 300);
  spin_until([] { return false; }, std::chrono::seconds(1));
  int width = 0, height = 0;
  gtk_window_get_size(window.window, &width, &height);
  EXPECT_GE(width, 600);
  EXPECT_GE(height, 600);
  gtk_window_resize(window.window, 1100, 800);
  spin_until([] { return false; }, std::chrono::seconds(1));

  // A snapshot of what a person would see.
  bool snapped = false;
  webkit_web_view_get_snapshot(
      window.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (surface) {
          cairo_surface_write_to_png(surface, (test_output_dir() / "window.png").c_str());
          cairo_surface_destroy(surface);
        }
        *static_cast<bool*>(data) = true;
      },
      &snapped);
  ASSERT_TRUE(spin_until([&] { return snapped; }));
  EXPECT_TRUE(std::filesystem::exists(test_output_dir() / "window.png"));

  // Navigation to another origin is refused where it starts.
  run_in_page(window.view, "location.assign('http://127.0.0.1:9/elsewhere'); return true;");
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_STREQ(webkit_web_view_get_uri(window.view), "brisvale://localhost/index.html");
}

}  // namespace
}  // namespace brisvale::app
