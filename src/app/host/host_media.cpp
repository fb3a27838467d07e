// The host's previews, operation previews, media files and HLS playback.
#include <utility>

#include "app/apply/run/apply_engine.h"
#include "app/host/host_errors.h"
#include "app/host/media_file.h"
#include "app/host/workspace_host.h"
#include "app/views/previews.h"
#include "app/workspace/open_folders.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/playback/hls_playlist.h"
#include "desktop/playback/prepare_playback.h"
#include "desktop/playback/serve_segment.h"
#include "desktop/preview/item_facts.h"
#include "desktop/preview/listed_photo.h"
#include "desktop/preview/preview_size.h"
#include "desktop/registry/registry.h"
#include "platform/dir_fs.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using pairing::HostError;

desktop::PreviewSize preview_size_of(pairing::PreviewResolution resolution) {
  switch (resolution) {
    case pairing::PreviewResolution::Thumbnail: return desktop::PreviewSize::Thumbnail;
    case pairing::PreviewResolution::Detail: return desktop::PreviewSize::Detail;
    case pairing::PreviewResolution::Full: return desktop::PreviewSize::Full;
  }
  // A value outside the enumerators falls back on the thumbnail.
  return desktop::PreviewSize::Thumbnail;
}

pairing::HostPreview host_preview_of(desktop::RenderedPreview preview, std::string revision) {
  return pairing::HostPreview{std::move(preview.jpeg), std::move(revision), preview.width, preview.height,
                              pairing::PreviewFormat::Jpeg};
}

// Finds an item under the browser lock and lets go of the lock on return, so that opening the file
// or preparing its playback runs without it.
std::expected<desktop::ItemRef, HostError> resolve_item(DesktopWorkspace& workspace, std::string_view folder_id,
                                                        std::string_view image_id) {
  auto browser = workspace.browser.lock();
  if (!browser) return std::unexpected(HostError::Unavailable);
  return BRISVALE_TRY_MAP(desktop::find_item(**browser, folder_id, image_id), host_error_from_browse);
}

// The reviewed content an outcome names: the hash field that ends its "before" fingerprint.
std::string_view reviewed_hash(std::string_view fingerprint) {
  // "a;b;c" gives "c"; a text without a semicolon is taken whole. The result is a view into the
  // argument, which must outlive it.
  const size_t last = fingerprint.rfind(';');
  return last == std::string_view::npos ? fingerprint : fingerprint.substr(last + 1);
}

// The thumbnail of the file when its bytes are exactly the reviewed ones.
std::optional<pairing::HostPreview> matching_thumbnail(const desktop::AuthorizedFolder& folder,
                                                       const std::filesystem::path& relative,
                                                       std::string_view expected) {
  auto rendered = desktop::preview_listed_photo(folder, relative);
  // A file that cannot be rendered and one whose bytes have changed both give nothing, so the
  // caller goes on to the next place instead of showing another photo.
  if (!rendered || rendered->source_hash != expected) return std::nullopt;
  return host_preview_of(std::move(rendered->preview), std::move(rendered->source_hash));
}

// The Trash place of a receipt: the file named by its location's last part, read through the
// canonical folder that holds it.
std::optional<pairing::HostPreview> trash_thumbnail(const desktop::TrashReceipt& receipt, std::string_view expected) {
  const std::filesystem::path location(receipt.location);
  const std::filesystem::path parent = location.parent_path();
  const std::filesystem::path name = location.filename();
  // For "/t/files/a.jpg" the folder is "/t/files" and the name "a.jpg". A bare "a.jpg" has no
  // folder and "/t/files/" has no name, so neither can be looked up.
  if (parent.empty() || name.empty()) return std::nullopt;
  auto trash_folder = desktop::open_authorized_folder(parent);
  if (!trash_folder) return std::nullopt;
  return matching_thumbnail(*trash_folder, name, expected);
}

// Shared by the playlist and the segments, so that both work from a target prepared in the same
// way.
std::expected<desktop::PlaybackTarget, HostError> video_playback_source(DesktopWorkspace& workspace,
                                                                        std::string_view folder_id,
                                                                        std::string_view image_id) {
  const desktop::ItemRef item = BRISVALE_TRY(resolve_item(workspace, folder_id, image_id));
  return BRISVALE_TRY_MAP(desktop::prepare_playback(item), host_error_from_browse);
}

}  // namespace

std::expected<pairing::HostPreview, HostError> WorkspaceHost::load_preview(std::string_view folder_id,
                                                                           std::string_view image_id,
                                                                           pairing::PreviewResolution resolution) {
  auto fetched = BRISVALE_TRY_MAP(fetch_preview(*workspace_, folder_id, image_id, preview_size_of(resolution)),
                                  host_error_from_browse);
  return host_preview_of(std::move(fetched.preview), std::move(fetched.revision));
}

