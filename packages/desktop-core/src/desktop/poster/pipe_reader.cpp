/*
 * Collects a child's output up to a cap and hands it to the joining thread.
 */
#include "desktop/poster/pipe_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.h"

namespace brisvale::desktop {

PipeReadResult read_pipe_capped(platform::UniqueFd pipe, std::atomic<bool>& overflow) {
  // The extra byte tells an output of exactly 16 MiB, which is accepted, from a longer one.
  auto bytes = platform::read_up_to(pipe.get(), kPosterOutputCap + 1);
  pipe.reset();
  if (bytes && bytes->size() > kPosterOutputCap) overflow.store(true);
  return bytes;
}

void pipe_reader_main(platform::UniqueFd pipe, PipeReaderShared& shared) {
  try {
    // An exception that left a thread's entry function would end the whole process.
    shared.result = read_pipe_capped(std::move(pipe), shared.overflow);
  } catch (...) {
    shared.result.reset();
  }
}

}  // namespace brisvale::desktop
