// Fuzz entry for the Telegram export walk: any bytes, cut into chunks at a
// size the input chooses, walked with the counting sink and the record
// stream. The walk must never crash and must always end with one of the
// codes it is allowed to give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"
#include "velk-graph/src/ingest/import_sink/export_sinks.h"

namespace {

using namespace velk::graph;
using namespace velk::graph::import_sink;

bool allowed(StoreErrorKind kind) {
  switch (kind) {
    case StoreErrorKind::malformed_json:
    case StoreErrorKind::record_limit:
    case StoreErrorKind::owner_invariant:
    case StoreErrorKind::internal_error: return true;
    default: return false;
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  auto chunks = MemoryChunkSource::split(bytes, chunk);
  ArtifactChunkReader reader(chunks, "fuzz", {});
  CountingSink counting;
  auto counted = read_telegram_export(reader, counting);
  if (!counted) check(allowed(counted.error().kind));
  else check(counted->owner_external_id.starts_with("user"));

  std::size_t records = 0;
  RecordStream stream(data[0], [&](std::vector<StreamRecord>&& batch) -> StoreStatus {
    check(!batch.empty() && batch.size() <= 1000);
    records += batch.size();
    return {};
  });
  MemoryByteStream again(bytes);
  auto streamed = read_telegram_export(again, stream);
  check(streamed.has_value() == counted.has_value());
  if (streamed) {
    check(stream.finish().has_value());
    check(streamed->messages == counted->messages && streamed->chats == counted->chats);
    check(records >= streamed->messages + 2 * streamed->chats);
  } else {
    check(streamed.error().kind == counted.error().kind);
  }

  auto owner = detect_export_owner(std::span<const std::uint8_t>(data + 1, size - 1));
  if (owner) check(owner->external_id.starts_with("user"));
  (void)parse_top_peer_entry(bytes);
  return 0;
}
