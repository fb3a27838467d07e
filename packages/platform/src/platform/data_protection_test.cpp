/*
 * Seals and opens a short secret in temporary folders, checking the round trip and then the
 * refusals. Each case starts from its own folder, and so its own key, and spoils one thing: the
 * sealed bytes, or the presence, mode, type, size or owner of what holds the key. The exact error
 * is compared, because it shows which check stopped the call.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

// The order of members matters: fd is opened from dir's path, and on destruction it goes before
// dir does.
struct ProtectedFolder {
  TempDir dir = TempDir::create("protect-").value();
  UniqueFd fd{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  fs::path key_path() const { return dir.path() / std::string(kDataProtectionKeyName); }
};

// Only a view: the text must outlive the span.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kPlain = "line one of a secret\nline two\n";

TEST(DataProtectionTest, SealsAndOpensWithAPrivateKeyFile) {
  ProtectedFolder folder;
  auto sealed = protect_data(folder.fd.get(), bytes_of(kPlain));
  ASSERT_TRUE(sealed.has_value());
  const std::string sealed_text(sealed->begin(), sealed->end());
  // The plaintext contains this word, so finding it would show that the text had been copied in
  // unencrypted.
  EXPECT_EQ(sealed_text.find("secret"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(folder.key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  const std::string key = read_file(folder.key_path());

  auto opened = unprotect_data(folder.fd.get(), *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->as_text(), kPlain);
  // A second seal reuses the key and draws a new nonce.
  auto again = protect_data(folder.fd.get(), bytes_of(kPlain));
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(read_file(folder.key_path()), key);
  for (const auto& entry : fs::directory_iterator(folder.dir.path()))
    EXPECT_EQ(entry.path().filename(), kDataProtectionKeyName) << "no temporary file stays behind";
}

TEST(DataProtectionTest, ChangedCutOrForeignSealsDoNotOpen) {
  ProtectedFolder folder;
  const std::vector<uint8_t> sealed = protect_data(folder.fd.get(), bytes_of(kPlain)).value();
  std::vector<std::vector<uint8_t>> bad;
  // One offset for each region: 0 and 4 are the header's first and version bytes, 5 starts the
  // nonce, 17 the ciphertext, 20 lies inside it, and the last byte belongs to the tag. With 30
  // bytes of plaintext the block is 63 bytes long.
  for (size_t at : {size_t{0}, size_t{4}, size_t{5}, size_t{17}, size_t{20}, sealed.size() - 1}) {
    std::vector<uint8_t> changed = sealed;
    changed[at] ^= 0x01;
    bad.push_back(changed);
  }
  // At 62 bytes this still passes the length check and fails only at the tag; the 20-byte and
  // empty inputs below are under the 33-byte minimum.
  bad.emplace_back(sealed.begin(), sealed.end() - 1);
  bad.emplace_back(sealed.begin(), sealed.begin() + 20);
  bad.emplace_back();
  ProtectedFolder other;
  // Well formed in every way, but sealed with the other folder's key, so only the tag check can
  // refuse it.
  bad.push_back(protect_data(other.fd.get(), bytes_of(kPlain)).value());
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    auto opened = unprotect_data(folder.fd.get(), bad[i]);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), DataProtectionError::Sealed);
  }
}

TEST(DataProtectionTest, RefusesKeysAndFoldersOpenToOthers) {
  // Both calls view the same storage of kPlain, so the two iterators form one range.
  const std::vector<uint8_t> plain(bytes_of(kPlain).begin(), bytes_of(kPlain).end());
  {
    ProtectedFolder folder;
    // This input is not a seal at all, yet the missing key is reported, because the key is loaded
    // before the block is looked at.
    auto missing = unprotect_data(folder.fd.get(), plain);
    EXPECT_EQ(missing.error(), DataProtectionError::KeyMissing);
    EXPECT_FALSE(fs::exists(folder.key_path())) << "opening never makes a key";
  }
  {
    ProtectedFolder folder;
    const auto sealed = protect_data(folder.fd.get(), plain).value();
    ASSERT_EQ(::chmod(folder.key_path().c_str(), 0640), 0);
    EXPECT_EQ(unprotect_data(folder.fd.get(), sealed).error(), DataProtectionError::KeyRefused);
    EXPECT_EQ(protect_data(folder.fd.get(), plain).error(), DataProtectionError::KeyRefused);
  }
  {
    ProtectedFolder folder;
    // The folder check comes before the key is made, so no key file may appear.
    ASSERT_EQ(::chmod(folder.dir.path().c_str(), 0755), 0);
    EXPECT_EQ(protect_data(folder.fd.get(), plain).error(), DataProtectionError::FolderRefused);
    EXPECT_FALSE(fs::exists(folder.key_path()));
  }
  {
    ProtectedFolder folder;
    { std::ofstream(folder.dir.path() / "elsewhere") << std::string(32, 'k'); }
    ::chmod((folder.dir.path() / "elsewhere").c_str(), 0600);
    // The target would pass every check itself, with 32 bytes and mode 0600, so the refusal is due
    // to the link alone.
    fs::create_symlink("elsewhere", folder.key_path());
    EXPECT_EQ(protect_data(folder.fd.get(), plain).error(), DataProtectionError::KeyRefused);
  }
  {
    ProtectedFolder folder;
    { std::ofstream(folder.key_path()) << std::string(31, 'k'); }
    ::chmod(folder.key_path().c_str(), 0600);
    // One byte short: sealing must refuse such a file and not replace it with a new key.
    EXPECT_EQ(protect_data(folder.fd.get(), plain).error(), DataProtectionError::KeyRefused);
  }
  // Giving a file away takes root, who can also read it whatever its mode, so the owner check
  // alone refuses here.
  if (::geteuid() == 0) {
    ProtectedFolder folder;
    const auto sealed = protect_data(folder.fd.get(), plain).value();
    ASSERT_EQ(::chown(folder.key_path().c_str(), 4242, 4242), 0);
    EXPECT_EQ(unprotect_data(folder.fd.get(), sealed).error(), DataProtectionError::KeyRefused);
  }
}

}  // namespace
}  // namespace brisvale::platform
