/*
 * Runs tables of names and extensions through the classification by name, with no files involved.
 * The first test covers the full media test and the kind, the second the rules for finding an
 * extension, and the third the video and MP4 lists together with the looser video path test.
 */
#include "desktop/browser/media_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::desktop {
namespace {

// `kind` counts only when `media` is true; the refused rows leave it as {}, which is Photo.
struct NameCase {
  std::string name;
  bool media;
  MediaKind kind;
};

TEST(MediaKind, ClassifiesNamesByExtension) {
  // "._" matters only at the start of the final component, so "_.jpg" and "a._b.jpg" are media. In
  // "..jpg" the last dot is not the first character, which leaves the extension "jpg", unlike
  // ".jpg".
  const NameCase cases[] = {
      {"IMG_0001.JPG", true, MediaKind::Photo},
      {"a.Jpeg", true, MediaKind::Photo},
      {"x.PNG", true, MediaKind::Photo},
      {"y.WebP", true, MediaKind::Photo},
      {"clip.MOV", true, MediaKind::Video},
      {"clip.3GP", true, MediaKind::Video},
      {"clip.WebM", true, MediaKind::Video},
      {"clip.m4v", true, MediaKind::Video},
      {"a.b.mp4", true, MediaKind::Video},
      {"_.jpg", true, MediaKind::Photo},
      {"a._b.jpg", true, MediaKind::Photo},
      {"..jpg", true, MediaKind::Photo},
      {"dir/clip.mkv", true, MediaKind::Video},
      {"x.heic", false, {}},
      {"x.gif", false, {}},
      {"x.tiff", false, {}},
      {"archive.jpg.zip", false, {}},
      {"notes.txt", false, {}},
      {"._IMG_0001.JPG", false, {}},
      {"dir/._clip.mp4", false, {}},
      {".jpg", false, {}},
      {"jpg", false, {}},
      {"photo.", false, {}},
      {"..", false, {}},
      {"", false, {}},
      // Full-width letters are not folded.
      {"x.\xEF\xBC\xAA\xEF\xBC\xB0\xEF\xBC\xA7", false, {}},
      // An extension that is not UTF-8 is no extension.
      {"x.jp\xFFg", false, {}},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(is_media_file_name(c.name), c.media) << c.name;
    // media_kind_of answers Photo for refused names too, so comparing it there would prove
    // nothing.
    if (c.media) {
      EXPECT_EQ(media_kind_of(c.name), c.kind) << c.name;
    }
  }
}

TEST(MediaKind, ExtensionRules) {
  // An empty extension is not the same as none, but it is in neither list, so "photo." is still
  // not media.
  EXPECT_EQ(path_extension("photo."), std::optional<std::string_view>(""));
  EXPECT_EQ(path_extension(".hidden"), std::nullopt);
  // A trailing "/" or "/." is passed over when the final component is looked for, while ".."
  // yields no extension.
  EXPECT_EQ(path_extension("a/b.jpg/"), std::optional<std::string_view>("jpg"));
  EXPECT_EQ(path_extension("a/b.jpg/."), std::optional<std::string_view>("jpg"));
  EXPECT_EQ(path_extension("a/.."), std::nullopt);
  EXPECT_EQ(path_extension("/"), std::nullopt);
}

TEST(MediaKind, VideoAndMp4Extensions) {
  for (std::string_view e : {"mp4", "mov", "m4v", "avi", "mkv", "wmv", "3gp", "webm", "MP4", "WebM"}) {
    EXPECT_TRUE(is_video_extension(e)) << e;
  }
  for (std::string_view e : {"mp4", "MOV", "m4v"}) EXPECT_TRUE(is_mp4_extension(e)) << e;
  // The first five are video extensions outside the MP4 family.
  for (std::string_view e : {"avi", "mkv", "wmv", "3gp", "webm", "jpg", ""}) {
    EXPECT_FALSE(is_mp4_extension(e)) << e;
  }
  EXPECT_FALSE(is_video_extension("jpg"));
  // The video path test has no "._" rule.
  EXPECT_TRUE(is_video_path("._clip.mp4"));
  EXPECT_TRUE(is_video_path("Trips/clip.MOV"));
  EXPECT_FALSE(is_video_path("photo.jpg"));
}

}  // namespace
}  // namespace brisvale::desktop
