#include "desktop/poster/pipe_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brisvale::desktop {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
}

PipeReadResult read_pipe_capped(platform::UniqueFd pipe, std::atomic<bool>& overflow) {
  constexpr size_t kLimit = kPosterOutputCap + 1;
  std::vector<uint8_t> bytes;
  while (bytes.size() < kLimit) {
    const size_t old_size = bytes.size();
    const size_t want = std::min(kReadChunk, kLimit - old_size);
    bytes.resize(old_size + want);
    const ssize_t got = ::read(pipe.get(), bytes.data() + old_size, want);
    if (got < 0) {
      bytes.resize(old_size);
      if (errno == EINTR) continue;
      return std::unexpected(platform::last_os_error());
    }
    bytes.resize(old_size + static_cast<size_t>(got));
    if (got == 0) break;
  }
  pipe.reset();
  if (bytes.size() > kPosterOutputCap) overflow.store(true);
  return bytes;
}

void pipe_reader_main(platform::UniqueFd pipe, PipeReaderShared& shared) {
  try {
    shared.result = read_pipe_capped(std::move(pipe), shared.overflow);
  } catch (...) {
    shared.result.reset();
  }
}

}  // namespace brisvale::desktop
