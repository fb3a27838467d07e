// The preview service: photos go straight to the renderer; videos go through the poster cache,
// which lets one thread at a time make a given poster and remembers the posters that failed.
#include <algorithm>
#include <optional>

#include "desktop/browser/file_revision.h"
#include "desktop/preview/preview_job.h"
#include "platform/try.h"

namespace brisvale::desktop {
namespace {

BrowseResult<std::filesystem::path> resolve_video(const PosterSource& source) {
  FsResult<std::filesystem::path> path = resolve_in_folder(source.folder, source.relative_path, AllowEmpty::No);
  if (!path) return std::unexpected(BrowseError::Unreadable);
  return std::move(*path);
}

// The video opened beneath its folder (links refused); the renderer reads this descriptor.
BrowseResult<platform::UniqueFd> open_video(const PosterSource& source) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(source.folder, source.relative_path);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  return std::move(*file);
}

// Waits until no other thread makes this poster and claims it; PosterUnavailable when it failed
// before (or while waiting), FolderUnavailable when the lock is poisoned.
BrowseResult<void> claim_poster(PosterCache& posters, const PosterKey& key) {
  for (;;) {
    uint32_t seen = 0;
    {
      auto guard = posters.state.lock();
      if (!guard) return std::unexpected(BrowseError::FolderUnavailable);
      PosterState& state = **guard;
      if (std::find(state.failures.begin(), state.failures.end(), key) != state.failures.end()) {
        return std::unexpected(BrowseError::PosterUnavailable);
      }
      if (!state.rendering.contains(key)) {
        state.rendering.insert(key);
        return {};
      }
      // The counter is read before the lock is let go, so a render that finishes in between
      // still changes it and the wait returns at once.
      seen = posters.wake.load();
    }
    posters.wake.wait(seen);
  }
}

void finish_poster(PosterCache& posters, const PosterKey& key, bool failed) {
  if (auto guard = posters.state.lock()) {
    PosterState& state = **guard;
    state.rendering.erase(key);
    if (failed) {
      std::erase_if(state.failures, [&](const PosterKey& old) {
        return old.folder_id == key.folder_id && old.image_id == key.image_id;
      });
      if (state.failures.size() >= kMaxPosterFailures) state.failures.pop_front();
      state.failures.push_back(key);
    }
  }
  posters.wake.fetch_add(1);
  posters.wake.notify_all();
}

// A renderer that throws counts as one that made no poster, so the claim is always released
// and the waiters are always woken.
std::optional<PosterBytes> run_renderer(PosterCache& posters, const std::filesystem::path& video, int video_fd,
                                        uint32_t pixels) {
  try {
    return posters.render(video, video_fd, pixels);
  } catch (...) {
    return std::nullopt;
  }
}

BrowseResult<RenderedPreview> video_preview(const PosterSource& source, PreviewSize size) {
  const std::filesystem::path video = BRISVALE_TRY(resolve_video(source));
  const platform::UniqueFd video_file = BRISVALE_TRY(open_video(source));
  const std::string tag = BRISVALE_TRY(file_revision(source.folder, source.relative_path));
  PosterCache& posters = *source.posters;
  const PosterKey key{source.folder_id, source.image_id, tag};
  BRISVALE_TRY(claim_poster(posters, key));

  std::optional<PosterBytes> poster = run_renderer(posters, video, video_file.get(), preview_size_pixels(size));
  finish_poster(posters, key, !poster.has_value());
  if (!poster) return std::unexpected(BrowseError::PosterUnavailable);

  const std::filesystem::path again = BRISVALE_TRY(resolve_video(source));
  if (again != video) return std::unexpected(BrowseError::Unreadable);
  const std::string tag_again = BRISVALE_TRY(file_revision(source.folder, source.relative_path));
  if (tag_again != tag) return std::unexpected(BrowseError::Unreadable);

  BrowseResult<RenderedPreview> preview = render_preview(*poster, size);
  if (!preview && preview.error() == BrowseError::Unsupported) return std::unexpected(BrowseError::PosterUnavailable);
  return preview;
}

}  // namespace

BrowseResult<RenderedPreview> preview_service(PreviewRequest request) {
  if (const auto* bytes = std::get_if<platform::ReusableBuffer>(&request.source)) {
    return render_preview(*bytes, request.size);
  }
  return video_preview(std::get<PosterSource>(request.source), request.size);
}

}  // namespace brisvale::desktop
