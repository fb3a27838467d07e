// Serving the embedded asset set: finding an entry by its request path, decompressing it, its
// content type, and the page's content security policy.
//
// The page (/index.html) is served with the policy twice, as a response header and as a meta tag
// placed first in its head, and the host may add markup of its own right after that tag (the
// test host's script that marks the page for its transport). Every other entry is served as it
// was built.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/assets/embedded_asset.h"

namespace brisvale::app {

enum class AssetError : uint8_t {
  NotFound,  // no entry under that path
  Damaged,   // the entry's bytes do not decompress to its recorded size
};

std::string display_asset_error(AssetError error);

struct ServedAsset {
  std::string content_type;
  std::string body;
  // Set for the page only: the value of its Content-Security-Policy header.
  std::optional<std::string> content_security_policy;
};

struct PageServing {
  std::string origin;       // the origin the page is served from, without a trailing "/"
  std::string extra_head;   // markup placed right after the policy's meta tag
};

// The content type of a file by its extension; unknown ones are "application/octet-stream".
std::string_view content_type_for_path(std::string_view path);

// The entry whose key is `key` exactly, or null.
const EmbeddedAsset* find_asset(AssetSet assets, std::string_view key);

std::expected<std::string, AssetError> decompress_asset(const EmbeddedAsset& asset);

// The asset for a request path: the query and fragment are dropped, "/" means "/index.html".
std::expected<ServedAsset, AssetError> serve_asset(AssetSet assets, std::string_view request_path,
                                                   const PageServing& page);

// The page's text with the policy's meta tag (and `page.extra_head`) inserted at the start of its
// head; a page without a head gets them at its very start.
std::string prepare_page(std::string_view html, const PageServing& page);

}  // namespace brisvale::app
