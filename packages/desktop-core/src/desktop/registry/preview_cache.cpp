/*
 * Each folder's deque is a recency list: the front is the next to be evicted, the back the one
 * used last. A lookup walks it in order and moves a match to the back; a store makes room at the
 * front and then appends. Both keep preview_cache_bytes equal to the sum of the jpeg sizes in the
 * deque.
 */
#include "desktop/registry/preview_cache.h"

#include <deque>
#include <string>
#include <utility>

namespace brisvale::desktop {

BrowseResult<PreviewLookup> find_cached_preview(FolderRegistry& registry, PreviewJob job, PreviewSize size) {
  auto folder = registry.folders.find(job.folder_id);
  if (folder == registry.folders.end()) return std::unexpected(BrowseError::FolderUnavailable);
  std::string key = preview_cache_key(job, size);
  std::deque<CachedPreview>& cache = folder->second.preview_cache;
  for (auto entry = cache.begin(); entry != cache.end(); ++entry) {
    if (entry->key != key) continue;
    // Moved out before the erase, which destroys the entry. The same jpeg goes back in, so the
    // byte total needs no change.
    CachedPreview found = std::move(*entry);
    cache.erase(entry);
    cache.push_back(std::move(found));
    const CachedPreview& newest = cache.back();
    return PreviewHit{RenderedPreview{newest.jpeg, newest.width, newest.height}};
  }
  return PreviewMiss{PreviewRequest{std::move(job.folder_id), std::move(key), std::move(job.source), size}};
}

void store_cached_preview(FolderRegistry& registry, std::string_view folder_id, std::string_view cache_key,
                          const RenderedPreview& preview) {
  auto folder = registry.folders.find(folder_id);
  if (folder == registry.folders.end()) return;
  OpenFolder& open = folder->second;
  for (const CachedPreview& entry : open.preview_cache) {
    if (entry.key == cache_key) return;
  }
  const uint64_t n = preview.jpeg.size();
  // The empty test ends the loop for a preview that exceeds the byte bound by itself.
  while (!open.preview_cache.empty() &&
         (open.preview_cache_bytes + n > kMaxCachedPreviewBytes || open.preview_cache.size() >= kMaxCachedPreviews)) {
    open.preview_cache_bytes -= open.preview_cache.front().jpeg.size();
    open.preview_cache.pop_front();
  }
  open.preview_cache.push_back(CachedPreview{std::string(cache_key), preview.jpeg, preview.width, preview.height});
  open.preview_cache_bytes += n;
}

}  // namespace brisvale::desktop
