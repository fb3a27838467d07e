/*
 * Turns a folder id and an image id into a preview by finding the item, preparing a job from it
 * and asking the cache. The lookup consumes the job and yields either a hit, which ends the call,
 * or a miss carrying the request to render. A failure before the store returns its error at once.
 * The window's call takes the same path and drops the revision.
 */
#include "app/views/previews.h"

#include <utility>
#include <variant>

#include "desktop/preview/preview_job.h"
#include "desktop/registry/preview_cache.h"
#include "platform/try.h"

namespace brisvale::app {

desktop::BrowseResult<FetchedPreview> fetch_preview(DesktopWorkspace& workspace, std::string_view folder_id,
                                                    std::string_view image_id, desktop::PreviewSize size) {
  using desktop::BrowseError;
  desktop::ItemRef item;
  {
    auto browser = workspace.browser.lock();
    if (!browser) return std::unexpected(BrowseError::FolderUnavailable);
    item = BRISVALE_TRY(desktop::find_item(**browser, folder_id, image_id));
  }
  desktop::PreviewJob job = BRISVALE_TRY(desktop::prepare_preview_job(item));
  // Copied now because the lookup below takes the job by move.
  std::string revision = job.content_key;

  desktop::PreviewLookup lookup;
  {
    auto browser = workspace.browser.lock();
    if (!browser) return std::unexpected(BrowseError::FolderUnavailable);
    lookup = BRISVALE_TRY(desktop::find_cached_preview(**browser, std::move(job), size));
  }
  if (auto* hit = std::get_if<desktop::PreviewHit>(&lookup)) return FetchedPreview{std::move(hit->preview), std::move(revision)};

  desktop::PreviewRequest request = std::move(std::get<desktop::PreviewMiss>(lookup).request);
  // The folder and key are copied before the request is moved into rendering; the store afterwards
  // needs both.
  const std::string folder = request.folder_id;
  const std::string cache_key = request.cache_key;
  desktop::RenderedPreview preview = BRISVALE_TRY(desktop::preview_service(std::move(request)));
  // A poisoned mutex here skips only the store, and the rendered preview is still returned.
  if (auto browser = workspace.browser.lock()) desktop::store_cached_preview(**browser, folder, cache_key, preview);
  return FetchedPreview{std::move(preview), std::move(revision)};
}

desktop::BrowseResult<desktop::RenderedPreview> preview_image(DesktopWorkspace& workspace, std::string_view folder_id,
                                                              std::string_view image_id, PreviewDetail detail) {
  const auto size = detail == PreviewDetail::Full ? desktop::PreviewSize::Full : desktop::PreviewSize::Thumbnail;
  auto fetched = BRISVALE_TRY(fetch_preview(workspace, folder_id, image_id, size));
  return std::move(fetched.preview);
}

}  // namespace brisvale::app
