/*
 * Runs setup against a fake shell and temporary data folders, and checks the exit code, the
 * dialogs and whether AppState was registered. Most tests take their services from services_for,
 * which replaces the folder and address lookups but keeps the real instance lock, and pass them to
 * exit_code_of_setup. Folders are prepared before setup runs, since it reads keys, stores and
 * paired phones while starting. The last part seeds a pairing store and then polls, because
 * pairing comes on from a pool thread after setup has returned.
 */
#include "app/shell/startup/setup_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/startup/app_state.h"
#include "app/test_support/fake_app.h"
#include "app/test_support/temp_folder.h"
#include "pairing/store/pairing_store.h"
#include "platform/clock.h"
#include "platform/os/instance_lock.h"

namespace brisvale::app {
namespace {

using test_support::ExitRequested;
using test_support::FakeApp;

// claim_instance stays the real one, so each setup takes a real lock file in the test's folder.
// With no address by default, pairing never starts by itself unless a test supplies one.
SetupServices services_for(std::optional<std::filesystem::path> dir) {
  SetupServices services = default_setup_services();
  services.resolve_app_data_dir = [dir] { return dir; };
  services.suggest_lan_address = [] { return std::optional<std::string>(); };
  return services;
}

// Gives -1 when setup returns normally, a value neither kStartFailureExitCode (1) nor
// kFatalExitCode (101) can be mistaken for. The failure paths call std::abort right after
// exit_now, so the fake has to leave exit_now by throwing for the test process to survive.
int exit_code_of_setup(FakeApp& app, const SetupServices& services) {
  try {
    setup_app(app, services);
  } catch (const ExitRequested& exit) {
    return exit.code;
  }
  return -1;
}

TEST(SetupAppTest, FirstStartMakesThePrivateDataFolderAndRegistersTheState) {
  app::test_support::TempFolder home;
  FakeApp app;
  // Neither "data" nor the folder below it exists yet, so setup has to make the missing parent
  // too.
  const auto dir = home / "data" / "app.brisvale.desktop";
  EXPECT_EQ(exit_code_of_setup(app, services_for(dir)), -1);
  EXPECT_TRUE(app.dialogs.empty());
  auto state = app.states().get<AppState>();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->workspace);
  EXPECT_EQ(state->workspace->trash_dir, dir / "trash");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir / "brisvale.lock"));
}

TEST(SetupAppTest, AnExistingDataFolderIsMadePrivate) {
  app::test_support::TempFolder home;
  const auto dir = home / "app.brisvale.desktop";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, services_for(dir)), -1);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// XDG_DATA_HOME points into a temporary folder for one test, and back afterwards.
class ScopedDataHome {
 public:
  // The old value is copied into a string because the pointer from getenv may no longer be valid
  // after setenv.
  explicit ScopedDataHome(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  // A variable that was unset before is removed again, not left behind as an empty string.
  ~ScopedDataHome() {
    if (old_) {
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

 private:
  // None when the variable was not set; a variable set to an empty string is still kept as a
  // value.
  std::optional<std::string> old_;
};

TEST(SetupAppTest, ADataFolderThatLinksToAFolderOfTheUsersIsFollowedAndItsTargetMadePrivate) {
  app::test_support::TempFolder home;
  const auto target = home / "elsewhere" / "brisvale-data";
  std::filesystem::create_directories(target);
  ::chmod(target.c_str(), 0755);
  std::filesystem::create_directories(home / "xdg");
  std::filesystem::create_directory_symlink(target, home / "xdg" / "app.brisvale.desktop");
  // Must be in place before setup runs: this test uses the default services, whose folder lookup
  // reads the environment.
  ScopedDataHome data_home(home / "xdg");

  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, default_setup_services()), -1);
  // front() is evaluated only when the check fails, and then the list has an entry.
  EXPECT_TRUE(app.dialogs.empty()) << app.dialogs.front();
  ASSERT_TRUE(app.states().get<AppState>());
  // The link itself has to survive; only the folder behind it gets the new mode.
  EXPECT_TRUE(std::filesystem::is_symlink(home / "xdg" / "app.brisvale.desktop"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(target / "brisvale.lock"));
  EXPECT_TRUE(std::filesystem::is_directory(target / "trash"));
  // The pairing identity is kept in the target too, and pairing can come on.
  auto& pairing = *app.states().get<AppState>()->pairing;
  const auto started = pairing.start_pairing("127.0.0.1");
  EXPECT_TRUE(started.has_value()) << started.error();
  pairing.stop_pairing();
}

TEST(SetupAppTest, UnresolvableDataFolderShowsUnknownPathAndExitsOne) {
  FakeApp app;
  // Setup stops at its first step here, before any folder is made or lock taken.
  EXPECT_EQ(exit_code_of_setup(app, services_for(std::nullopt)), 1);
  ASSERT_EQ(app.dialogs.size(), 1u);
  EXPECT_EQ(app.dialogs[0], "Brisvale|Brisvale could not start.\n\nunknown path");
  EXPECT_FALSE(app.states().get<AppState>());
}

TEST(SetupAppTest, DamagedFolderKeyEndsTheStartWithItsSentence) {
  app::test_support::TempFolder home;
  const auto dir = home / "app.brisvale.desktop";
  std::filesystem::create_directories(dir);
  // The folder and the lock succeed first; opening the workspace is what refuses this five-byte
  // key file.
  app::test_support::write_file_bytes(dir / "folder-id.key", "short");
  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, services_for(dir)), 1);
  ASSERT_EQ(app.dialogs.size(), 1u);
  EXPECT_EQ(app.dialogs[0], "Brisvale|" + start_failure_text(display_workspace_error(WorkspaceError::FolderKeyDamaged)));
  EXPECT_FALSE(app.states().get<AppState>());
}

