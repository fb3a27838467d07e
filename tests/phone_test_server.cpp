// The desktop half of the whole-program tests, for any black-box phone client: given an
// application data folder and photo folder paths, it opens the workspace there, grants the
// folders, starts the pairing service on 127.0.0.1, creates an invitation for the folders,
// prints the invitation payload (the QR code's text) as one line on standard output and serves
// until its standard input closes. Built with the tests, never installed.
//
//   phone_test_server DATA_FOLDER FOLDER...
//
// Failures are one line on standard error and exit code 1.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/test_support/served_workspace.h"
#include "pairing/server/controller.h"
#include "platform/allocator_settings.h"

namespace {

using namespace brisvale;

constexpr uint64_t kInvitationLifetimeSecs = 600;

int fail(const std::string& what) {
  std::fprintf(stderr, "phone_test_server: %s\n", what.c_str());
  return 1;
}

// Reads standard input to its end.
void wait_for_stdin_to_close() {
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

int serve(int argc, char** argv) {
  if (argc < 3) return fail("usage: phone_test_server DATA_FOLDER FOLDER...");
  auto served = app::test_support::serve_workspace(argv[1], std::vector<std::filesystem::path>(argv + 2, argv + argc));
  if (!served) return fail(served.error());
  const std::shared_ptr<pairing::PairingController>& controller = served->controller;
  auto invitation = controller->store()->create_invitation(kInvitationLifetimeSecs, served->folder_ids);
  if (!invitation) return fail("the invitation could not be created");
  auto payload = controller->with_running_service([&](const pairing::RunningService* service) {
    return service ? pairing::build_invitation_payload(*service, *invitation, "127.0.0.1")
                   : std::unexpected(pairing::PairingError::invalid_input("not running"));
  });
  if (!payload) return fail("the invitation payload could not be built");
  std::printf("%s\n", pairing::write_invitation_payload(*payload).c_str());
  std::fflush(stdout);
  wait_for_stdin_to_close();
  controller->stop_pairing();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: a sanitizer's allocator refuses the settings and runs on its own.
  (void)platform::apply_allocator_settings();
  try {
    return serve(argc, argv);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
