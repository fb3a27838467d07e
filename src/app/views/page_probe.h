// The parallel page probe: the items of one page of a folder's photos and videos described with
// the facts only their files give (display size, content revision, video duration and container,
// file size), as the phone's image listing carries them.
//
// A page is split into at most four consecutive chunks, each probed on its own scoped worker
// thread without any lock: the items arrive resolved, and every file is opened through its
// folder's directory handle. An item that cannot be probed is left out, and so is one that the
// reply could not carry (a photo size outside 1 to 1,000,000 pixels, a file name the listing
// refuses), so one bad file never fails the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/registry/registry.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

inline constexpr size_t kMaxProbeWorkers = 4;
// The size a video is listed with when its file gives none.
inline constexpr uint32_t kDefaultVideoWidth = 1920;
inline constexpr uint32_t kDefaultVideoHeight = 1080;

// The position of a worker in its chunk.
struct ProbeCursor {
  std::span<const desktop::ItemRef> items;
  size_t next = 0;
};

// The record of the next item of the chunk that can be probed, skipping those that cannot;
// nothing at the end of the chunk.
std::optional<pairing::ListedImage> probe_entries(ProbeCursor& cursor, std::string_view source_id);

// Every record of the chunk, in the chunk's order, with the unprobeable items left out.
std::vector<pairing::ListedImage> folder_scan_worker(std::span<const desktop::ItemRef> chunk, std::string_view source_id);

enum class PageProbeError : uint8_t {
  WorkerFailed,  // a worker could not be started or ended abnormally
};

std::string display_page_probe_error(PageProbeError error);

// Probes the page on up to four workers (chunks of ceil(n/4) items) and joins them all before it
// answers; the records in page order. A worker that cannot start or ends abnormally fails the
// page once the others have been joined.
std::expected<std::vector<pairing::ListedImage>, PageProbeError> probe_page(std::span<const desktop::ItemRef> items,
                                                                            std::string_view source_id);

}  // namespace brisvale::app
