// Where the page's downloads go and under which name: the name made safe, " (n)" for a name
// that is taken, the move that never replaces a file, and the download folder itself.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <string>

#include "files.hpp"
#include "invoke_process.hpp"
#include "shell/webkitgtk/downloads.hpp"

namespace {

namespace fs = std::filesystem;
using kalvex::shell::is_page_download_uri;
using kalvex::shell::kMaxDownloadNameBytes;
using kalvex::shell::numbered_download_name;
using kalvex::shell::page_given_name;
using kalvex::shell::place_download;
using kalvex::shell::safe_download_name;
using kalvex::testing::read_file;
using kalvex::testing::TempDir;
using kalvex::testing::write_file;

TEST(SafeDownloadName, Table) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  const Case cases[] = {
      {"chart.png", "chart.png"},
      {"측정 결과 2024-01-05.png", "측정 결과 2024-01-05.png"},
      {"report..final.json", "report..final.json"},
      {"", "download"},
      {"a/b.json", "a_b.json"},
      {"a\\b", "a_b"},
      {"/etc/passwd", "_etc_passwd"},
      {".", "download"},
      {"..", "download"},
      {"../x.txt", "_x.txt"},
      {"...", "download"},
      {".bashrc", "bashrc"},
      {"  name. . ", "name"},
      {"bell\x07\n.txt", "bell.txt"},
      {"\x01\x02\x1f", "download"},
      {"tab\tname", "tabname"},
      {"a\x7f" "b", "ab"},
      {"c1\xc2\x85" "x", "c1x"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << "suggested: " << c.suggested;
  }
}

TEST(SafeDownloadName, ALongNameIsShortenedWithItsExtensionAndWholeCharacters) {
  const std::string latin = safe_download_name(std::string(300, 'x') + ".png");
  EXPECT_EQ(latin, std::string(kMaxDownloadNameBytes - 4, 'x') + ".png");

  std::string korean;
  for (int i = 0; i < 100; ++i) korean += "측";
  const std::string cut = safe_download_name(korean + ".json");
  EXPECT_LE(cut.size(), kMaxDownloadNameBytes);
  EXPECT_TRUE(cut.ends_with("측.json")) << cut;
  EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));

  // An "extension" as long as a name is not kept whole.
  const std::string odd = safe_download_name("a." + std::string(300, 'y'));
  EXPECT_EQ(odd.size(), kMaxDownloadNameBytes);
  EXPECT_TRUE(odd.starts_with("a.y"));
  // With a number added it still fits a file system's 255 bytes.
  EXPECT_LE(numbered_download_name(latin, 9999).size(), 255u);
}

TEST(NumberedDownloadName, Table) {
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  };
  const Case cases[] = {
      {"chart.png", 0, "chart.png"},       {"chart.png", 1, "chart (1).png"},
      {"chart.png", 12, "chart (12).png"}, {"README", 1, "README (1)"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"측정.json", 3, "측정 (3).json"},
      {".profile", 1, ".profile (1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected) << c.name << ", " << c.n;
  }
}

TEST(PlaceDownload, TakesTheNameOrTheFirstFreeNumberAndNeverReplacesAFile) {
  TempDir dir;
  const fs::path folder = dir.path();
  const fs::path part = folder / ".part";

  write_file(part, "one");
  auto placed = place_download(part, folder, "data.csv");
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(*placed, folder / "data.csv");
  EXPECT_FALSE(fs::exists(part));

  // "data (1).csv" is the user's own; a link where "data (2).csv" would go (dangling, so nothing
  // is behind it) is not written through or replaced either.
  write_file(folder / "data (1).csv", "mine");
  fs::create_symlink(folder / "nowhere", folder / "data (2).csv");
  write_file(part, "two");
  placed = place_download(part, folder, "data.csv");
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(*placed, folder / "data (3).csv");

  EXPECT_EQ(read_file(folder / "data.csv"), "one");
  EXPECT_EQ(read_file(folder / "data (1).csv"), "mine");
  EXPECT_TRUE(fs::is_symlink(folder / "data (2).csv"));
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
  EXPECT_EQ(read_file(folder / "data (3).csv"), "two");
}

TEST(PlaceDownload, FailsWithAReasonAndLeavesTheFileWhereItWas) {
  TempDir dir;
  const fs::path folder = dir.path();
  const fs::path part = folder / ".part";
  write_file(part, "kept");

  const auto missing_folder = place_download(part, folder / "gone", "a.txt");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_NE(missing_folder.error().find("No such file"), std::string::npos) << missing_folder.error();
  EXPECT_EQ(read_file(part), "kept");

  const auto missing_file = place_download(folder / ".other", folder, "a.txt");
  ASSERT_FALSE(missing_file.has_value());
  EXPECT_FALSE(fs::exists(folder / "a.txt"));
}

TEST(PageGivenName, ADataAddressesOwnTailIsNoName) {
  struct Case {
    std::string uri;
    std::string suggested;
    std::string expected;
  };
  const Case cases[] = {
      {"data:application/octet-stream;base64,ZmlsZSAz", "octet-stream;base64,ZmlsZSAz", ""},
      {"data:image/png;base64,iVBOR/w0KGgo", "w0KGgo", ""},
      {"data:text/plain,hello%20world", "hello world", ""},
      {"data:image/png;base64,iVBORw0K/GgoAAAA", "GgoAAAA.png", "download.png"},
      {"data:application/json,%7B%7D", "json,{}.json", "download.json"},
      {"data:application/json,%7B%7D", "recipe.json", "recipe.json"},
      {"DATA:text/plain,x", "notes.txt", "notes.txt"},
      {"blob:kalvex://localhost/4f1c", "chart.png", "chart.png"},
      {"data:text/plain,x", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_given_name(c.uri, c.suggested), c.expected) << c.uri << " / " << c.suggested;
  }
}

TEST(PageDownloadUri, OnlyTheApplicationsBlobsAndDataAddresses) {
  EXPECT_TRUE(is_page_download_uri("blob:kalvex://localhost/0b6c4d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e"));
  EXPECT_TRUE(is_page_download_uri("data:application/json;charset=utf-8,%7B%7D"));
  EXPECT_TRUE(is_page_download_uri("Data:text/plain,x"));
  EXPECT_FALSE(is_page_download_uri("blob:https://example.com/0b6c4d1e"));
  EXPECT_FALSE(is_page_download_uri("blob:kalvex://localhost.example.com/0b6c4d1e"));
  EXPECT_FALSE(is_page_download_uri("kalvex://localhost/index.html"));
  EXPECT_FALSE(is_page_download_uri("https://example.com/chart.png"));
  EXPECT_FALSE(is_page_download_uri("file:///etc/passwd"));
  EXPECT_FALSE(is_page_download_uri("javascript:alert(1)"));
  EXPECT_FALSE(is_page_download_uri("data"));
}

TEST(DownloadFolder, IsTheXdgDownloadDirectoryOrDownloadsInTheHome) {
  using kalvex::shell::download_folder;
  EXPECT_EQ(download_folder("/home/ana/받은 파일", "/home/ana"), fs::path("/home/ana/받은 파일"));
  // No user-dirs file names one (GLib says null), or it names an empty one.
  EXPECT_EQ(download_folder(nullptr, "/home/ana"), fs::path("/home/ana/Downloads"));
  EXPECT_EQ(download_folder("", "/home/ana"), fs::path("/home/ana/Downloads"));
}

}  // namespace
