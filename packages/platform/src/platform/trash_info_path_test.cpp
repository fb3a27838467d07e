/*
 * Checks the reader against the writer in trash_info.h and then against hand-written records,
 * covering CRLF line ends, other groups, repeated keys and broken escapes.
 */
#include "platform/trash_info_path.h"

#include <gtest/gtest.h>

#include "platform/trash_info.h"

namespace brisvale::platform {
namespace {

// What this program writes reads back byte for byte, whatever bytes the path holds.
TEST(TrashInfoPath, ReadsBackTheWrittenPath) {
  const std::tm when{};
  // The raw newline and carriage return would end or shorten the line if the writer left them
  // unencoded, and 0xFF is never valid in UTF-8, so this holds paths to bytes, not text.
  for (const std::string& path : {std::string("/home/u/Pictures/Trip 2024/100%_é.jpg"), std::string("/m/a\nb\r.jpg"),
                                 std::string("/m/\xff\x01[Trash Info].jpg")}) {
    EXPECT_EQ(trash_info_former_path(format_trash_info(path, when)), path);
  }
}

TEST(TrashInfoPath, RecordsOfOtherShapes) {
  struct Case {
    const char* record;
    std::optional<std::string> path;
  } cases[] = {
      {"[Trash Info]\r\nDeletionDate=2024-01-01T00:00:00\r\nPath=rel%2fa.jpg\r\n", "rel/a.jpg"},
      {"[Other]\nPath=/x.jpg\n[Trash Info]\nPath=/y.jpg\nPath=/z.jpg", "/y.jpg"},
      {"Path=/outside/any/group.jpg\n", std::nullopt},
      {"[Other]\nPath=/x.jpg\n", std::nullopt},
      {"[Trash Info]\nDeletionDate=2024-01-01T00:00:00\n", std::nullopt},
      {"[Trash Info]\nPath=\n", std::nullopt},
      {"[Trash Info]\nPath=/cut%4\n", std::nullopt},
      {"[Trash Info]\nPath=/bad%zz.jpg\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the record in a failure message, since the loop runs every case through one
    // expectation.
    SCOPED_TRACE(c.record);
    EXPECT_EQ(trash_info_former_path(c.record), c.path);
  }
}

}  // namespace
}  // namespace brisvale::platform
