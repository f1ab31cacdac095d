// The page's asset table as the window serves it: generated from a page folder by the same
// build tool as the program's, so every file must come back byte for byte, through the same
// resolution order.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <iterator>
#include <set>

#include "shell/asset_table.hpp"
#include "shell/context_builder.hpp"
#include "files.hpp"

using kalvex::testing::read_file;

namespace kalvex::testing {
const shell::AssetTable& fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using kalvex::shell::AssetEntry;
using kalvex::shell::AssetTable;
using kalvex::shell::resolve_asset;

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) keys.insert("/" + fs::relative(e.path(), root).generic_string());
  }
  return keys;
}

std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Every file of a page folder is in its table under its path, and decompresses to exactly the
// file's bytes; the table holds nothing else.
void expect_table_matches_folder(const AssetTable& table, const fs::path& folder) {
  const auto keys = files_under(folder);
  ASSERT_FALSE(keys.empty());
  std::set<std::string> table_keys;
  for (const auto& entry : table.entries()) table_keys.emplace(entry.key);
  EXPECT_EQ(table_keys, keys);
  for (const auto& key : keys) {
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_file(folder / key.substr(1))) << key;
  }
}

TEST(AssetTable, EveryFixtureFileIsServedByteForByte) {
  expect_table_matches_folder(kalvex::testing::fixture_assets(), KALVEX_FIXTURE_PAGE_DIR);
}

TEST(AssetTable, TheProgramEmbedsItsPageBuildOutput) {
  // The page's build output when there is one, else the page that says it was not built.
  expect_table_matches_folder(kalvex::shell::embedded_assets(), KALVEX_EMBEDDED_PAGE_DIR);
  EXPECT_TRUE(kalvex::shell::embedded_assets().contains("/index.html"));
}

