#include "apps/desktop/src/context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velk::desktop {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  const auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
  return it == files.end() ? nullptr : &*it;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t size = out.size();
  // One spare byte would reveal a stream longer than recorded; BrotliDecoder
  // reports that as an error when the buffer is exactly the recorded size.
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) return std::nullopt;
  return out;
}

}  // namespace velk::desktop
