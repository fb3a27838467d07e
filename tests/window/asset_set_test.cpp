// The program's embedded asset set (the built ui/dist): every entry the page and the desktop
// need, served with its type; pictures of their named sizes; the icon file of three PNG images;
// the manifest with its keys in order; the page's head linking them.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_config.h"
#include "app/shell/assets/asset_server.h"
#include "platform/temp_dir.h"

namespace brisvale::app {
namespace {

const PageServing kWindowPage{std::string(kAppOrigin), ""};

// PNG stores its numbers with the highest byte first: 00 00 02 00 gives 512. The cast keeps a byte
// of 0x80 or more from being sign-extended over the others. Nothing is checked against the size,
// so the caller must make sure that four bytes follow.
uint32_t big_endian_32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The icon directory stores its numbers with the lowest byte first, so the loop runs from the last
// byte down: 00 01 gives 1, then 1 * 256 + 0 = 256. The caller checks the bounds, and a count
// above 4 would not fit the result.
unsigned little_endian(std::string_view bytes, size_t at, size_t count) {
  unsigned value = 0;
  for (size_t i = count; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct PngHeader {
  uint32_t width;
  uint32_t height;
  int colour_type;
};

// The size and colour type from a PNG stream's header chunk, or none when it is no PNG.
std::optional<PngHeader> png_header(std::string_view bytes) {
  // 26 bytes reach just past the colour type: 8 of signature, 4 of chunk length, 4 of chunk name,
  // 4 of width, 4 of height, 1 of bit depth and 1 of colour type. The size is tested first because
  // substr throws when it starts past the end.
  if (bytes.size() < 26 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" || bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  return PngHeader{big_endian_32(bytes, 16), big_endian_32(bytes, 20), static_cast<unsigned char>(bytes[25])};
}

// A path that is not served gives an empty string, which png_header takes for no PNG, so a missing
// picture fails its test instead of being dereferenced.
std::string served_body(std::string_view path) {
  auto served = serve_asset(ui_asset_set(), path, kWindowPage);
  return served ? served->body : std::string();
}

// The key of the one entry below /assets/ with this extension (the build names it by its hash).
std::string hashed_entry(std::string_view extension) {
  std::string found;
  for (const auto& asset : ui_asset_set()) {
    // With several matches the last one would win. The count at the end of
    // EveryEntryIsServedWithItsType catches a second script or style sheet.
    if (asset.key.starts_with("/assets/index-") && asset.key.ends_with(extension)) found = std::string(asset.key);
  }
  return found;
}

TEST(AssetSetTest, EveryEntryIsServedWithItsType) {
  const std::string script = hashed_entry(".js");
  const std::string style = hashed_entry(".css");
  // An empty name would otherwise go into the table below as a path.
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  struct Entry {
    std::string path;
    const char* type;
  } entries[] = {
      {"/index.html", "text/html"},
      {script, "text/javascript"},
      {style, "text/css"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/favicon.ico", "image/x-icon"},
      {"/favicon-16.png", "image/png"},
      {"/favicon-32.png", "image/png"},
      {"/favicon-48.png", "image/png"},
      {"/apple-touch-icon.png", "image/png"},
      {"/icon-192.png", "image/png"},
      {"/icon-512.png", "image/png"},
      {"/maskable-192.png", "image/png"},
      {"/maskable-512.png", "image/png"},
      {"/logo-symbol.png", "image/png"},
  };
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.path);
    auto served = serve_asset(ui_asset_set(), entry.path, kWindowPage);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, entry.type);
    EXPECT_FALSE(served->body.empty());
  }
  // Every path of the table was found above, so equal counts mean that the set holds nothing else.
  // A new asset needs a row here.
  EXPECT_EQ(ui_asset_set().size(), std::size(entries)) << "an entry that the page does not name";
}

TEST(AssetSetTest, PicturesHaveTheirNamedSizes) {
  struct Picture {
    const char* path;
    // Width and height in pixels. Two names do not tell it: the apple-touch-icon is 180 and the
    // logo symbol 192.
    uint32_t size;
  } pictures[] = {
      {"/favicon-16.png", 16},  {"/favicon-32.png", 32},   {"/favicon-48.png", 48},
      {"/apple-touch-icon.png", 180}, {"/icon-192.png", 192}, {"/icon-512.png", 512},
      {"/maskable-192.png", 192}, {"/maskable-512.png", 512}, {"/logo-symbol.png", 192},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.path);
    auto header = png_header(served_body(picture.path));
    ASSERT_TRUE(header) << "not a PNG";
    EXPECT_EQ(header->width, picture.size);
    EXPECT_EQ(header->height, picture.size);
  }
  // The empty-state picture is drawn over the page's own background.
  EXPECT_EQ(png_header(served_body("/logo-symbol.png"))->colour_type, 6) << "no alpha channel";
}

// An icon file: a 6-byte header (reserved 0, type 1, count), then one 16-byte directory entry per
// image (width, height, colours, reserved, planes, bits, size, offset).
TEST(AssetSetTest, FaviconHoldsPngImagesOf16And32And48Pixels) {
  const std::string ico = served_body("/favicon.ico");
  // little_endian does not check bounds, so the header has to be there before it is read. The same
  // goes for the directory of 3 * 16 bytes below, which ends at byte 54.
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian(ico, 0, 2), 0u);
  EXPECT_EQ(little_endian(ico, 2, 2), 1u);
  ASSERT_EQ(little_endian(ico, 4, 2), 3u);
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  const uint32_t sizes[] = {16, 32, 48};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(sizes[i]);
    // The entries start at bytes 6, 22 and 38.
    const size_t entry = 6 + 16 * i;
    // Width and height take one byte each in the directory, enough for these sizes. The picture's
    // own header is compared as well below, since the two could disagree.
    EXPECT_EQ(little_endian(ico, entry, 1), sizes[i]);
    EXPECT_EQ(little_endian(ico, entry + 1, 1), sizes[i]);
    const unsigned length = little_endian(ico, entry + 8, 4);
    const unsigned offset = little_endian(ico, entry + 12, 4);
    // The sum is made in size_t, so a huge offset and length cannot wrap around to a small number
    // and pass. It also keeps the substr below from throwing or cutting the image short.
    ASSERT_LE(static_cast<size_t>(offset) + length, ico.size());
    auto header = png_header(std::string_view(ico).substr(offset, length));
    ASSERT_TRUE(header) << "the image is not a PNG stream";
    EXPECT_EQ(header->width, sizes[i]);
    EXPECT_EQ(header->height, sizes[i]);
  }

