#pragma once
// The bundled sample: a small Telegram desktop export of one invented owner
// and about thirty people, written by our own deterministic generator. It
// holds what an owner's real export holds — personal chats, a group, a
// supergroup, a channel and saved messages; Latin and Cyrillic names (one
// with "ё"); calls, edits, replies, forwards and reactions; a deleted
// account; an address book whose names repeat chat partners' names and two
// of whose rows share one phone. The same options always give the same
// bytes, so the committed file can be checked against a fresh run.
#include <cstdint>
#include <string>

namespace velk::sample {

struct SampleExportOptions {
  // Messages over all chats, service messages included; at least 200.
  std::uint32_t messages = 2000;
  std::uint64_t seed = 20261218;
};

struct SampleExport {
  std::string json;
  std::uint64_t chats = 0;
  std::uint64_t messages = 0;
  std::uint64_t contacts = 0;
  // The Telegram users who write or are written to (the owner left out).
  std::uint64_t users = 0;
  std::string owner_external_id;
};

SampleExport generate_sample_export(const SampleExportOptions& options);

}  // namespace velk::sample
