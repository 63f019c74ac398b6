#pragma once
// The interface files compiled into the executable: each one brotli-compressed
// under its request path ("/index.html", "/assets/main.js"), with the script
// hash sources that every served page adds to its script policy.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::desktop {

struct EmbeddedAsset {
  std::string_view path;                    // absolute request path
  std::span<const unsigned char> compressed;  // brotli stream
  std::size_t original_size = 0;
};

struct AssetTable {
  std::vector<EmbeddedAsset> files;  // sorted by path
  // One "'sha256-<base64>'" source per ".js" file, in path order.
  std::vector<std::string> script_hash_sources;
  // Inline-script hash sources per HTML page (our pages carry none).
  std::map<std::string, std::vector<std::string>, std::less<>> page_hash_sources;

  const EmbeddedAsset* find(std::string_view path) const;
};

// The table generated from the repository's interface folder at build time;
// defined in the generated source the executable links.
AssetTable embedded_asset_table();

// The file's original bytes, or nothing when the stream does not decode to
// exactly the recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace velk::desktop
