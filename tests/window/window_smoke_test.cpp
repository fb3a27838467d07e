// The real window over the real page: the page loads from the custom scheme under its policy with
// its style sheet applied, reaches the back end through the script-message bridge, stays quiet
// while it loads (no console message, page error or policy violation), draws each of the rail's
// five screens, cannot load an image from another origin or navigate away, and the window keeps
// its minimum size. A snapshot of the window and of each screen goes to the test output folder.
//
// One window serves the whole suite, as in the program: the tests run in the order written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_config.h"
#include "app/shell/startup/setup_app.h"
#include "app/shell/window/gtk_shell.h"
#include "app/shell/window/web_view_data.h"
#include "app/shell/window/web_window.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"
#include "platform/temp_dir.h"
#include "program_probe.h"

namespace brisvale::app {
namespace {

using pairing::JsonValue;

// Runs the GTK main loop until `done` holds or the time is up.
template <typename Done>
bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) { spin_until([] { return false; }, time); }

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

// The page's answer to `body` as compact JSON text (keys in ascending order), or the error.
std::string page_json(WebKitWebView* view, const std::string& body) {
  AsyncResult result = run_in_page(view, body);
  if (!result.finished) return "<no answer>";
  if (!result.error.empty()) return "<error> " + result.error;
  auto value = pairing::parse_json(result.json, {});
  if (!value) return "<unreadable> " + result.json;
  return pairing::write_json(*value).value_or("<unwritable>");
}

std::filesystem::path test_output_dir() {
  const char* dir = std::getenv("BRISVALE_TEST_OUTPUT_DIR");
  std::filesystem::path out = dir ? dir : "test-output";
  std::filesystem::create_directories(out);
  return out;
}

// Writes what the view shows to `name` in the test output folder; false when nothing was drawn.
bool snapshot(WebKitWebView* view, const std::string& name) {
  struct Shot {
    bool done = false;
    bool written = false;
    std::filesystem::path file;
  } shot{false, false, test_output_dir() / name};
  std::filesystem::remove(shot.file);
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Shot*>(data);
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (surface) {
          out->written = cairo_surface_write_to_png(surface, out->file.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        out->done = true;
      },
      &shot);
  return spin_until([&] { return shot.done; }) && shot.written && std::filesystem::exists(shot.file);
}

// Records, from the start of each document, what the page reports while it runs: console
// messages, page errors (a script that throws, a style sheet or image that fails to load),
// refused promises and policy violations. A user script, so the page's policy does not govern it.
constexpr const char* kRecorderScript = R"JS(
(() => {
  const seen = [];
  Object.defineProperty(window, "__smokeSeen", { value: seen });
  document.addEventListener("securitypolicyviolation",
    (e) => seen.push({ kind: "policy", directive: e.effectiveDirective, blocked: e.blockedURI }));
  window.addEventListener("error", (e) => {
    const target = e.target && e.target !== window ? (e.target.outerHTML || String(e.target)).slice(0, 160) : "";
    seen.push({ kind: "error", message: e.message || "", target });
  }, true);
  window.addEventListener("unhandledrejection", (e) => seen.push({ kind: "rejection", reason: String(e.reason) }));
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...parts) => {
      seen.push({ kind: "console", level, text: parts.map(String).join(" ") });
      original(...parts);
    };
  }
})();
)JS";

class WindowSmokeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = std::make_unique<platform::TempDir>(*platform::TempDir::create("brisvale-window-"));
    ::setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
    int argc = 0;
    display_ = gtk_init_check(&argc, nullptr);
    if (!display_) return;

    shell_ = std::make_unique<GtkShell>(2);
    WebWindowOptions options;
    options.assets = ui_asset_set();
    // As the program does: the instance is claimed before the window exists, and its web view
    // keeps its data in the application data folder.
    const InstanceClaim claim = claim_instance_before_setup(default_setup_services());
    web_view_data_ = web_view_data_dir(claim);
    options.data_dir = web_view_data_;
    // The view's console: the web process writes each console message (the engine's own refusals
    // included) to its standard error, which it inherits from this process when it starts.
    console_file_ = data_->path() / "console.txt";
    int saved_stderr = ::dup(STDERR_FILENO);
    int console = ::open(console_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::fflush(stderr);
    ::dup2(console, STDERR_FILENO);
    ::close(console);
    window_ = create_main_window(*shell_, options);
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(window_.view), TRUE);
    WebKitUserScript* recorder =
        webkit_user_script_new(kRecorderScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(window_.view), recorder);
    webkit_user_script_unref(recorder);
    setup_app(*shell_, claim.services);

    loaded_ = spin_until([] { return !webkit_web_view_is_loading(window_.view); });
    // The recorder is in place for every load after it was added; a first load that began before
    // it is started again so that nothing the page reports escapes it.
    if (loaded_ && page_json(window_.view, "return typeof window.__smokeSeen;") != R"("object")") {
      webkit_web_view_reload(window_.view);
      loaded_ = spin_until([] { return !webkit_web_view_is_loading(window_.view); });
    }
    // The page renders its frame once its script has run and its first answers are in.
    if (loaded_) {
      loaded_ = spin_until([] { return page_json(window_.view, "return document.querySelector('nav') !== null;") ==
                                       "true"; });
    }
    std::fflush(stderr);
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
  }

  void SetUp() override {
    ASSERT_TRUE(display_) << "no display: run under xvfb-run";
    ASSERT_TRUE(loaded_) << "the page never loaded";
  }

  static WebKitWebView* view() { return window_.view; }
  static std::string seen() { return page_json(view(), "return window.__smokeSeen;"); }

  // The console's messages so far, one a line.
  static std::vector<std::string> console_lines() {
    std::ifstream in(console_file_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("CONSOLE")) lines.push_back(line);
    }
    return lines;
  }

  static inline std::unique_ptr<platform::TempDir> data_;
  static inline bool display_ = false;
  static inline bool loaded_ = false;
  static inline std::filesystem::path console_file_;
  static inline std::unique_ptr<GtkShell> shell_;
  static inline std::optional<std::filesystem::path> web_view_data_;
  static inline WebWindow window_;
};

TEST_F(WindowSmokeTest, PageLoadsFromItsOwnOriginIntoTheWindow) {
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "brisvale://localhost/index.html");
  EXPECT_STREQ(gtk_window_get_title(window_.window), "Brisvale");
  EXPECT_EQ(page_json(view(), "return [location.origin, window.__BRISVALE_SHELL__];"),
            R"(["brisvale://localhost",{"transport":"webkit"}])");
  // The window carries the application icon at the sizes the desktop picks from.
  std::vector<int> icon_sizes;
  GList* icons = gtk_window_get_icon_list(window_.window);
  for (GList* item = icons; item != nullptr; item = item->next) {
    icon_sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(item->data)));
  }
  g_list_free(icons);
  EXPECT_EQ(icon_sizes, (std::vector<int>{16, 32, 48, 192, 512}));
  EXPECT_EQ(web_view_data_, data_->path() / kAppIdentifier / kWebViewFolderName);
}

// The style sheet applies in the real window: body without its default margin, the rail a flex
// column of its own width at the left, the brand mark drawn at its size.
TEST_F(WindowSmokeTest, StyleSheetAppliesAndThePageLoadsQuietly) {
  EXPECT_EQ(page_json(view(), R"JS(
    const body = getComputedStyle(document.body);
    const nav = document.querySelector("nav");
    const rail = getComputedStyle(nav);
    const box = nav.getBoundingClientRect();
    const brand = nav.querySelector("img");
    return {
      bodyMargin: body.margin,
      railDisplay: rail.display,
      railDirection: rail.flexDirection,
      railWidthIsTheRailWidth: rail.width === getComputedStyle(document.documentElement).getPropertyValue("--rail-width").trim(),
      railAtTheLeftFullHeight: box.left === 0 && box.top === 0 && Math.round(box.height) === innerHeight,
      brand: brand ? [brand.complete, brand.naturalWidth, brand.naturalHeight] : null,
    };
  )JS"),
            R"({"bodyMargin":"0px","brand":[true,192,192],"railAtTheLeftFullHeight":true,)"
            R"("railDirection":"column","railDisplay":"flex","railWidthIsTheRailWidth":true})");
  EXPECT_EQ(seen(), "[]") << "the page reported something while it loaded";
  EXPECT_EQ(console_lines(), std::vector<std::string>{});
}

