// EmbeddedAsset: one file of the web interface as the build compiled it into the executable.
//
// The build tool (tools/embed_assets.cpp) writes one table of these per asset set, sorted by key
// in ascending byte order, each entry holding the file's bytes brotli-compressed. The table is
// reached through the function the generated source defines, for example `ui_asset_set()`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brisvale::app {

struct EmbeddedAsset {
  // The path below the page's origin, beginning with "/" ("/index.html", "/assets/index-x.js").
  std::string_view key;
  std::span<const uint8_t> compressed;
  size_t size = 0;  // the length of the decompressed bytes
};

using AssetSet = std::span<const EmbeddedAsset>;

// The built web interface (ui/dist), defined by the generated source of the program's build.
AssetSet ui_asset_set();

}  // namespace brisvale::app