TEST(AssetTable, EntriesAreStoredCompressedInKeyOrder) {
  const auto& table = kalvex::testing::fixture_assets();
  std::vector<std::string> keys;
  std::size_t plain = 0;
  for (const auto& entry : table.entries()) {
    keys.emplace_back(entry.key);
    plain += table.get(entry.key)->size();
    EXPECT_TRUE(entry.key.starts_with("/"));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_LT(table.compressed_size(), plain);
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

TEST(AssetResolver, FollowsTheLookupOrder) {
  const auto& table = kalvex::testing::fixture_assets();
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/index", "/index.html"},  // through the ".html" step
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/index.html"},  // "/docs/" + ".html" and "/docs//index.html" are not keys
      {"/no/such/file.js", "/index.html"},
      {"/measure", "/index.html"},
      {"/assets/app-7b2e44.js", "/assets/app-7b2e44.js"},
      {"/assets/app-7b2e44.js?v=3", "/assets/app-7b2e44.js"},
      {"/assets/style-3f9a1c.css#top", "/assets/style-3f9a1c.css"},
      {"/?lang=ko", "/index.html"},
      {"/%61ssets/app-7b2e44.js", "/assets/app-7b2e44.js"},
      {"/assets/app%zz.js", "/index.html"},
      {"//index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto asset = resolve_asset(table, c.path);
    ASSERT_TRUE(asset.has_value()) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->bytes, *table.get(asset->key)) << c.path;
  }
}

TEST(AssetResolver, GivesMediaTypesByExtension) {
  const auto& table = kalvex::testing::fixture_assets();
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"/", "text/html"},
      {"/assets/app-7b2e44.js", "text/javascript"},
      {"/assets/style-3f9a1c.css", "text/css"},
      {"/logo.svg", "image/svg+xml"},
      {"/assets/noise.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_asset(table, c.path)->media_type, c.type) << c.path;
  EXPECT_EQ(kalvex::shell::media_type_for("/a/B.PNG"), "image/png");
  EXPECT_EQ(kalvex::shell::media_type_for("/fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(kalvex::shell::media_type_for("/assets.d/README"), "application/octet-stream");
}

TEST(AssetTable, ADamagedEntryCountsAsAbsent) {
  const std::string page = "<!doctype html><title>page</title>" + std::string(5000, 'x');
  const std::string script = "console.log('a script that is long enough to compress');" + std::string(9000, 'y');
  const auto good_page = compress(page);
  const auto good_script = compress(script);

  std::vector<unsigned char> truncated(good_script.begin(), good_script.begin() + good_script.size() / 2);
  std::vector<unsigned char> garbage = {0xff, 0x00, 0x13, 0x37, 0xde, 0xad, 0xbe, 0xef};
  std::vector<unsigned char> trailing = good_script;
  trailing.push_back(0x42);
  std::vector<unsigned char> empty;

  const AssetTable table({{"/index.html", good_page},
                          {"/truncated.js", truncated},
                          {"/garbage.js", garbage},
                          {"/trailing.js", trailing},
                          {"/empty.js", empty},
                          {"/ok.js", good_script}});
  EXPECT_EQ(table.get("/ok.js"), script);
  for (const char* key : {"/truncated.js", "/garbage.js", "/trailing.js", "/empty.js"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
    // The lookup goes on to the page instead of serving part of a file.
    auto asset = resolve_asset(table, key);
    ASSERT_TRUE(asset.has_value()) << key;
    EXPECT_EQ(asset->key, "/index.html");
    EXPECT_EQ(asset->bytes, page);
  }
  EXPECT_FALSE(table.get("/absent.js").has_value());

  // When the page itself is damaged, nothing is found.
  const AssetTable broken({{"/index.html", truncated}});
  EXPECT_FALSE(resolve_asset(broken, "/").has_value());
  EXPECT_FALSE(resolve_asset(AssetTable{}, "/").has_value());
}

TEST(AssetTable, DecompressesFilesLargerThanItsBuffers) {
  // Several 4,096-byte rounds in and out, with incompressible data so input spans rounds too.
  std::string data;
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  const auto packed = compress(data);
  ASSERT_GT(packed.size(), 3 * 4096u);
  EXPECT_EQ(kalvex::shell::brotli_decompress(packed), data);
}

TEST(AppContext, HoldsTheProductConstants) {
  const auto& table = kalvex::testing::fixture_assets();
  const auto context = kalvex::shell::build_app_context(table);
  EXPECT_EQ(context.product_name, "Kalvex");
  EXPECT_EQ(context.version, "0.1.0");
  EXPECT_EQ(context.identifier, "com.kalvex.app");
  EXPECT_EQ(context.package.description, "Kalvex — 열전도도 측정 장비 연동 소프트웨어");
  EXPECT_EQ(context.package.crate_name, "kalvex");
  EXPECT_EQ(context.package.version.minor, 1u);
  const auto& w = context.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kalvex — 열전도도 측정");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 1024);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_TRUE(w.resizable && w.maximizable && w.decorations && !w.fullscreen);
  EXPECT_FALSE(w.max_width.has_value());

  const auto& icon = context.default_window_icon;
  ASSERT_EQ(icon.rgba.size(), 1024u);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 247);
    ASSERT_EQ(icon.rgba[i + 1], 195);
    ASSERT_EQ(icon.rgba[i + 2], 79);
    ASSERT_EQ(icon.rgba[i + 3], 255);
  }
  // The context owns its own copy of the table's descriptor.
  EXPECT_EQ(context.assets.entries().size(), table.entries().size());
  EXPECT_EQ(context.assets.get("/index.html"), table.get("/index.html"));

  EXPECT_TRUE(context.permits("plugin:event|listen"));
  EXPECT_TRUE(context.permits("plugin:event|unlisten"));
  EXPECT_TRUE(context.permits("plugin:shell|open"));
  EXPECT_FALSE(context.permits("plugin:shell|execute"));
  EXPECT_FALSE(context.permits("plugin:window|close"));
}

}  // namespace
