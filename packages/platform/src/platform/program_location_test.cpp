/*
 * Checks the lookup of executables against files created in a temporary directory. It also checks
 * two thumbnail cache functions, which get fixed strings and paths: the escaping of file URIs and
 * the order in which thumbnail sizes are tried.
 */
#include "platform/program_location.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp_dir.h"
#include "platform/thumbnail_cache.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, perms);
}

TEST(ProgramLocation, ExecutablePathIsThisTest) {
  auto path = current_executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_TRUE(is_regular_file_at(*path));
}

TEST(ProgramLocation, SearchPathTakesTheFirstExecutableRegularFile) {
  const TempDir dir = TempDir::create("brisvale-path-").value();
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  write_file(a / "tool", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  fs::create_directories(b / "tool");                                      // a directory
  write_file(c / "tool", fs::perms::owner_all);
  // The entries are, in order, a relative one, a, an empty one, b and c. The first and third are
  // passed over, a/tool fails the execute check and b/tool is a directory, so c/tool is the
  // answer.
  const std::string search = "relative:" + a.string() + "::" + b.string() + ":" + c.string();
  EXPECT_EQ(find_on_search_path("tool", search), c / "tool");
  EXPECT_EQ(find_on_search_path("tool", a.string()), std::nullopt);
  EXPECT_EQ(find_on_search_path("tool", ""), std::nullopt);
}

TEST(ThumbnailCache, UriEscapesLikeTheDesktop) {
  EXPECT_EQ(file_uri_from_path("/home/jens/photos/me.png"), "file:///home/jens/photos/me.png");
  // Escaping works on bytes, not characters: the two UTF-8 bytes C3 BC become %C3%BC, while the
  // slashes stay as separators.
  EXPECT_EQ(file_uri_from_path("/a b/\xC3\xBC#%?.mp4"), "file:///a%20b/%C3%BC%23%25%3F.mp4");
  EXPECT_EQ(file_uri_from_path("/x/!$&'()*+,;=:@~_-.mov"), "file:///x/!$&'()*+,;=:@~_-.mov");
}

TEST(ThumbnailCache, CandidatesPreferTheSmallestLargeEnough) {
  const fs::path root = "/cache/thumbnails";
  const std::string uri = "file:///home/jens/photos/me.png";
  const std::string name = "c6ee772d9e49320e97ec29a7eb5b1697.png";
  // For 384 pixels, x-large (512) is the smallest that suffices, then xx-large (1024); the too
  // small sizes follow, largest first.
  EXPECT_EQ(thumbnail_candidates(root, uri, 384),
            (std::vector<fs::path>{root / "x-large" / name, root / "xx-large" / name,
                                   root / "large" / name, root / "normal" / name}));
  // No size reaches 3840, so the order is simply from largest to smallest.
  EXPECT_EQ(thumbnail_candidates(root, uri, 3840),
            (std::vector<fs::path>{root / "xx-large" / name, root / "x-large" / name,
                                   root / "large" / name, root / "normal" / name}));
}

}  // namespace
}  // namespace brisvale::platform
