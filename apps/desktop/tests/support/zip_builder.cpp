#include "apps/desktop/tests/support/zip_builder.h"

namespace velk::testing {
namespace {

std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& options) {
  std::string out;
  std::string directory;
  for (const auto& e : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32_of(e.data);
    const std::uint32_t size = e.claimed_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    const auto compressed = static_cast<std::uint32_t>(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, compressed);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(directory, 0x02014b50);
    put16(directory, (3u << 8) | 20u);  // made on Unix
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, e.method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, compressed);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, e.unix_mode << 16);
    put32(directory, offset);
    directory += e.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  const std::uint16_t total = options.total_entries.value_or(static_cast<std::uint16_t>(entries.size()));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, total);
  put16(out, total);
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, options.directory_offset.value_or(directory_offset));
  put16(out, 0);
  out += options.trailing;
  return out;
}

}  // namespace velk::testing
