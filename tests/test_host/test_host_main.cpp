// brisvale_test_host: the program's back end and page behind a loopback HTTP server, for tests
// that drive the real interface in a headless browser. It is a test executable, not a mode of
// the program.
//
//   brisvale_test_host [--hold-setup] [--lan-address=127.0.0.1|none]
//
// It binds 127.0.0.1 on a free port, makes a 256-bit random token and prints one line
//   ready {"origin":"http://127.0.0.1:PORT","token":"<64 hex digits>"}
// then runs the setup hook on its main thread (after POST /__brisvale/test/release-setup when
// --hold-setup is given) and dispatches the page's commands there. The data folder comes from
// XDG_DATA_HOME as in the program. The local network address (the one setup may start pairing on
// and the one the pairing status suggests to the Phone screen) is never looked up: it is 127.0.0.1
// or none (the default), so a test never binds a private address. A start-up failure prints its dialog as a line "dialog {"title":…,"text":…}" and ends
// the process with exit code 1, as the program does.
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/assets/embedded_asset.h"
#include "app/shell/runtime/runtime.h"
#include "app/shell/startup/setup_app.h"
#include "host_shell.h"
#include "http_host.h"
#include "pairing/protocol/json_write.h"
#include "platform/allocator_settings.h"
#include "platform/bytes.h"
#include "platform/random.h"

using namespace brisvale::app;

namespace {

std::string random_token() {
  uint8_t bytes[32];
  brisvale::platform::fill_random(bytes);
  return brisvale::platform::hex_lower(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: a sanitizer's allocator refuses the settings and runs on its own.
  (void)brisvale::platform::apply_allocator_settings();
  bool hold_setup = false;
  std::optional<std::string> lan_address;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--hold-setup") {
      hold_setup = true;
    } else if (arg == "--lan-address=127.0.0.1") {
      lan_address = "127.0.0.1";
    } else if (arg == "--lan-address=none") {
      lan_address.reset();
    } else {
      std::cerr << "brisvale_test_host: unknown argument " << arg << '\n';
      return 2;
    }
  }

  try {
    // Both live until the process ends: the main loop never returns.
    auto shell = std::make_unique<testhost::HostShell>(default_task_threads());
    auto released = std::make_shared<std::promise<void>>();
    auto release_once = std::make_shared<std::once_flag>();
    testhost::HttpHostOptions options{ui_asset_set(), random_token(),
                                      [released, release_once] {
                                        std::call_once(*release_once, [&] { released->set_value(); });
                                      }};
    const std::string token = options.token;
    auto host = std::make_unique<testhost::HttpHost>(*shell, std::move(options));
    host->start();

    brisvale::pairing::CompactJsonWriter ready;
    ready.begin_object();
    ready.key("origin");
    ready.string(host->origin());
    ready.key("token");
    ready.string(token);
    ready.end_object();
    std::cout << "ready " << ready.text() << std::endl;

    SetupServices services = default_setup_services();
    services.suggest_lan_address = [lan_address] { return lan_address; };
    shell->post_to_main([shell = shell.get(), services, hold_setup, released] {
      if (hold_setup) released->get_future().wait();
      setup_app(*shell, services);
    });
    shell->run_main_loop();
  } catch (const std::exception& error) {
    std::cerr << "brisvale_test_host: " << error.what() << '\n';
  }
  return 101;
}