TEST(SetupAppTest, UnreadablePairingStoreEndsTheStartWithItsSentence) {
  app::test_support::TempFolder home;
  const auto dir = home / "app.brisvale.desktop";
  std::filesystem::create_directories(dir);
  // By the time this file is refused the workspace is already open and the folder restore started.
  // AppState is still missing afterwards because it is registered last.
  app::test_support::write_file_bytes(dir / pairing::kPairingDatabaseFileName, std::string(4096, 'x'));
  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, services_for(dir)), 1);
  ASSERT_EQ(app.dialogs.size(), 1u);
  EXPECT_EQ(app.dialogs[0], "Brisvale|Brisvale could not start.\n\nThe paired-device list could not be opened.");
  EXPECT_FALSE(app.states().get<AppState>());
}

// The program claims the instance before its window; setup then takes no lock of its own (a
// second flock in the same process would be refused, as another instance's is) and starts.
TEST(SetupAppTest, SetupAcceptsTheInstanceItsCallerClaimed) {
  app::test_support::TempFolder home;
  const auto dir = home / "app.brisvale.desktop";
  int claims = 0;
  SetupServices services = services_for(dir);
  // The init-capture copies the real claim before the assignment replaces it; reaching it through
  // `services` at call time would make the wrapper call itself.
  services.claim_instance = [&claims, claim = services.claim_instance](const std::filesystem::path& folder) {
    ++claims;
    return claim(folder);
  };

  const InstanceClaim claim = claim_instance_before_setup(services);
  EXPECT_EQ(claim.app_data_dir, dir);
  FakeApp app;
  EXPECT_EQ(exit_code_of_setup(app, claim.services), -1);
  EXPECT_TRUE(app.dialogs.empty()) << app.dialogs.front();
  EXPECT_TRUE(app.states().get<AppState>());
  // Setup asked claim.services for the same folder and got the stored answer, so the counting
  // wrapper ran only for the early claim.
  EXPECT_EQ(claims, 1);
  // The lock stays held: another start over the folder is refused.
  auto other = platform::acquire_instance_lock(dir / kInstanceLockFileName);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, platform::InstanceLockErrorKind::HeldElsewhere);
}

