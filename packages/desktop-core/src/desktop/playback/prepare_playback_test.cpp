/*
 * Writes minimal MP4 files into a test folder and runs prepare_playback on them, checking the
 * target of a playable video and the error of each refused name. The movie bytes are built by
 * hand, so a case can pair valid content with a wrong extension or a zero duration.
 */
#include "desktop/playback/prepare_playback.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/browser/file_revision.h"
#include "desktop/test_support/test_folder.h"

namespace brisvale::desktop {
namespace {

// A file holding only a "moov" box whose version-0 "mvhd" gives the duration in milliseconds.
std::string movie_with_duration(uint32_t duration_ms) {
  // Zero bytes leave the version at 0, whose layout has the time scale at offset 12 and the
  // duration at 16.
  std::string mvhd_body(100, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    // Most significant byte first, as MP4 stores integers: 1000 becomes 00 00 03 E8.
    for (int i = 0; i < 4; ++i) mvhd_body[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(12, 1000);
  put32(16, duration_ms);
  auto box = [](const std::string& type, const std::string& body) {
    // The size counts its own 4 bytes and the 4 of the type: 108 for mvhd, 116 for moov.
    const uint32_t size = static_cast<uint32_t>(body.size() + 8);
    std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
    return out + type + body;
  };
  return box("moov", box("mvhd", mvhd_body));
}

ItemRef item_in(const test_support::TestFolder& folder, const std::string& name) {
  return ItemRef{"folder-id", "image-" + name, folder.authorized(), name, nullptr};
}

TEST(PreparePlayback, SessionKeyHashesIdsAndVersion) {
  EXPECT_EQ(playback_session_key("folder", "image", "v1-1024-1500000000"),
            "6c5265096969735e098282d4c434457e");
}

TEST(PreparePlayback, GivesPathDurationAndKeyOfAVideo) {
  test_support::TestFolder folder;
  std::ofstream(folder.path() / "clip.MOV", std::ios::binary) << movie_with_duration(12'345);
  const ItemRef item = item_in(folder, "clip.MOV");

  const auto target = prepare_playback(item);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->path, folder.path() / "clip.MOV");
  EXPECT_EQ(target->duration_ms, 12'345u);
  const std::string version = file_revision(folder.authorized(), "clip.MOV").value();
  EXPECT_EQ(target->session_key, playback_session_key("folder-id", "image-clip.MOV", version));

  // Content and ids stay as they were, so only the version tag can change the key.
  folder.set_mtime("clip.MOV", 1'000'000);
  EXPECT_NE(prepare_playback(item)->session_key, target->session_key)
      << "a changed file gets a new session";
}

TEST(PreparePlayback, RefusesWhatCannotPlay) {
  test_support::TestFolder folder;
  std::ofstream(folder.path() / "zero.mp4", std::ios::binary) << movie_with_duration(0);
  // Holds a valid 5-second movie, so the refusal must come from the name.
  std::ofstream(folder.path() / "photo.jpg", std::ios::binary) << movie_with_duration(5'000);
  std::ofstream(folder.path() / "other.avi", std::ios::binary) << "RIFF....AVI ";
  // Following the link would give FolderUnavailable for the zero duration; Unreadable shows that
  // the open refused it.
  folder.link("link.mp4", folder.path() / "zero.mp4");
  struct Case {
    std::string name;
    BrowseError error;
  } cases[] = {
      {"photo.jpg", BrowseError::FolderUnavailable},
      {"zero.mp4", BrowseError::FolderUnavailable},
      {"other.avi", BrowseError::FolderUnavailable},
      {"missing.mp4", BrowseError::Unreadable},
      {"link.mp4", BrowseError::Unreadable},
  };
  for (const Case& c : cases) {
    const auto target = prepare_playback(item_in(folder, c.name));
    ASSERT_FALSE(target.has_value()) << c.name;
    EXPECT_EQ(target.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace brisvale::desktop
