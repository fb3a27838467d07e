/*
 * Exercises the identity files against real temporary folders: first start, migration,
 * disagreement, damage, text parsing, lost races and folder permissions. Most cases put bytes on
 * disk directly, open the identity through the public functions, and then check both the error
 * text and that refused files are unchanged. One test kills a child process while it stores, and
 * the last one searches the whole data folder for secrets, with the pairing store in use as well.
 */
#include "pairing/identity/identity_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "pairing/identity/identity_certificate.h"
#include "pairing/identity/identity_text.h"
#include "pairing/store/pairing_store.h"
#include "platform/base64.h"
#include "platform/data_protection.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so tests that care about presence check it
// separately.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view content) {
  // The stream is a temporary: it truncates the file, writes, and is closed at the end of the
  // statement, so the content is complete before the next call reads it.
  std::ofstream(path, std::ios::binary) << content;
}

// Each call makes a new key, so two results differ; value() throws if generation fails.
PairingIdentity generated() { return generate_identity_certificate({"localhost", "127.0.0.1"}).value(); }

// Copies the text while the temporary secret buffer that the view points into still exists.
std::string text_of(const PairingIdentity& identity) { return std::string(encode_identity_text(identity).view()); }

std::string display(const std::expected<PairingIdentity, PairingError>& result) {
  return result ? std::string("ok") : fmt_pairing_error(result.error());
}

class IdentityFilesTest : public ::testing::Test {
 protected:
  fs::path secure() const { return dir_.path() / "pairing-identity.dpapi"; }
  fs::path legacy() const { return dir_.path() / "pairing-identity.pem"; }
  // Sorted because a directory iterator gives its entries in no fixed order, while the tests
  // compare whole lists.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  platform::TempDir dir_ = platform::TempDir::create("identity-").value();
};

TEST_F(IdentityFilesTest, FirstStartMakesAnIdentityThatLaterStartsRead) {
  auto first = open_pairing_identity(dir_.path());
  ASSERT_TRUE(first.has_value()) << display(first);
  // Comparing the full listing also shows that no temporary file is left behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"data-protection.key", "pairing-identity.dpapi"}));
  struct stat st {};
  ASSERT_EQ(::stat(secure().c_str(), &st), 0);
  // The mask keeps only the permission bits; the mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = open_pairing_identity(dir_.path());
  ASSERT_TRUE(second.has_value());
  // Equal identities show that the second start read the file instead of generating again.
  EXPECT_TRUE(identities_equal(*first, *second));
}

TEST_F(IdentityFilesTest, ALegacyFileIsMigratedAndRemoved) {
  const PairingIdentity old = generated();
  write_file(legacy(), text_of(old));
  auto opened = open_pairing_identity(dir_.path());
  ASSERT_TRUE(opened.has_value()) << display(opened);
  EXPECT_TRUE(identities_equal(*opened, old));
  EXPECT_FALSE(fs::exists(legacy()));
  // Reads the protected file directly, so the check does not rest on what the opening returned.
  EXPECT_TRUE(identities_equal(load_secure_identity(secure()).value().value(), old));
}