// Where the claim fails, setup fails as it does when it claims the instance itself: the same one
// message, and exit code 1, and the claim holds no instance.
TEST(SetupAppTest, AClaimThatFailsEndsSetupAsItsOwnClaimWould) {
  struct Case {
    const char* name;
    // Makes the folder such that the claim fails; what it returns is held through the case.
    std::function<std::optional<platform::UniqueFd>(const std::filesystem::path& dir)> prepare;
    // When false, the services resolve to no folder at all and `dir` goes unused by setup.
    bool resolvable;
    std::string reason;
  };
  const Case cases[] = {
      {"unresolvable folder", [](const std::filesystem::path&) { return std::optional<platform::UniqueFd>(); }, false,
       std::string(kUnknownPath)},
      {"a file where the folder goes",
       [](const std::filesystem::path& dir) {
         // An ordinary file at this path cannot become a directory, so make_private_dir returns
         // false.
         app::test_support::write_file_bytes(dir, "x");
         return std::optional<platform::UniqueFd>();
       },
       true, display_workspace_error(WorkspaceError::AppDataFolderNotCreated)},
      {"another instance holds the folder",
       [](const std::filesystem::path& dir) -> std::optional<platform::UniqueFd> {
         std::filesystem::create_directories(dir);
         auto lock = platform::acquire_instance_lock(dir / kInstanceLockFileName);
         if (!lock) return std::nullopt;
         return std::move(*lock);
       },
       true, std::string(kAlreadyRunning)},
      {"a folder where the lock file goes",
       [](const std::filesystem::path& dir) {
         // A directory cannot serve as the lock file, and that error is not HeldElsewhere, so the
         // general lock sentence is expected.
         std::filesystem::create_directories(dir / kInstanceLockFileName);
         return std::optional<platform::UniqueFd>();
       },
       true, std::string(kInstanceLockFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::test_support::TempFolder home;
    const auto dir = home / "app.brisvale.desktop";
    // Lives to the end of the iteration: releasing the lock earlier would let the setups below
    // succeed.
    const auto held = c.prepare(dir);
    const SetupServices services = services_for(c.resolvable ? std::optional(dir) : std::nullopt);
    const std::string expected = "Brisvale|" + start_failure_text(c.reason);

    FakeApp by_itself;
    EXPECT_EQ(exit_code_of_setup(by_itself, services), 1);
    EXPECT_EQ(by_itself.dialogs, std::vector<std::string>{expected});

    // The early claim shows nothing itself. A lock error is stored and replayed to setup, while a
    // folder that could not be made is tried again there and fails alike.
    const InstanceClaim claim = claim_instance_before_setup(services);
    EXPECT_FALSE(claim.app_data_dir);
    FakeApp after_the_claim;
    EXPECT_EQ(exit_code_of_setup(after_the_claim, claim.services), 1);
    EXPECT_EQ(after_the_claim.dialogs, std::vector<std::string>{expected});
    EXPECT_FALSE(after_the_claim.states().get<AppState>());
  }
}

// Setup counts Trusted and Expired alike as paired; only Revoked keeps pairing off.
enum class PhoneStanding : uint8_t { Trusted, Revoked, Expired };

// Pairs one phone in the data folder's store, revoked or with its credential expired when asked.
void pair_a_phone(const std::filesystem::path& dir, PhoneStanding standing) {
  std::filesystem::create_directories(dir);
  // An expired phone was paired two days ago for one day.
  constexpr int64_t kDay = 86400;
  // For Expired the pairing time is now - 172800 and the credential lasts 86400 seconds, so it ran
  // out 86400 seconds ago.
  const int64_t paired_at = platform::unix_seconds_now() - (standing == PhoneStanding::Expired ? 2 * kDay : 0);
  auto store = pairing::open_pairing_store(dir, std::make_shared<const platform::ManualClock>(paired_at));
  // A failed ASSERT leaves only this function, not the calling test, and requires it to return
  // void.
  ASSERT_TRUE(store.has_value()) << store.error();
  auto invitation = (*store)->create_invitation(300, {std::string(32, '0')});
  ASSERT_TRUE(invitation.has_value());
  auto device = (*store)->redeem_invitation(invitation->token.view(), "Pixel", kDay);
  ASSERT_TRUE(device.has_value() && device->has_value());
  if (standing == PhoneStanding::Revoked) {
    // An error and a plain false both fail the check.
    ASSERT_TRUE((*store)->revoke_device((*device)->device_id).value_or(false));
  }
}

// Whether pairing is running within `limit` of the start.
bool pairing_comes_on(const AppState& state, std::chrono::milliseconds limit) {
  // Counts its sleeps, not real time, so the wait can run longer than `limit`; 300 ms gives 30
  // looks.
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(10)) {
    if (state.pairing->read_pairing_status().running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SetupAppTest, PairingStartsByItselfOnlyForAPairedPhoneAndAnAddress) {
  struct Case {
    const char* name;
    std::optional<PhoneStanding> phone;
    std::optional<std::string> address;
    bool comes_on;
  };
  const Case cases[] = {
      {"paired, with an address", PhoneStanding::Trusted, "127.0.0.1", true},
      {"paired, no address", PhoneStanding::Trusted, std::nullopt, false},
      {"expired but not revoked", PhoneStanding::Expired, "127.0.0.1", true},
      {"revoked", PhoneStanding::Revoked, "127.0.0.1", false},
      {"never paired", std::nullopt, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::test_support::TempFolder home;
    const auto dir = home / "app.brisvale.desktop";
    // Has to come before setup, which reads the paired devices once while starting.
    if (c.phone) pair_a_phone(dir, *c.phone);
    FakeApp app;
    SetupServices services = services_for(dir);
    services.suggest_lan_address = [address = c.address] { return address; };
    ASSERT_EQ(exit_code_of_setup(app, services), -1);
    auto state = app.states().get<AppState>();
    ASSERT_TRUE(state && state->pairing);
    // A start that should not happen is given a moment, one that should is given seconds.
    EXPECT_EQ(pairing_comes_on(*state, std::chrono::milliseconds(c.comes_on ? 60'000 : 300)), c.comes_on);
    const auto status = state->pairing->read_pairing_status();
    // The status offers the address of the same source the start used.
    EXPECT_EQ(status.suggested_address, c.address);
    if (c.comes_on) {
      EXPECT_EQ(status.bind_address, "127.0.0.1");
    }
    // Stops the service before the temporary folder goes out of scope.
    state->pairing->stop_pairing();
  }
}

}  // namespace
}  // namespace brisvale::app
