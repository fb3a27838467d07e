/*
 * Decides from a file name's extension whether it is a photo, a video or neither. media_file_kind
 * makes the full test, and is_media_file_name only asks whether that found a kind. The video path
 * test goes through path_extension instead and accepts names starting with "._", so the two routes
 * can disagree on such names.
 */
#include "desktop/browser/media_kind.h"

#include <array>

#include "platform/path_parts.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

// Entries in these lists must be lower case, because only the name's side is folded when they are
// compared.
constexpr std::array<std::string_view, 4> kPhotoExtensions = {"jpg", "jpeg", "png", "webp"};
constexpr std::array<std::string_view, 8> kVideoExtensions = {"mp4", "mov", "m4v", "avi",
                                                              "mkv", "wmv", "3gp", "webm"};
// Each of these is in the video list too, so an MP4 family name is also a video name.
constexpr std::array<std::string_view, 3> kMp4Extensions = {"mp4", "mov", "m4v"};

// `lower` must already be lower case: "JPG" matches "jpg", but an upper-case letter in `lower`
// could never match. Bytes outside A-Z are compared as they are.
bool equals_folding_ascii(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The size is a template parameter so that lists of different lengths share one search.
template <size_t N>
bool in_list(std::string_view extension, const std::array<std::string_view, N>& list) {
  for (std::string_view candidate : list) {
    if (equals_folding_ascii(extension, candidate)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
  const std::optional<std::string_view> name = platform::last_path_part(path);
  if (!name) return std::nullopt;
  const std::optional<std::string_view> extension = platform::name_extension(*name);
  if (!extension || !platform::is_valid_utf8(*extension)) return std::nullopt;
  return extension;
}

bool is_video_extension(std::string_view extension) { return in_list(extension, kVideoExtensions); }

bool is_mp4_extension(std::string_view extension) { return in_list(extension, kMp4Extensions); }

bool is_media_file_name(std::string_view name) { return media_file_kind(name).has_value(); }

std::optional<MediaKind> media_file_kind(std::string_view name) {
  const std::optional<std::string_view> last = platform::last_path_part(name);
  // The test is on the final component, so "dir/._clip.mp4" is refused while "a._b.jpg" passes.
  if (!last || last->starts_with("._")) return std::nullopt;
  const std::optional<std::string_view> extension = platform::name_extension(*last);
  if (!extension || !platform::is_valid_utf8(*extension)) return std::nullopt;
  // No extension is in both lists, so the order of these two tests does not affect the result.
  if (in_list(*extension, kPhotoExtensions)) return MediaKind::Photo;
  if (in_list(*extension, kVideoExtensions)) return MediaKind::Video;
  return std::nullopt;
}

bool is_video_path(std::string_view path) {
  std::optional<std::string_view> extension = path_extension(path);
  return extension && is_video_extension(*extension);
}

// Anything that is not a video comes out as Photo, even "notes.txt", so the name must have been
// accepted as media beforehand.
MediaKind media_kind_of(std::string_view name) {
  return is_video_path(name) ? MediaKind::Video : MediaKind::Photo;
}

}  // namespace brisvale::desktop
