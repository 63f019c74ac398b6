#pragma once
// What each source has brought into the workspace, for the owner's settings
// and source screens: the vCard address books, the Google Mail accounts, the
// WhatsApp chats and the owner's own Telegram biography. All are plain reads
// on one pooled connection, without a transaction.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Store;

struct VcardBookSummary {
  std::string label;
  std::uint64_t contacts = 0;
  std::uint64_t contact_revisions = 0;
  std::uint64_t import_runs = 0;
  std::uint64_t groups = 0;  // distinct group names seen by the book's runs

  bool operator==(const VcardBookSummary&) const = default;
};

struct GmailAccountSummary {
  std::string external_id;
  std::optional<std::string> category;
  std::uint64_t mails = 0;
  std::uint64_t revisions = 0;
  std::uint64_t current_bytes = 0;       // text + HTML bodies of the current revisions
  std::uint64_t all_revision_bytes = 0;  // the same over every revision
  // Completed archive runs only; runs of the Apple Mail import are left out.
  std::uint64_t archive_runs = 0;
  std::uint64_t archive_sources = 0;
  std::uint64_t archive_source_bytes = 0;
  std::uint64_t html_fallback_mails = 0;

  bool operator==(const GmailAccountSummary&) const = default;
};

struct WhatsappChatRow {
  std::string chat_public_id;
  std::string label;  // the chat's label, else its JID
  std::string kind;
  std::uint64_t messages = 0;
  std::optional<std::int64_t> last_message_at;  // Unix seconds
  std::optional<std::string> person_public_id;

  bool operator==(const WhatsappChatRow&) const = default;
};

struct WhatsappChatPage {
  std::uint64_t total = 0;
  std::vector<WhatsappChatRow> rows;
};

// The Google Mail import runs whose source key starts with this marker were
// written by the Apple Mail import, not by an archive.
inline constexpr std::string_view kAppleMailRunMarker = "a991e0000000a11e";

// The page sizes the WhatsApp chat list accepts.
inline constexpr std::int32_t kMinWhatsappPageSize = 1;
inline constexpr std::int32_t kMaxWhatsappPageSize = 100;

// Every vCard book, oldest first (ties by account id).
StoreResult<std::vector<VcardBookSummary>> list_vcard_books(const Store& store);

// Every Google Mail account, oldest first (ties by id).
StoreResult<std::vector<GmailAccountSummary>> list_gmail_accounts(const Store& store);

// One page of WhatsApp chats, newest message first (chats without a dated
// message last, higher chat id first on ties). `query` is trimmed and matched
// with LIKE anywhere in the label; "%" and "_" in it act as wildcards, as the
// search box has always allowed. A blank query lists every chat. A page size
// outside 1..100 is "invalid_selection", refused before a connection is taken.
StoreResult<WhatsappChatPage> list_whatsapp_chats(const Store& store, const std::optional<std::string>& query,
                                                  std::uint32_t offset, std::int32_t page_size);

// The owner's Telegram biography as the newest evidence tells it: the live
// account's value or one read from an imported archive. None when nothing is
// known or the winning value is empty (withdrawn).
StoreResult<std::optional<std::string>> load_owner_telegram_bio(const Store& store);

// The source kinds the hosted model route may be granted, in their order.
enum class HostedSourceKind : std::uint8_t {
  telegram,
  whatsapp,
  linkedin,
  facebook,
  twitter,
  gmail,
  apple_messages,
  apple_calls,
  apple_contacts,
};
inline constexpr std::array<std::string_view, 9> kHostedSourceKindTexts = {
    "telegram", "whatsapp", "linkedin", "facebook", "twitter", "gmail", "apple_messages", "apple_calls", "apple_contacts"};

std::string_view hosted_source_kind_text(HostedSourceKind kind);
// The kind named exactly `text`; none for any other text.
std::optional<HostedSourceKind> parse_hosted_source_kind(std::string_view text);
// The parse error text for `text`, naming all nine kinds ("unknown variant
// `x`, expected one of `telegram`, ...").
std::string hosted_source_kind_error(std::string_view text);

}  // namespace velk::graph
