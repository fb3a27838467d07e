/*
 * Tests the asset server against a fixture folder that exists both embedded in the binary and on
 * disk, so that embedded entries can be compared with the files they came from. Paths, content
 * types and the policy are checked through serve_asset, while the placing of the policy tag and
 * the refusal of damaged data are checked by calling prepare_page and decompress_asset directly
 * with small inputs made in the test.
 */
#include "app/shell/assets/asset_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/shell/app_config.h"

namespace brisvale::app {

// Declared outside the unnamed namespace below, since a declaration inside it would name a
// different function with internal linkage.
AssetSet fixture_asset_set();  // the embedded copy of assets/testdata/dist

namespace {

// The build names the folder: __FILE__ may be relative when the compiler cache rewrites paths.
const std::filesystem::path kFixtureDir = BRISVALE_ASSET_FIXTURE_DIR;

// Binary mode keeps the bytes as they are on disk. The stream is not checked, so a file that
// cannot be opened reads as an empty string.
std::string read_fixture(const std::string& relative) {
  std::ifstream in(kFixtureDir / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const PageServing kWindowPage{"brisvale://localhost", ""};

// Equal counts, strictly rising keys and a successful lookup of each file together show that the
// set holds exactly the folder's files, with no duplicate and no extra entry.
TEST(AssetServerTest, EveryFileOfTheFolderIsEmbeddedSortedAndRoundTrips) {
  AssetSet assets = fixture_asset_set();
  std::vector<std::string> keys;
  for (const auto& item : std::filesystem::recursive_directory_iterator(kFixtureDir)) {
    if (item.is_regular_file()) keys.push_back("/" + std::filesystem::relative(item.path(), kFixtureDir).generic_string());
  }
  ASSERT_EQ(assets.size(), keys.size());
  // Strictly less, not just ordered: find_asset's binary search relies on the order, and equal
  // neighbours would mean a duplicate key.
  for (size_t i = 1; i < assets.size(); ++i) EXPECT_LT(assets[i - 1].key, assets[i].key);
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const EmbeddedAsset* asset = find_asset(assets, key);
    ASSERT_NE(asset, nullptr);
    // Leaves 16 bytes of slack because compressing a tiny or already compressed file can make it
    // slightly larger.
    EXPECT_LE(asset->compressed.size(), asset->size + 16);
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes);
    // The leading "/" is dropped because joining an absolute path to the folder would replace the
    // folder instead of extending it.
    EXPECT_EQ(*bytes, read_fixture(key.substr(1)));
  }
}

TEST(AssetServerTest, ServesEachEntryWithTheContentTypeOfItsExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/assets/app-Fx1.js", "text/javascript"},
      {"/assets/style-Fx2.css", "text/css"},
      {"/icon-192.png", "image/png"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/blob.bin", "application/octet-stream"},
      {"/index.html", "text/html"},
      {"/", "text/html"},
      {"/icon-192.png?v=2#top", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = serve_asset(fixture_asset_set(), c.path, kWindowPage);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, c.type);
    // The policy header must be there for the page, by either of its paths, and absent for the
    // other entries.
    EXPECT_EQ(served->content_security_policy.has_value(), served->content_type == "text/html");
  }
  // Lookup is exact: a folder, a path without its leading "/", another letter case and a trailing
  // "/" each miss, although extensions are matched without regard to case.
  for (const char* missing : {"/missing.js", "/assets", "assets/app-Fx1.js", "/ASSETS/APP-FX1.JS", "/index.html/"}) {
    auto served = serve_asset(fixture_asset_set(), missing, kWindowPage);
    ASSERT_FALSE(served) << missing;
    EXPECT_EQ(served.error(), AssetError::NotFound);
  }
}

TEST(AssetServerTest, ThePageCarriesThePolicyAsHeaderAndFirstInItsHead) {
  // An origin other than the window's, with extra markup, shows that both the policy and the
  // inserted text follow the PageServing passed in.
  PageServing page{"http://127.0.0.1:4321", "<script src=\"/__brisvale/shell.js\"></script>"};
  auto served = serve_asset(fixture_asset_set(), "/index.html", page);
  ASSERT_TRUE(served);
  const std::string policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src "
      "http://127.0.0.1:4321/__brisvale/invoke/";
  EXPECT_EQ(served->content_security_policy, policy);
  EXPECT_EQ(content_security_policy("http://127.0.0.1:4321"), policy);

  std::string expected = read_fixture("index.html");
  // 6 is the length of "<HEAD>". The fixture writes the tag in capitals, so this also covers the
  // search that ignores case.
  expected.insert(expected.find("<HEAD>") + 6,
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">" + page.extra_head);
  EXPECT_EQ(served->body, expected);
}

// The cases cover a plain head, one with attributes, a "<header>" without a head, a "<header>"
// before the real head, and empty text. Where there is no head, the tag goes at position 0.
TEST(AssetServerTest, PolicyTagGoesIntoTheHeadElementOnly) {
  const PageServing page{"brisvale://localhost", ""};
  const std::string tag =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy(page.origin) + "\">";
  struct Case {
    const char* html;
    std::string expected;
  } cases[] = {
      {"<html><head><title>t</title></head></html>", "<html><head>" + tag + "<title>t</title></head></html>"},
      {"<html><head lang=\"en\">x</head>", "<html><head lang=\"en\">" + tag + "x</head>"},
      {"<body><header>h</header></body>", tag + "<body><header>h</header></body>"},
      {"<header></header><head>x", "<header></header><head>" + tag + "x"},
      {"", tag},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_page(c.html, page), c.expected) << c.html;
}

TEST(AssetServerTest, DamagedEntryIsRefused) {
  const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  EmbeddedAsset damaged{"/x.js", garbage, 10};
  auto bytes = decompress_asset(damaged);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), AssetError::Damaged);

  // Bytes that decompress, but not to the recorded size.
  const EmbeddedAsset* real = find_asset(fixture_asset_set(), "/assets/app-Fx1.js");
  ASSERT_NE(real, nullptr);
  // The data is intact but the recorded size is one byte short, so the output buffer cannot hold
  // the whole result and decoding does not report success.
  EmbeddedAsset wrong_size{real->key, real->compressed, real->size - 1};
  EXPECT_FALSE(decompress_asset(wrong_size));
}

}  // namespace
}  // namespace brisvale::app