// Every picture of the asset set loads in the window at its size, served with its type.
TEST_F(WindowSmokeTest, EveryPictureOfTheAssetSetLoadsAtItsSize) {
  EXPECT_EQ(page_json(view(), R"JS(
    const names = ["favicon-16.png", "favicon-32.png", "favicon-48.png", "apple-touch-icon.png", "icon-192.png",
                   "icon-512.png", "maskable-192.png", "maskable-512.png", "logo-symbol.png"];
    const sizes = {};
    await Promise.all(names.map((name) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => { sizes[name] = img.naturalWidth + "x" + img.naturalHeight; resolve(); };
      img.onerror = () => { sizes[name] = "failed"; resolve(); };
      img.src = "/" + name;
    })));
    return sizes;
  )JS"),
            R"({"apple-touch-icon.png":"180x180","favicon-16.png":"16x16","favicon-32.png":"32x32",)"
            R"("favicon-48.png":"48x48","icon-192.png":"192x192","icon-512.png":"512x512",)"
            R"("logo-symbol.png":"192x192","maskable-192.png":"192x192","maskable-512.png":"512x512"})");
  EXPECT_EQ(seen(), "[]");
}

constexpr const char* kBridgeChecks = R"JS(
  const bridge = window.webkit.messageHandlers.brisvale;
  return {
    info: await bridge.postMessage({cmd: "runtime_info", args: {}}),
    folders: await bridge.postMessage({cmd: "list_folders", args: {}}),
    unknown: await bridge.postMessage({cmd: "Runtime_info", args: {}}),
    bytes: (await bridge.postMessage({cmd: "runtime_info", args: new Uint8Array([1, 2, 3])})).ok,
  };
)JS";

TEST_F(WindowSmokeTest, BridgeAnswersTheBackEndsEnvelopes) {
  EXPECT_EQ(page_json(view(), kBridgeChecks),
            R"({"bytes":true,)"  // runtime_info never looks at its payload, bytes included
            R"("folders":{"ok":true,"value":[]},)"  // a fresh data folder has no folders
            R"("info":{"ok":true,"value":{"platform":"linux","version":"0.1.0"}},)"
            R"("unknown":{"error":"Command Runtime_info not found","ok":false}})");
  EXPECT_EQ(page_json(view(), R"JS(
    localStorage.setItem("brisvale.smoke", "kept");
    return localStorage.getItem("brisvale.smoke");
  )JS"),
            R"("kept")");
}

// Each of the rail's five screens, reached by a click in the real window, draws inside the
// window: the rail at the left, the screen's content beside it, nothing wider than the window.
TEST_F(WindowSmokeTest, EachRailScreenDrawsInTheWindow) {
  ASSERT_EQ(page_json(view(), "return document.querySelectorAll('nav button:not([aria-expanded])').length;"), "5");
  const char* screens[] = {"photos", "phone", "review", "history", "info"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(screens[i]);
    ASSERT_EQ(page_json(view(), "document.querySelectorAll('nav button:not([aria-expanded])')[" + std::to_string(i) +
                                    "].click(); return true;"),
              "true");
    // The screen's first answers come in and it draws its heading.
    EXPECT_TRUE(spin_until([&] {
      return page_json(view(), "const b = document.querySelectorAll('nav button:not([aria-expanded])')[" +
                                   std::to_string(i) + "]; const h = document.querySelector('main h1'); " +
                                   "return b.getAttribute('aria-current') === 'page' && h !== null && " +
                                   "h.textContent.trim().length > 0;") == "true";
    }));
    spin_for(std::chrono::milliseconds(300));  // its first answers come in
    EXPECT_EQ(page_json(view(), "const i = " + std::to_string(i) + R"JS(;
      const button = document.querySelectorAll("nav button:not([aria-expanded])")[i];
      const rail = document.querySelector("nav").getBoundingClientRect();
      const main = document.querySelector("main").getBoundingClientRect();
      const heading = document.querySelector("main h1");
      return {
        current: button.getAttribute("aria-current"),
        mainBesideTheRail: Math.round(main.left) === Math.round(rail.right) && main.right <= innerWidth,
        heading: heading !== null && heading.textContent.trim().length > 0 &&
                 getComputedStyle(heading).display !== "none",
        nothingWider: document.documentElement.scrollWidth <= innerWidth,
      };
    )JS"),
              R"({"current":"page","heading":true,"mainBesideTheRail":true,"nothingWider":true})");
    EXPECT_TRUE(snapshot(view(), std::string("window-") + screens[i] + ".png"));
  }
  EXPECT_EQ(seen(), "[]");
  EXPECT_EQ(console_lines(), std::vector<std::string>{});
  // Back to the first screen for what follows.
  page_json(view(), "document.querySelector('nav button').click(); return true;");
  spin_for(std::chrono::milliseconds(500));
}

