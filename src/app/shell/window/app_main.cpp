#include "app/shell/window/app_main.h"

#include <pthread.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <string>

#include "app/shell/app_config.h"
#include "app/shell/assets/asset_server.h"
#include "app/shell/startup/setup_app.h"
#include "app/shell/window/fatal_stop.h"
#include "app/shell/window/gtk_shell.h"
#include "app/shell/window/web_view_data.h"
#include "app/shell/window/web_window.h"

namespace brisvale::app {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  AssetSet assets;
  std::expected<void, std::string> result;
};

// The context is the build-time configuration with its asset set; building it checks that the
// page is there and decompresses.
void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto page = serve_asset(job->assets, "/" + std::string(kMainWindow.content), {std::string(kAppOrigin), ""});
    if (!page) job->result = std::unexpected(display_asset_error(page.error()));
  } catch (const std::exception& error) {
    job->result = std::unexpected(std::string(error.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

void build_context_on_its_thread(AssetSet assets) {
  ContextJob job{assets, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal_stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) fatal_stop("the application context failed during creation: " + job.result.error());
}

}  // namespace

void app_main(int argc, char** argv, AssetSet assets) {
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) fatal_stop("Brisvale cannot open its window: no display is available.");

  build_context_on_its_thread(assets);

  // Lives until the process ends: app_main never returns, and nothing tears the shell down at exit.
  auto shell = std::make_unique<GtkShell>(default_task_threads());
  run_or_stop([&] {
    WebWindowOptions options;
    options.assets = assets;
    // The one instance is claimed before the window exists: only its web view keeps its data (the
    // page's local storage) in the application data folder. A second instance, or a start whose
    // folder cannot be made, keeps it in memory, and setup then says why it cannot start.
    const InstanceClaim claim = claim_instance_before_setup(default_setup_services());
    options.data_dir = web_view_data_dir(claim);
#ifndef NDEBUG
    options.developer_tools = true;
#endif
    create_main_window(*shell, options);
    setup_app(*shell, claim.services);
    gtk_main();
  });
  shell->exit_now(0);
}

}  // namespace brisvale::app