// Shows the photo an applied operation was about, wherever it is now. The journal entry gives the
// places and the reviewed hash; the places are tried in turn, and only bytes with that hash are
// shown. A folder that is not open, an operation that is unknown or not applied, and a photo found
// in none of the places are NotFound; Unavailable is kept for a journal that cannot be read.
std::expected<pairing::HostPreview, HostError> WorkspaceHost::load_operation_preview(std::string_view folder_id,
                                                                                     std::string_view operation_id) {
  const auto folder = find_open_folder(*workspace_, folder_id);
  if (!folder) return std::unexpected(HostError::NotFound);
  // Declared outside the block so that the journal lock ends with the block: the rendering below
  // must not hold up other users of the journal.
  std::optional<desktop::JournalEntry> entry;
  {
    auto journal = workspace_->journal.lock();
    if (!journal) return std::unexpected(HostError::Unavailable);
    auto loaded = desktop::load_operation(**journal, journal_id_of(folder_id, operation_id));
    if (!loaded) return std::unexpected(HostError::Unavailable);
    entry = std::move(*loaded);
  }
  if (!entry || entry->state != desktop::OperationState::Applied) return std::unexpected(HostError::NotFound);
  const auto outcome = desktop::parse_outcome(entry->outcome.value_or(""));
  if (!outcome) return std::unexpected(HostError::NotFound);
  // A view into `outcome`, which has to stay alive and unchanged until the last place is tried.
  const std::string_view expected = reviewed_hash(outcome->before);

  // Where the change can have left the photo: in a Trash, in the subfolder it was moved into,
  // or back where it was (after an undo).
  if (outcome->trash) {
    if (auto preview = trash_thumbnail(*outcome->trash, expected)) return std::move(*preview);
  }
  if (outcome->after_path) {
    if (auto preview = matching_thumbnail(*folder, *outcome->after_path, expected)) return std::move(*preview);
  }
  // Say a photo was moved from "a.jpg" to "Keep/a.jpg" and has since gone from there. If another
  // photo is now called "a.jpg", its hash differs and the answer is NotFound, not the wrong
  // picture.
  if (auto preview = matching_thumbnail(*folder, outcome->before_path, expected)) return std::move(*preview);
  return std::unexpected(HostError::NotFound);
}

std::expected<pairing::OpenedMedia, HostError> WorkspaceHost::open_media(std::string_view folder_id,
                                                                         std::string_view image_id) {
  const desktop::ItemRef item = BRISVALE_TRY(resolve_item(*workspace_, folder_id, image_id));
  platform::UniqueFd fd = BRISVALE_TRY_MAP(desktop::open_video_file(item), host_error_from_browse);
  // The size is read from the open descriptor and not from the path, so it belongs to the file
  // that will be read even if the name passes to another file meanwhile.
  const auto stat = platform::stat_fd(fd.get());
  if (!stat) return std::unexpected(HostError::Unavailable);
  const auto extension = desktop::item_extension(item);
  // The descriptor's ownership passes to the media object here; on the early return above it
  // closes with `fd`. A missing extension is handed on as none, which leaves the choice of type to
  // `media_content_type`.
  return pairing::OpenedMedia{std::make_unique<OpenedMediaFile>(std::move(fd), stat->size),
                              media_content_type(extension ? std::optional<std::string_view>(*extension)
                                                           : std::nullopt)};
}

std::expected<std::string, HostError> WorkspaceHost::load_hls_playlist(std::string_view folder_id,
                                                                       std::string_view image_id) {
  // Without playback or its ffmpeg there is no playlist, whatever the item, so this is checked
  // before the item is looked up.
  if (!workspace_->playback || !workspace_->playback->ffmpeg) return std::unexpected(HostError::Unavailable);
  const desktop::PlaybackTarget target = BRISVALE_TRY(video_playback_source(*workspace_, folder_id, image_id));
  // Only the duration goes into the playlist; the segments themselves are served when
  // `load_hls_segment` is asked for them.
  return desktop::hls_playlist(target.duration_ms);
}

std::expected<std::vector<uint8_t>, HostError> WorkspaceHost::load_hls_segment(std::string_view folder_id,
                                                                               std::string_view image_id,
                                                                               uint32_t segment) {
  // Each segment request prepares its own target, so it depends on no earlier playlist request.
  const desktop::PlaybackTarget target = BRISVALE_TRY(video_playback_source(*workspace_, folder_id, image_id));
  if (!workspace_->playback) return std::unexpected(HostError::Unavailable);
  // `target` holds the video whose raw handle is passed, so it must live until the segment is
  // served. The index is not checked here: one out of range comes back as a playback error and
  // becomes NotFound.
  return BRISVALE_TRY_MAP(desktop::serve_hls_segment(*workspace_->playback, target.session_key, target.video->get(),
                                                     target.duration_ms, segment),
                          host_error_from_playback);
}

}  // namespace brisvale::app
