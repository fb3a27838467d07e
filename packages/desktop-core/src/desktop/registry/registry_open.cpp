#include "desktop/registry/registry.h"

#include <string>

#include "desktop/browser/media_kind.h"
#include "platform/path_parts.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

std::string display_name_of(const std::filesystem::path& given) {
  const std::string& text = given.native();
  std::optional<std::string_view> last = platform::last_path_part(text);
  return platform::utf8_lossy(last ? *last : std::string_view(text));
}

}  // namespace

BrowseResult<PreparedFolder> prepare_open_folder(FolderRegistry& registry, const std::filesystem::path& path) {
  FsResult<AuthorizedFolder> opened = open_authorized_folder(path);
  if (!opened) return std::unexpected(BrowseError::Unreadable);
  std::string id = folder_media_id(registry.id_key, opened->path.native());
  const auto existing = registry.folders.find(id);
  if (existing != registry.folders.end() && check_folder_in_place(existing->second.granted)) {
    return PreparedFolder(AlreadyOpen{existing->second.listing});
  }
  // A folder that is open but no longer in place (its drive went away and came back) is opened
  // again from its path and scanned; it keeps its id, and with it its decisions.
  if (existing == registry.folders.end() && registry.folders.size() >= kMaxOpenFolders) {
    return std::unexpected(BrowseError::TooManyFolders);
  }
  ScanSeed seed;
  seed.folder.granted = std::move(*opened);
  seed.folder.listing.id = std::move(id);
  seed.folder.listing.name = display_name_of(path);
  seed.id_key = registry.id_key;
  return PreparedFolder(std::move(seed));
}

}  // namespace brisvale::desktop