// A second start over the same application data folder, while this window holds it: the real
// program's window (which only says that Brisvale is already running) keeps its web view's data in
// memory, and none of its processes opens a file of this instance's web view data.
TEST_F(WindowSmokeTest, SecondInstanceLeavesTheWebViewDataAlone) {
  const auto web_view_dir = data_->path() / kAppIdentifier / kWebViewFolderName;
  // The engine of this window does keep files open there, so their absence below means something.
  ASSERT_TRUE(spin_until([&] { return open_files_below(process_tree(::getpid()), web_view_dir) > 0; },
                         std::chrono::seconds(20)));

  auto second = SpawnedProgram::start(BRISVALE_PROGRAM);
  ASSERT_TRUE(second);

  // Its page loads once its web engine's helpers run; then it has had every chance to open files.
  const bool helpers = spin_until([&] { return process_tree(second->pid()).size() >= 3; }, std::chrono::seconds(30));
  spin_for(std::chrono::seconds(3));
  const size_t opened = open_files_below(process_tree(second->pid()), web_view_dir);
  const bool still_running = second->running();
  second->end();

  EXPECT_TRUE(helpers) << "the second instance's window never loaded its page";
  EXPECT_TRUE(still_running) << "the second instance ended before showing why it cannot start";
  EXPECT_EQ(opened, 0u);
}

TEST_F(WindowSmokeTest, WindowStopsShrinkingAtItsMinimumSize) {
  gtk_window_resize(window_.window, 300, 300);
  spin_for(std::chrono::seconds(1));
  int width = 0, height = 0;
  gtk_window_get_size(window_.window, &width, &height);
  EXPECT_GE(width, 600);
  EXPECT_GE(height, 600);
  gtk_window_resize(window_.window, 1100, 800);
  spin_for(std::chrono::seconds(1));
  EXPECT_TRUE(snapshot(view(), "window.png"));
}

// The image from another origin is the one thing the page's policy refuses, and the only thing
// the page reports.
TEST_F(WindowSmokeTest, PolicyRefusesAForeignImageAndNavigationAway) {
  EXPECT_EQ(page_json(view(), R"JS(
    return await new Promise((resolve) => {
      document.addEventListener("securitypolicyviolation",
        (e) => resolve({directive: e.effectiveDirective, blocked: e.blockedURI}), {once: true});
      const img = new Image();
      img.onload = () => resolve({loaded: true});
      img.src = "http://127.0.0.1:9/refused.png";
      document.body.appendChild(img);
      setTimeout(() => resolve({timeout: true}), 10000);
    });
  )JS"),
            R"({"blocked":"http://127.0.0.1:9/refused.png","directive":"img-src"})");
  spin_for(std::chrono::milliseconds(300));
  // All the page reported is about that image: the refusal, and its element's failed load.
  EXPECT_EQ(page_json(view(), R"JS(
    const seen = window.__smokeSeen;
    return {
      refusal: seen.some((e) => e.kind === "policy" && e.directive === "img-src" && e.blocked.endsWith("/refused.png")),
      onlyThatImage: seen.every((e) => JSON.stringify(e).includes("refused.png")),
    };
  )JS"),
            R"({"onlyThatImage":true,"refusal":true})")
      << seen();
  for (const auto& line : console_lines()) EXPECT_NE(line.find("/refused.png"), std::string::npos) << line;
  EXPECT_FALSE(console_lines().empty()) << "the console did not tell of the refusal";

  // Navigation to another origin is refused where it starts.
  run_in_page(view(), "location.assign('http://127.0.0.1:9/elsewhere'); return true;");
  spin_for(std::chrono::seconds(1));
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "brisvale://localhost/index.html");
}

}  // namespace
}  // namespace brisvale::app