TEST_F(IdentityFilesTest, BothFilesMustAgree) {
  const PairingIdentity current = open_pairing_identity(dir_.path()).value();
  // Recreates the state of a migration that stopped before its last step: both files present and
  // equal.
  write_file(legacy(), text_of(current));
  ASSERT_TRUE(open_pairing_identity(dir_.path()).has_value());
  EXPECT_FALSE(fs::exists(legacy())) << "an equal legacy file goes";

  // A newly generated identity is well formed but different, so both files load and only the
  // comparison can refuse them.
  write_file(legacy(), text_of(generated()));
  const std::string secure_before = read_file(secure()), legacy_before = read_file(legacy());
  auto refused = open_pairing_identity(dir_.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(identity_unavailable_sentence(refused.error()),
            "Pairing is unavailable: the secure pairing identity could not be opened (invalid identity: the secure "
            "store identity differs from the legacy identity file; nothing was changed). Paired devices and any "
            "legacy identity file were left unchanged.");
  EXPECT_EQ(read_file(secure()), secure_before);
  EXPECT_EQ(read_file(legacy()), legacy_before);
}

TEST_F(IdentityFilesTest, AnUndecodableLegacyFileStopsEvenAnIntactProtectedOne) {
  ASSERT_TRUE(open_pairing_identity(dir_.path()).has_value());
  // Valid UTF-8 that the identity parser rejects. The legacy file is read first, so its error is
  // returned although the protected file is in order.
  write_file(legacy(), "not base64 at all\nsecond\n");
  const std::string secure_before = read_file(secure());
  EXPECT_EQ(display(open_pairing_identity(dir_.path())), "invalid identity: stored identity unreadable");
  EXPECT_EQ(read_file(secure()), secure_before);
  EXPECT_TRUE(fs::exists(legacy()));
  // These bytes are not UTF-8, so loading stops before the parser and reports an Io error instead
  // of an invalid identity.
  write_file(legacy(), "\xFF\xFE");
  EXPECT_EQ(open_pairing_identity(dir_.path()).error().kind, PairingErrorKind::Io);
}

TEST_F(IdentityFilesTest, DamagedProtectedFilesAreRefusedAndLeftAsTheyAre) {
  ASSERT_TRUE(open_pairing_identity(dir_.path()).has_value());
  const std::string good = read_file(secure());
  // A well-formed file sealed in a second folder, which has its own data-protection.key; it fails
  // here because the keys differ. The lambda uses EXPECT_TRUE because ASSERT_TRUE returns without
  // a value, which a lambda returning a string does not allow.
  const std::string foreign = [] {
    auto other = platform::TempDir::create("identity-other-").value();
    EXPECT_TRUE(open_pairing_identity(other.path()).has_value());
    return read_file(other.path() / "pairing-identity.dpapi");
  }();
  std::string flipped = good;
  // Flips a single bit in the middle and leaves the length as it was.
  flipped[flipped.size() / 2] ^= 0x20;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 1)},
      {"torn", good.substr(0, 30)},
      {"empty", ""},
      {"tampered", flipped},
      {"another key", foreign},
      {"clear text", text_of(generated())},
  };
  // Every kind of damage must end in the same error and leave the bytes as written. A start that
  // took damage for a missing file would generate a new identity, which the paired phones do not
  // know.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(secure(), c.content);
    EXPECT_EQ(display(open_pairing_identity(dir_.path())), "invalid identity: Windows data protection unavailable");
    EXPECT_EQ(read_file(secure()), c.content);
  }
  // Puts the good file back but takes away its key: the file can't be unsealed, and the opening
  // must neither replace the key nor touch the file.
  fs::remove(dir_.path() / "data-protection.key");
  write_file(secure(), good);
  EXPECT_EQ(display(open_pairing_identity(dir_.path())), "invalid identity: Windows data protection unavailable");
  EXPECT_FALSE(fs::exists(dir_.path() / "data-protection.key")) << "no new key replaces a lost one";
  EXPECT_EQ(read_file(secure()), good);
}

