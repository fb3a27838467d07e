/*
 * Turns a path into a file URI, hashes a URI with MD5 and joins the hash with size folders below a
 * root to list where a thumbnail may lie. The URI text is the hash input, so one byte escaped
 * differently leads to other file names. Failure shows as a missing root or an empty list.
 */
#include "platform/thumbnail_cache.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/bytes.h"
#include "platform/utf8.h"

namespace brisvale::platform {

namespace {

struct SizeFolder {
  std::string_view name;
  uint32_t pixels;
};

// Must stay sorted by rising pixel size: thumbnail_candidates walks it forwards and then backwards
// to get its order.
constexpr std::array<SizeFolder, 4> kSizeFolders = {{
    {"normal", 128},
    {"large", 256},
    {"x-large", 512},
    {"xx-large", 1024},
}};

bool kept_in_uri(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> md5_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  // An MD5 digest fills 16 bytes of the larger buffer, so only that part becomes the 32 hex
  // digits.
  return hex_lower({digest.data(), length});
}

}  // namespace

std::string file_uri_from_path(const std::filesystem::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The unsigned type keeps bytes above 0x7F positive, so both table indexes stay within 0 to 15:
  // 0xC3 gives "%C3".
  for (unsigned char c : absolute.string()) {
    if (kept_in_uri(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

std::optional<std::filesystem::path> thumbnail_cache_root() {
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  if (cache_home && cache_home[0] == '/') return std::filesystem::path(cache_home) / "thumbnails";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".cache" / "thumbnails";
  return std::nullopt;
}

std::vector<std::filesystem::path> thumbnail_candidates(const std::filesystem::path& root,
                                                        const std::string& uri, uint32_t size_px) {
  std::vector<std::filesystem::path> candidates;
  const std::optional<std::string> name = md5_hex(uri);
  if (!name) return candidates;
  const std::string file = *name + ".png";
  for (const SizeFolder& folder : kSizeFolders) {
    if (folder.pixels >= size_px) candidates.push_back(root / folder.name / file);
  }
  // For a size_px of 200 the loop above gives large, x-large and xx-large, and this one adds
  // normal.
  for (auto it = kSizeFolders.rbegin(); it != kSizeFolders.rend(); ++it) {
    if (it->pixels < size_px) candidates.push_back(root / it->name / file);
  }
  return candidates;
}

}  // namespace brisvale::platform
