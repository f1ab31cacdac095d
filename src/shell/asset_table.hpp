#pragma once
// The page's files, kept Brotli-compressed inside the program and decompressed on each request.
// The table itself is generated at build time (tools/pack_assets.cpp) from the page's build
// output; this is the read side the window serves from.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kalvex::shell {

struct AssetEntry {
  std::string_view key;  // always begins with "/"
  std::span<const unsigned char> compressed;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<AssetEntry> entries);

  // The decompressed bytes of the entry, or none when the key is absent or its data does not
  // decompress completely (a damaged entry never yields a partial file).
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return index_.contains(key); }

  // Every entry in table order, still compressed.
  const std::vector<AssetEntry>& entries() const { return entries_; }
  std::size_t compressed_size() const;

  // No hash or nonce is ever added to a page, so the content-security hashes are always empty.
  std::span<const std::string_view> csp_hashes(std::string_view /*html_key*/) const { return {}; }

 private:
  std::vector<AssetEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Decompresses one whole Brotli stream; none when it is corrupt, truncated or followed by
// stray bytes.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

struct ResolvedAsset {
  std::string key;
  std::string bytes;
  std::string_view media_type;
};

// What the window serves for a request path: drop one leading "/" (an empty path means
// "index.html"), then try the path itself, the path + ".html", the path + "/index.html" and
// finally the page "/index.html". A query or fragment is not part of the path. None when
// nothing usable is found.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path);

// The media type served for a key, by its extension.
std::string_view media_type_for(std::string_view key);

// The page of this build (generated from the page's build output).
const AssetTable& embedded_assets();

}  // namespace kalvex::shell
