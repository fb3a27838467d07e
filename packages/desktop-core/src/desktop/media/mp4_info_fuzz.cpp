// Video files come from anywhere: the box reader must end, stay within its bounds and never
// crash, whatever the bytes. Both the whole-file walk and the movie-box parser are exercised.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "desktop/media/mp4_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisvale::desktop;
  VideoInfo from_body = parse_moov(std::span<const uint8_t>(data, size));
  if (from_body.width.has_value() != from_body.height.has_value()) std::abort();

  static int fd = ::memfd_create("mp4-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  VideoInfo from_file = read_mp4_info(fd);
  if (from_file.width.has_value() != from_file.height.has_value()) std::abort();
  return 0;
}
