#pragma once
// The byte sources an import reads an owner-picked file through, each
// taking a descriptor the caller already opened (what a file grant hands
// over): the plain file, or one member of a ZIP archive. Each owns its
// descriptor from the call on and closes it in every outcome.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velk-graph/src/ingest/import_sink/byte_input.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// A source together with the size it declares (the file's size, or the
// member's uncompressed size from the archive's directory).
struct OpenedByteSource {
  std::unique_ptr<import_sink::ByteStream> stream;
  std::uint64_t declared_size = 0;
};

// A regular file read from its current start. Not a regular file:
// "invalid_selection".
StoreResult<OpenedByteSource> open_descriptor_source(int fd);

// The member `member_name` of the ZIP archive on `fd`. An archive libzip
// cannot read, or no such member: "unsupported_export"; an encrypted member:
// "invalid_selection". A CRC mismatch while reading is a read error, which
// the capture reports as "io_error".
StoreResult<OpenedByteSource> open_zip_member_source(int fd, std::string_view member_name);

// The name of the archive's Telegram export: the member named
// "result.json" nearest the root (directories and hidden entries passed
// over). None: "unsupported_export"; two at the same depth:
// "invalid_selection".
StoreResult<OpenedByteSource> open_zip_telegram_export(int fd);

}  // namespace velk::graph