  // file(1) reads it the same way.
  auto dir = platform::TempDir::create("brisvale-ico-");
  ASSERT_TRUE(dir);
  const auto path = dir->path() / "favicon.ico";
  // The stream is a temporary, closed at the end of this statement, so the whole icon is on disk
  // before file(1) opens it.
  std::ofstream(path, std::ios::binary) << ico;
  std::string described;
  // With -b the name is left out and the description starts the line. If the command cannot be
  // run, the text stays empty and the expectation below fails.
  if (FILE* file = ::popen(("file -b '" + path.string() + "'").c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) described.append(buffer, n);
    ::pclose(file);
  }
  EXPECT_TRUE(described.starts_with("MS Windows icon resource - 3 icons, 16x16 with PNG image data, 16 x 16"))
      << described;
}

TEST(AssetSetTest, ManifestParsesWithItsKeysInOrder) {
  boost::system::error_code error;
  // With an error code, a malformed manifest becomes a failed assertion with its message instead
  // of an exception.
  boost::json::value manifest = boost::json::parse(served_body("/site.webmanifest"), error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_TRUE(manifest.is_object());
  std::vector<std::string> keys;
  // A Boost.JSON object is iterated in the order in which its members were inserted, so this is
  // the order of the file.
  for (const auto& member : manifest.as_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "short_name", "start_url", "scope", "display", "background_color",
                                            "theme_color", "icons"}));
  // The manifest is serialized again without white space, so the layout of the file does not
  // matter, but each value and the order of the keys do.
  EXPECT_EQ(boost::json::serialize(manifest),
            R"({"name":"Brisvale","short_name":"Brisvale","start_url":"./","scope":"./","display":"standalone",)"
            R"("background_color":"#FCF8F5","theme_color":"#5B4B9E","icons":[)"
            R"({"src":"icon-192.png","sizes":"192x192","type":"image/png","purpose":"any"},)"
            R"({"src":"icon-512.png","sizes":"512x512","type":"image/png","purpose":"any"},)"
            R"({"src":"maskable-192.png","sizes":"192x192","type":"image/png","purpose":"maskable"},)"
            R"({"src":"maskable-512.png","sizes":"512x512","type":"image/png","purpose":"maskable"}]})");
}

TEST(AssetSetTest, PageHeadLinksTheIconsManifestScriptAndStyleSheet) {
  // Takes the page as it is stored, not through serve_asset as the tests above do.
  auto page = find_asset(ui_asset_set(), "/index.html");
  ASSERT_NE(page, nullptr);
  const std::string html = *decompress_asset(*page);
  const std::string expected[] = {
      R"(<html lang="en">)",
      R"(<meta charset="UTF-8" />)",
      R"(<meta name="viewport" content="width=device-width, initial-scale=1.0" />)",
      R"(<link rel="icon" href="/favicon.ico" sizes="any" />)",
      R"(<link rel="icon" type="image/png" sizes="32x32" href="/favicon-32.png" />)",
      R"(<link rel="apple-touch-icon" sizes="180x180" href="/apple-touch-icon.png" />)",
      R"(<link rel="manifest" href="/site.webmanifest" />)",
      R"(<meta name="theme-color" content="#5B4B9E" />)",
      R"(<title>Brisvale</title>)",
      R"(<script type="module" crossorigin src=")" + hashed_entry(".js") + R"("></script>)",
      R"(<link rel="stylesheet" crossorigin href=")" + hashed_entry(".css") + R"(">)",
      R"(<div id="root"></div>)",
  };
  // Each text is searched for by itself, so the order of the elements is not checked, but spacing
  // and attribute order within each must match exactly.
  for (const auto& text : expected) EXPECT_NE(html.find(text), std::string::npos) << text << "\n" << html;
}

}  // namespace
}  // namespace brisvale::app
