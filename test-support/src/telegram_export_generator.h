#pragma once
// A deterministic Telegram desktop export for tests and benchmarks: every
// chat type, text as plain strings and as lists of parts, mentions, service
// messages with members, phone calls, reactions, replies, media names,
// Cyrillic text, an address book and frequent contacts, grown to a target
// size. The same options always give the same bytes.
#include <cstdint>
#include <string>

namespace velk::testing {

struct ExportGeneratorOptions {
  std::uint64_t seed = 1;
  // The document grows chat by chat until it holds at least this many bytes.
  std::uint64_t target_bytes = 64 * 1024;
  std::uint32_t messages_per_chat = 40;
  std::uint32_t contacts = 12;
  std::uint32_t frequent_contacts = 8;
  // Pretty-printed with line breaks and indentation, or compact.
  bool pretty = false;
};

struct GeneratedExport {
  std::string json;
  std::uint64_t chats = 0;
  std::uint64_t messages = 0;
  std::uint64_t contacts_with_phone = 0;
  std::uint64_t contacts_without_phone = 0;
  std::uint64_t unknown_chat_types = 0;
  std::string owner_external_id;
};

GeneratedExport generate_telegram_export(const ExportGeneratorOptions& options);

// A few random edits of a JSON text (replaced, inserted or removed bytes
// drawn from JSON's own punctuation and a few invalid bytes; with
// `truncate`, sometimes a cut), never touching the first `keep` bytes.
// `state` is the generator's state, advanced by the call.
std::string mutate_json_text(std::string text, std::uint64_t& state, bool truncate = false, std::size_t keep = 0);

}  // namespace velk::testing
