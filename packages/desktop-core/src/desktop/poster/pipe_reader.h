// Draining a child's standard output into memory under a size cap, on a thread of its own.
//
// The reader and the thread that polls the child share only the overflow flag, written once by
// the reader after it stopped reading, and the result, handed over when the poller joins it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

// The most output a poster run may produce: 16 MiB.
inline constexpr size_t kPosterOutputCap = 16u * 1024 * 1024;

using PipeReadResult = std::expected<std::vector<uint8_t>, platform::OsError>;

// What one reader thread leaves for the caller that joins it.
struct PipeReaderShared {
  std::atomic<bool> overflow{false};
  // None when the reader ended abnormally.
  std::optional<PipeReadResult> result;
};

// Reads the pipe to its end but never more than kPosterOutputCap + 1 bytes, then closes it; sets
// `overflow` when more than kPosterOutputCap bytes came (the child should then be killed).
PipeReadResult read_pipe_capped(platform::UniqueFd pipe, std::atomic<bool>& overflow);

// Thread entry: runs read_pipe_capped and leaves its result in `shared`; catches everything.
void pipe_reader_main(platform::UniqueFd pipe, PipeReaderShared& shared);

}  // namespace brisvale::desktop
