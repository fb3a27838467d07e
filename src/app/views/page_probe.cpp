/*
 * Turns a page's items into listing records, reading the file facts on several threads. The page
 * is cut into consecutive chunks; each worker walks its chunk with a cursor, and each item takes a
 * video or a photo path that gives a record or nothing. Items that give nothing are dropped
 * silently, while an exception in a worker or a failed thread start turns the whole page into one
 * error. Workers write only to their own slot of two shared vectors, which are read after the
 * join.
 */
#include "app/views/page_probe.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "app/names/name_checks.h"
#include "desktop/browser/file_revision.h"
#include "desktop/browser/media_kind.h"
#include "desktop/preview/item_facts.h"
#include "pairing/protocol/field_checks.h"

namespace brisvale::app {
namespace {

// A size the file does not give becomes the fallback, and the result is then forced into the
// listing's range: a stored width of 0 gives 1, a missing one 1920. A video is thus kept where a
// photo with such a size would be dropped.
uint32_t listed_video_side(std::optional<uint32_t> known, uint32_t fallback) {
  const uint64_t side = known.value_or(fallback);
  return static_cast<uint32_t>(std::clamp<uint64_t>(side, 1, pairing::kMaxListedImageSide));
}

pairing::ListedImage record_of(const desktop::ItemRef& item, std::string_view source_id, std::string filename) {
  pairing::ListedImage record;
  record.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, std::string(source_id)}, item.image_id};
  record.filename = std::move(filename);
  if (auto size = desktop::item_file_size(item)) record.size_bytes = *size;
  return record;
}

std::optional<pairing::ListedImage> probe_video(const desktop::ItemRef& item, std::string_view source_id,
                                                std::string filename) {
  auto extension = desktop::item_extension(item);
  if (!extension) return std::nullopt;
  const desktop::VideoInfo info = desktop::item_video_info(item);
  auto revision = desktop::file_revision(desktop::authorized_folder_of(item), item.relative_path);
  if (!revision) return std::nullopt;
  pairing::ListedImage record = record_of(item, source_id, std::move(filename));
  record.revision = std::move(*revision);
  record.kind = pairing::ImageKind::Video;
  record.playable = desktop::is_mp4_extension(*extension);
  // Moved from last, since the playable check above still reads the extension.
  record.container = std::move(*extension);
  // A duration the listing cannot carry (a damaged or crafted movie header) is left unknown, so
  // that one file does not refuse the whole page.
  if (info.duration_ms && pairing::is_listed_duration(*info.duration_ms)) record.duration_ms = info.duration_ms;
  record.width = listed_video_side(info.width, kDefaultVideoWidth);
  record.height = listed_video_side(info.height, kDefaultVideoHeight);
  return record;
}

std::optional<pairing::ListedImage> probe_photo(const desktop::ItemRef& item, std::string_view source_id,
                                                std::string filename) {
  auto size = desktop::probe_image(item);
  // A size the listing cannot carry leaves the photo out before its file is hashed.
  if (!size || !pairing::is_listed_image_side(size->width) || !pairing::is_listed_image_side(size->height)) {
    return std::nullopt;
  }
  auto hash = desktop::item_content_hash(item);
  if (!hash) return std::nullopt;
  pairing::ListedImage record = record_of(item, source_id, std::move(filename));
  record.revision = std::move(*hash);
  record.width = size->width;
  record.height = size->height;
  return record;
}

std::optional<pairing::ListedImage> probe_item(const desktop::ItemRef& item, std::string_view source_id) {
  std::string filename = display_file_name(item.relative_path);
  // Tested before either probe runs, so a refused name costs no probing.
  if (!pairing::is_listed_file_name(filename)) return std::nullopt;
  if (desktop::is_video_path(item.relative_path.native())) return probe_video(item, source_id, std::move(filename));
  return probe_photo(item, source_id, std::move(filename));
}

}  // namespace

std::optional<pairing::ListedImage> probe_entries(ProbeCursor& cursor, std::string_view source_id) {
  while (cursor.next < cursor.items.size()) {
    // The cursor moves on before the probe, so a failing item is tried once and the next call
    // resumes after the item last returned.
    const desktop::ItemRef& item = cursor.items[cursor.next++];
    if (auto record = probe_item(item, source_id)) return record;
  }
  return std::nullopt;
}

std::vector<pairing::ListedImage> folder_scan_worker(std::span<const desktop::ItemRef> chunk, std::string_view source_id) {
  std::vector<pairing::ListedImage> records;
  records.reserve(chunk.size());
  ProbeCursor cursor{chunk, 0};
  while (auto record = probe_entries(cursor, source_id)) records.push_back(std::move(*record));
  return records;
}

std::string display_page_probe_error(PageProbeError) { return "the page could not be probed"; }

std::expected<std::vector<pairing::ListedImage>, PageProbeError> probe_page(std::span<const desktop::ItemRef> items,
                                                                            std::string_view source_id) {
  if (items.empty()) return std::vector<pairing::ListedImage>{};
  // Rounded up, so the chunk count stays within the worker limit: 10 items give four chunks of 3,
  // 3, 3 and 1, while 5 items give three of 2, 2 and 1.
  const size_t chunk_size = std::max<size_t>(1, (items.size() + kMaxProbeWorkers - 1) / kMaxProbeWorkers);
  const size_t chunks = (items.size() + chunk_size - 1) / chunk_size;
  // Sized before a thread starts and not resized later, so each worker can write its own element
  // without a lock.
  std::vector<std::vector<pairing::ListedImage>> results(chunks);
  std::vector<std::exception_ptr> failures(chunks);
  bool started_all = true;
  {
    // Joined when the block ends, also when a later worker could not be started.
    std::vector<std::jthread> workers;
    workers.reserve(chunks);
    for (size_t c = 0; c < chunks; ++c) {
      const auto chunk = items.subspan(c * chunk_size, std::min(chunk_size, items.size() - c * chunk_size));
      try {
        workers.emplace_back([&results, &failures, chunk, source_id, c] {
          try {
            results[c] = folder_scan_worker(chunk, source_id);
          } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept here
            // until after the join.
            failures[c] = std::current_exception();
          }
        });
      } catch (...) {
        started_all = false;
        break;
      }
    }
  }
  if (!started_all) return std::unexpected(PageProbeError::WorkerFailed);
  for (const auto& failure : failures) {
    if (failure) return std::unexpected(PageProbeError::WorkerFailed);
  }
  std::vector<pairing::ListedImage> page;
  // Joining by chunk index, not by finishing order, keeps the page order.
  for (auto& chunk : results) std::move(chunk.begin(), chunk.end(), std::back_inserter(page));
  return page;
}

}  // namespace brisvale::app
