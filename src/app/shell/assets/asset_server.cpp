/*
 * Turns a request path into a response body with its content type. serve_asset drives the rest: it
 * normalises the path, finds the entry by binary search, decompresses it into a fresh string, and
 * for the page alone rewrites that string and sets the policy header. The embedded set is only
 * read and no state is kept between calls, so each request decompresses its entry anew.
 */
#include "app/shell/assets/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/shell/app_config.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

constexpr std::string_view kPageKey = "/index.html";

struct ExtensionType {
  std::string_view extension;
  std::string_view content_type;
};

// Each extension keeps its dot, so no entry is a suffix of another and the order does not matter:
// "x.mjs" does not end with ".js".
constexpr std::array kContentTypes{
    ExtensionType{".html", "text/html"},
    ExtensionType{".js", "text/javascript"},
    ExtensionType{".mjs", "text/javascript"},
    ExtensionType{".css", "text/css"},
    ExtensionType{".json", "application/json"},
    ExtensionType{".webmanifest", "application/manifest+json"},
    ExtensionType{".map", "application/json"},
    ExtensionType{".png", "image/png"},
    ExtensionType{".jpg", "image/jpeg"},
    ExtensionType{".jpeg", "image/jpeg"},
    ExtensionType{".webp", "image/webp"},
    ExtensionType{".svg", "image/svg+xml"},
    ExtensionType{".ico", "image/x-icon"},
    ExtensionType{".woff", "font/woff"},
    ExtensionType{".woff2", "font/woff2"},
    ExtensionType{".ttf", "font/ttf"},
    ExtensionType{".txt", "text/plain"},
    ExtensionType{".wasm", "application/wasm"},
};

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      // Folds ASCII letters only ('A' is 65, 65 + 32 = 97 is 'a') and leaves other
                      // bytes alone, so the result does not depend on the locale.
                      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                      return lower(a) == lower(b);
                    });
}

size_t find_ignoring_case(std::string_view text, std::string_view needle) {
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
  return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}

}  // namespace

std::string display_asset_error(AssetError error) {
  switch (error) {
    case AssetError::NotFound:
      return "asset not found";
    case AssetError::Damaged:
      return "embedded asset is damaged";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of a non-void function.
  return "embedded asset is damaged";
}

std::string_view content_type_for_path(std::string_view path) {
  for (const auto& entry : kContentTypes) {
    if (ends_with_ignoring_case(path, entry.extension)) return entry.content_type;
  }
  return "application/octet-stream";
}

const EmbeddedAsset* find_asset(AssetSet assets, std::string_view key) {
  // Binary search, so the set must be sorted by key in byte order. lower_bound gives the first key
  // not less than the wanted one, which may be a different key or the end, hence the check that
  // follows.
  auto it = std::lower_bound(assets.begin(), assets.end(), key,
                             [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  if (it == assets.end() || it->key != key) return nullptr;
  return &*it;
}

std::expected<std::string, AssetError> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Passed in as the room in the buffer and handed back as the number of bytes written. An entry
  // that is too long for the buffer fails to decode; one that is too short succeeds, and only the
  // size comparison catches it.
  size_t decoded = asset.size;
  auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected(AssetError::Damaged);
  }
  return out;
}

std::string prepare_page(std::string_view html, const PageServing& page) {
  std::string insert = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  insert += content_security_policy(page.origin);
  insert += "\">";
  insert += page.extra_head;

  // After the opening tag of the head element ("<head" then ">" or white space, not "<header").
  size_t at = 0;
  // Steps through the "<head" matches until one is the whole tag name. In
  // "<header></header><head>x" the match at 0 is followed by 'e', so the search resumes at 5,
  // finds 17, and the insertion point becomes 23, just past the '>'.
  for (size_t from = 0;;) {
    size_t head = find_ignoring_case(html.substr(from), "<head");
    if (head == std::string_view::npos) break;
    head += from;
    // 5 is the length of "<head". It can equal the size of the text when the match ends it, so the
    // bound is tested before the character is read.
    size_t next = head + 5;
    if (next < html.size() && (html[next] == '>' || html[next] == ' ' || html[next] == '\t' || html[next] == '\n' ||
                               html[next] == '\r')) {
      size_t close = html.find('>', next);
      // A head tag that is not closed leaves the insertion point at 0, as if there were no head.
      if (close != std::string_view::npos) at = close + 1;
      break;
    }
    from = next;
  }
  std::string out;
  out.reserve(html.size() + insert.size());
  out.append(html.substr(0, at));
  out.append(insert);
  out.append(html.substr(at));
  return out;
}

std::expected<ServedAsset, AssetError> serve_asset(AssetSet assets, std::string_view request_path,
                                                   const PageServing& page) {
  // With neither '?' nor '#', find_first_of gives npos and substr keeps the whole path. "/?v=2"
  // becomes "/" and so the page.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = kPageKey;
  const EmbeddedAsset* asset = find_asset(assets, path);
  if (asset == nullptr) return std::unexpected(AssetError::NotFound);
  std::string body = BRISVALE_TRY(decompress_asset(*asset));
  ServedAsset served{std::string(content_type_for_path(path)), std::move(body), std::nullopt};
  if (path == kPageKey) {
    // Header and meta tag are built from the same origin, so the two policies agree.
    served.body = prepare_page(served.body, page);
    served.content_security_policy = content_security_policy(page.origin);
  }
  return served;
}

}  // namespace brisvale::app