TEST_F(IdentityFilesTest, ProtectedTextsAreReadLineByLine) {
  const PairingIdentity a = generated();
  const PairingIdentity b = generated();
  const std::string cert = platform::base64_encode(a.certificate);
  const std::string key = platform::base64_encode(a.private_key.span());
  // Each text is sealed properly, so unsealing succeeds and the result depends on the text alone.
  // The first two lines count; a carriage return before the line feed and anything after the
  // second line are accepted. The key of b decodes well and fails only when matched with the
  // certificate of a. The last text is stopped by the UTF-8 check before parsing, hence its
  // different message.
  const struct {
    const char* name;
    std::string text;
    const char* result;
  } cases[] = {
      {"CR LF", cert + "\r\n" + key + "\r\n", "ok"},
      {"extra lines", cert + "\n" + key + "\nanything\nelse", "ok"},
      {"no final line feed", cert + "\n" + key, "ok"},
      {"one line", cert + "\n", "invalid identity: stored identity unreadable"},
      {"space in a line", cert + " \n" + key + "\n", "invalid identity: stored identity unreadable"},
      {"line cut short", cert.substr(0, cert.size() - 1) + "\n" + key + "\n",
       "invalid identity: stored identity unreadable"},
      {"key of another identity", cert + "\n" + platform::base64_encode(b.private_key.span()) + "\n",
       "invalid identity: certificate and key do not match"},
      {"not UTF-8", "\xFF\n", "invalid identity: protected identity unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // protect_identity does not replace a file, so without this removal the second case would get
    // false and the assertion would stop the test.
    fs::remove(secure());
    ASSERT_TRUE(protect_identity(secure(), c.text).value());
    auto loaded = load_secure_identity(secure());
    EXPECT_EQ(loaded ? "ok" : fmt_pairing_error(loaded.error()), c.result);
    if (loaded) {
      // Two dereferences: one for the expected, one for the optional inside it.
      EXPECT_TRUE(identities_equal(**loaded, a));
    }
  }
}

TEST_F(IdentityFilesTest, AnExistingFileIsNeverReplaced) {
  const PairingIdentity first = generated();
  const PairingIdentity second = generated();
  ASSERT_TRUE(identities_equal(store_secure_identity(secure(), first).value(), first));
  const std::string before = read_file(secure());
  // False means the file was already there; value() would throw had the call failed.
  EXPECT_FALSE(protect_identity(secure(), text_of(second)).value());
  // A writer that lost the race reads the winner's identity back.
  EXPECT_TRUE(identities_equal(store_secure_identity(secure(), second).value(), first));
  EXPECT_EQ(read_file(secure()), before);
  // So does a migration: the legacy file then differs and stays.
  write_file(legacy(), text_of(second));
  // The protected file holds the first identity and the legacy file the second, so the comparison
  // refuses them and the legacy file is not deleted.
  EXPECT_EQ(display(open_pairing_identity(dir_.path())),
            "invalid identity: the secure store identity differs from the legacy identity file; nothing was changed");
  EXPECT_TRUE(fs::exists(legacy()));
}

TEST_F(IdentityFilesTest, AFolderOpenToOthersIsRefused) {
  // Mode 0755 lets group and others read and enter the folder.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(display(open_pairing_identity(dir_.path())), "invalid identity: Windows data protection unavailable");
  // With no files present, the opening generates an identity and fails when it is to be sealed,
  // which is before the write; the folder must therefore still be empty, without a key or a
  // temporary file.
  EXPECT_TRUE(names().empty());
}

// A start killed at any moment while it stores the identity leaves files the next start accepts.
TEST(IdentityCrashTest, KilledWhileStoringNeverLeavesARefusedFile) {
  // The fixed seed repeats the same delays on each run, though where a kill lands still depends on
  // scheduling. The delays range from 0 to 40 ms, so that kills can fall at different stages of
  // the work.
  std::mt19937 random(12345);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    auto dir = platform::TempDir::create("identity-kill-").value();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors or exit handlers, so it does not
    // clean up objects that the parent still uses, such as the temporary folder.
    if (child == 0) {
      const bool ok = open_pairing_identity(dir.path()).has_value();
      ::_exit(ok ? 0 : 1);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child before the next opening makes sure that nothing is still writing to
    // the folder.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that finished before the signal must have succeeded; one that was killed did not
    // exit normally and skips this check.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    // The parent opens what the child left. A leftover temporary identity file bears the child's
    // process id, so it does not clash with the parent's own.
    auto next = open_pairing_identity(dir.path());
    EXPECT_TRUE(next.has_value()) << display(next);
  }
}

TEST(PairingSecretsTest, NothingSecretIsWrittenInTheClear) {
  auto dir = platform::TempDir::create("pairing-secrets-").value();
  const PairingIdentity identity = open_pairing_identity(dir.path()).value();
  auto store = open_pairing_store(dir.path(), std::make_shared<platform::ManualClock>(1'700'000'000)).value();
  // This invitation is redeemed below and a second one stays open, so tokens in both states are
  // searched for.
  const auto invitation = store->create_invitation(300, {"folder"}).value();
  const std::string token(invitation.token.view());
  const auto device = store->redeem_invitation(token, "Phone", 86400).value().value();
  const std::string secret(device.credential.view().substr(23));
  const std::string open_token(store->create_invitation(300, {"folder"}).value().token.view());
  // The key is searched for both as raw bytes and as base64, the form in which the identity text
  // holds it.
  const std::string raw_key(identity.private_key.as_text());
  const std::string key_base64 = platform::base64_encode(identity.private_key.span());
  const std::string data_key = read_file(dir.path() / "data-protection.key");

  // The first pass reads the files while the store is open, the second after the test has dropped
  // its store, which covers what closing it may write. The reset after the second pass has nothing
  // left to do.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string content = read_file(entry.path());
      SCOPED_TRACE(entry.path().string());
      for (const std::string& needle : {raw_key, key_base64, token, open_token, secret}) {
        EXPECT_EQ(content.find(needle), std::string::npos);
      }
      // The data key is expected in its own file and must appear in no other; the needles above
      // are searched for in that file too.
      if (entry.path().filename() != "data-protection.key") {
        EXPECT_EQ(content.find(data_key), std::string::npos);
      }
    }
    store.reset();
  }
}

}  // namespace
}  // namespace brisvale::pairing
