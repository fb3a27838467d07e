// Where the desktop's shared thumbnail cache (the freedesktop.org layout) keeps the thumbnail of a
// file. Only paths are computed here; nothing is read, created or written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisvale::platform {

// "file://" followed by the absolute path, percent-encoded (upper-case hex) except for letters,
// digits and the characters -._~!$&'()*+,;=:@/.
std::string file_uri_from_path(const std::filesystem::path& absolute);

// $XDG_CACHE_HOME/thumbnails when XDG_CACHE_HOME is absolute, else $HOME/.cache/thumbnails; none
// without either.
std::optional<std::filesystem::path> thumbnail_cache_root();

// The cache files that may hold a thumbnail of `uri`, best first for an image of `size_px` square:
// the size folders at least that large from the smallest up, then the smaller ones from the
// largest down. Each is "<root>/<folder>/<md5 of uri in lower-case hex>.png".
std::vector<std::filesystem::path> thumbnail_candidates(const std::filesystem::path& root,
                                                        const std::string& uri, uint32_t size_px);

}  // namespace brisvale::platform
