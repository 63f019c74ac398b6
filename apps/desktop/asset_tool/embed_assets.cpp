// Build-time host tool: turns the interface folder into a C++ source holding
// every file brotli-compressed under its request path, plus the script hash
// sources the content security policy lists for each ".js" file.
//
//   velk_embed_assets <interface folder> <output .cpp>
//
// The output is written only when its text changed, so an unchanged interface
// does not rebuild the executable.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
  std::string key;  // "/" + path relative to the folder, '/'-separated
  std::string bytes;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, in.size(),
                            reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n));
}

// A C++ string literal for any text: every byte outside plain ASCII letters
// and digits as an octal escape.
std::string literal(const std::string& text) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velk_embed_assets <interface folder> <output.cpp>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  std::vector<Source> sources;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const auto relative = fs::relative(it->path(), root).generic_string();
    if (relative.empty() || relative.front() == '.') continue;  // editor and system files
    sources.push_back({"/" + relative, read_all(it->path())});
  }
  if (ec) {
    std::fprintf(stderr, "velk_embed_assets: cannot read %s\n", root.c_str());
    return 1;
  }
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.key < b.key; });

  std::ostringstream out;
  out << "// Generated at build time from the interface folder. Do not edit.\n"
      << "#include \"apps/desktop/src/context/asset_table.h\"\n\n"
      << "namespace velk::desktop {\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string packed;
    if (!compress(sources[i].bytes, packed)) {
      std::fprintf(stderr, "velk_embed_assets: compression failed for %s\n", sources[i].key.c_str());
      return 1;
    }
    out << "const unsigned char kFile" << i << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) out << "\n ";
      out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
    }
    out << "\n};\n";
    const auto& key = sources[i].key;
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
      script_hashes.push_back("'sha256-" + sha256_base64(sources[i].bytes) + "'");
    }
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ".html") == 0) pages.push_back(key);
  }
  out << "\n}  // namespace\n\nAssetTable embedded_asset_table() {\n  AssetTable table;\n";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    out << "  table.files.push_back({" << literal(sources[i].key) << ", {kFile" << i << ", sizeof kFile" << i
        << "}, " << sources[i].bytes.size() << "u});\n";
  }
  for (const auto& hash : script_hashes) out << "  table.script_hash_sources.emplace_back(" << literal(hash) << ");\n";
  // The pages carry no inline scripts: each has an empty list of its own.
  for (const auto& page : pages) out << "  table.page_hash_sources[" << literal(page) << "];\n";
  out << "  return table;\n}\n\n}  // namespace velk::desktop\n";

  const std::string text = out.str();
  if (fs::exists(output) && read_all(output) == text) return 0;
  const fs::path temp = output.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
      std::fprintf(stderr, "velk_embed_assets: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  fs::rename(temp, output, ec);
  if (ec) {
    std::fprintf(stderr, "velk_embed_assets: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
