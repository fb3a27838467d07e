/*
 * Opens the video first and reads its duration from that same descriptor, then derives revision,
 * path and session key; the first step to fail decides the error returned.
 */
#include "desktop/playback/prepare_playback.h"

#include "desktop/browser/file_revision.h"
#include "desktop/hash/blake3_hasher.h"
#include "desktop/media/mp4_info.h"
#include "desktop/preview/item_facts.h"
#include "platform/bytes.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

std::string playback_session_key(std::string_view folder_id, std::string_view image_id,
                                 std::string_view version_tag) {
  std::string text;
  text.reserve(folder_id.size() + image_id.size() + version_tag.size() + 2);
  // The newlines keep the parts apart: without them "ab" with "c" would hash like "a" with "bc".
  text.append(folder_id).append("\n").append(image_id).append("\n").append(version_tag);
  const Blake3Hash digest = blake3_hash(text);
  // Sixteen bytes print as 32 digits, a length is_session_key accepts.
  return platform::hex_lower({digest.data(), 16});
}

BrowseResult<PlaybackTarget> prepare_playback(const ItemRef& item) {
  const AuthorizedFolder folder = authorized_folder_of(item);
  platform::UniqueFd file = BRISVALE_TRY(open_video_file(folder, item.relative_path));
  // A missing duration becomes 0, so it is refused together with a real 0 and the target never
  // carries one.
  const uint64_t duration_ms = read_mp4_info(file.get()).duration_ms.value_or(0);
  if (duration_ms == 0) return std::unexpected(BrowseError::FolderUnavailable);
  const std::string version = BRISVALE_TRY(file_revision(folder, item.relative_path));
  auto path = resolve_in_folder(folder, item.relative_path, AllowEmpty::No);
  if (!path) return std::unexpected(BrowseError::Unreadable);
  return PlaybackTarget{std::move(*path), platform::share_fd(std::move(file)), duration_ms,
                        playback_session_key(item.folder_id, item.image_id, version)};
}

}  // namespace brisvale::desktop
