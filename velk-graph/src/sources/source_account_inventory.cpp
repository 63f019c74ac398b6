#include "velk-graph/src/sources/source_account_inventory.h"

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

constexpr std::string_view kVcardBooksSql =
    "SELECT book.label, "
    "(SELECT COUNT(*) FROM vcard_contact contact WHERE contact.account_id = book.account_id), "
    "(SELECT COUNT(*) FROM vcard_contact_revision revision JOIN vcard_contact contact ON contact.id = "
    "revision.contact_id WHERE contact.account_id = book.account_id), "
    "(SELECT COUNT(*) FROM vcard_import_run run WHERE run.account_id = book.account_id), "
    "(SELECT COUNT(DISTINCT grp.value) FROM vcard_import_run run JOIN vcard_card_observation card ON "
    "card.run_id = run.id, json_each(card.groups_json) grp WHERE run.account_id = book.account_id) "
    "FROM vcard_book book ORDER BY book.created_at, book.account_id";

// Byte lengths are taken of the UTF-8 text (CAST AS BLOB), not of characters.
constexpr std::string_view kGmailAccountsSql =
    "SELECT account.external_id, settings.category, "
    "(SELECT COUNT(*) FROM gmail_mail mail WHERE mail.account_id = account.id), "
    "(SELECT COUNT(*) FROM gmail_mail_revision revision JOIN gmail_mail mail ON mail.id = revision.mail_id "
    "WHERE mail.account_id = account.id), "
    "(SELECT COALESCE(SUM(length(CAST(revision.body_text AS BLOB)) + "
    "COALESCE(length(CAST(revision.body_html AS BLOB)), 0)), 0) FROM gmail_mail mail JOIN gmail_mail_revision "
    "revision ON revision.id = mail.current_revision_id AND revision.mail_id = mail.id WHERE mail.account_id = "
    "account.id), "
    "(SELECT COALESCE(SUM(length(CAST(revision.body_text AS BLOB)) + "
    "COALESCE(length(CAST(revision.body_html AS BLOB)), 0)), 0) FROM gmail_mail mail JOIN gmail_mail_revision "
    "revision ON revision.mail_id = mail.id WHERE mail.account_id = account.id), "
    "(SELECT COUNT(*) FROM gmail_import_run run WHERE run.account_id = account.id AND run.state = 'complete' "
    "AND substr(run.source_key, 1, 16) <> ?1), "
    "(SELECT COUNT(DISTINCT run.source_key) FROM gmail_import_run run WHERE run.account_id = account.id AND "
    "run.state = 'complete' AND substr(run.source_key, 1, 16) <> ?1), "
    "(SELECT COALESCE(SUM(run.source_size), 0) FROM gmail_import_run run WHERE run.account_id = account.id AND "
    "run.state = 'complete' AND substr(run.source_key, 1, 16) <> ?1), "
    "(SELECT COUNT(*) FROM gmail_mail mail JOIN gmail_mail_revision revision ON revision.id = "
    "mail.current_revision_id AND revision.mail_id = mail.id WHERE mail.account_id = account.id AND "
    "revision.html_text_fallback = 1) "
    "FROM source_account account LEFT JOIN gmail_account_settings settings ON settings.account_id = account.id "
    "WHERE account.platform = 'gmail' ORDER BY account.created_at, account.id";

constexpr std::string_view kWhatsappTotalSql =
    "SELECT COUNT(*) FROM whatsapp_chat wa JOIN chat ON chat.id = wa.chat_id JOIN source_account account ON "
    "account.id = wa.account_id AND account.platform = 'whatsapp' WHERE ?1 IS NULL OR COALESCE(chat.label, "
    "wa.jid) LIKE ?1";

constexpr std::string_view kWhatsappPageSql =
    "SELECT chat.public_id, COALESCE(chat.label, wa.jid), wa.kind, "
    "(SELECT COUNT(*) FROM message WHERE message.chat_id = chat.id), "
    "(SELECT MAX(message.occurred_at) FROM message WHERE message.chat_id = chat.id) AS last_message_at, "
    "(SELECT person.public_id FROM source_identity peer JOIN person ON person.id = peer.person_id WHERE "
    "peer.id = chat.direct_peer_identity_id) "
    "FROM whatsapp_chat wa JOIN chat ON chat.id = wa.chat_id JOIN source_account account ON account.id = "
    "wa.account_id AND account.platform = 'whatsapp' WHERE ?1 IS NULL OR COALESCE(chat.label, wa.jid) LIKE ?1 "
    "ORDER BY last_message_at DESC NULLS LAST, chat.id DESC LIMIT ?2 OFFSET ?3";

// Candidates for the owner's biography: archive observations timed by the
// newest message of their artifact, and the newest live observation timed by
// itself or by the latest confirmation that still belongs to it. The first by
// time (untimed last), live before archive, highest id wins.
constexpr std::string_view kOwnerTelegramBioSql =
    "WITH owner_identity AS ("
    "SELECT identity.account_id, identity.external_id FROM person owner "
    "JOIN source_identity identity ON identity.person_id = owner.id AND identity.is_owner = 1 "
    "JOIN source_account account ON account.id = identity.account_id AND account.platform = 'telegram' "
    "WHERE owner.kind = 'owner'), "
    "archive_candidate AS ("
    "SELECT obs.id AS id, obs.value AS value, (SELECT MAX(chat_range.max_occurred_at) FROM archive_chat_range chat_range "
    "WHERE chat_range.artifact_id = artifact.id) AS at, 0 AS live "
    "FROM owner_identity oi JOIN account_observation obs ON obs.account_id = oi.account_id AND obs.subject = "
    "oi.external_id JOIN artifact_blob artifact ON artifact.account_id = obs.account_id AND "
    "artifact.content_hash = substr(obs.scope, 9) AND artifact.state = 'ready' AND artifact.source_family = "
    "'archive' WHERE obs.field = 'bio' AND obs.provenance = 'archive' AND obs.event = 'observed' AND "
    "substr(obs.scope, 1, 8) = 'archive:'), "
    "live_latest AS ("
    "SELECT obs.id, obs.account_id, obs.subject, obs.event, obs.value, obs.as_of, "
    "(SELECT MIN(next.id) FROM account_observation next WHERE next.account_id = obs.account_id AND "
    "next.subject = obs.subject AND next.field = 'bio' AND next.scope = '' AND next.provenance IN "
    "('live','telegram_live_account') AND next.event IN ('observed','withdrawn') AND next.id > obs.id) AS "
    "next_id "
    "FROM owner_identity oi JOIN account_observation obs ON obs.account_id = oi.account_id AND obs.subject = "
    "oi.external_id WHERE obs.field = 'bio' AND obs.scope = '' AND obs.provenance IN "
    "('live','telegram_live_account') AND obs.event IN ('observed','withdrawn') "
    "ORDER BY obs.as_of DESC, obs.id DESC LIMIT 1), "
    "live_candidate AS ("
    "SELECT live.id AS id, live.value AS value, CASE WHEN live.event = 'observed' THEN MAX(live.as_of, "
    "COALESCE((SELECT MAX(confirm.as_of) FROM account_observation confirm WHERE confirm.account_id = "
    "live.account_id AND confirm.subject = live.subject AND confirm.field = 'bio' AND confirm.scope = '' AND "
    "confirm.provenance IN ('live','telegram_live_account') AND confirm.event = 'confirmed' AND confirm.id > "
    "live.id AND (live.next_id IS NULL OR confirm.id < live.next_id)), live.as_of)) ELSE live.as_of END AS at, "
    "1 AS live FROM live_latest live) "
    "SELECT value FROM (SELECT id, value, at, live FROM archive_candidate UNION ALL SELECT id, value, at, live "
    "FROM live_candidate) ORDER BY at IS NULL, at DESC, live DESC, id DESC LIMIT 1";


StoreStatus read_counts(const Statement& row, int first, std::initializer_list<std::uint64_t*> targets) {
  int index = first;
  for (auto* target : targets) {
    auto value = row_columns::count(row, index++);
    if (!value) return fail(value.error());
    *target = *value;
  }
  return {};
}

StoreResult<VcardBookSummary> read_vcard_book(const Statement& row) {
  VcardBookSummary out;
  auto label = row_columns::text(row, 0);
  if (!label) return fail(label.error());
  out.label = std::move(*label);
  if (auto s = read_counts(row, 1, {&out.contacts, &out.contact_revisions, &out.import_runs, &out.groups}); !s) {
    return fail(s.error());
  }
  return out;
}

StoreResult<GmailAccountSummary> read_gmail_account(const Statement& row) {
  GmailAccountSummary out;
  auto external_id = row_columns::text(row, 0);
  if (!external_id) return fail(external_id.error());
  auto category = row_columns::optional_text(row, 1);
  if (!category) return fail(category.error());
  out.external_id = std::move(*external_id);
  out.category = std::move(*category);
  if (auto s = read_counts(row, 2,
                           {&out.mails, &out.revisions, &out.current_bytes, &out.all_revision_bytes,
                            &out.archive_runs, &out.archive_sources, &out.archive_source_bytes,
                            &out.html_fallback_mails});
      !s) {
    return fail(s.error());
  }
  return out;
}

StoreResult<WhatsappChatRow> read_whatsapp_chat(const Statement& row) {
  WhatsappChatRow out;
  auto public_id = row_columns::text(row, 0);
  if (!public_id) return fail(public_id.error());
  auto label = row_columns::text(row, 1);
  if (!label) return fail(label.error());
  auto kind = row_columns::text(row, 2);
  if (!kind) return fail(kind.error());
  auto messages = row_columns::count(row, 3);
  if (!messages) return fail(messages.error());
  auto last = row_columns::optional_int64(row, 4);
  if (!last) return fail(last.error());
  auto person = row_columns::optional_text(row, 5);
  if (!person) return fail(person.error());
  out.chat_public_id = std::move(*public_id);
  out.label = std::move(*label);
  out.kind = std::move(*kind);
  out.messages = *messages;
  out.last_message_at = *last;
  out.person_public_id = std::move(*person);
  return out;
}

// The UTF-8 forms of the Unicode White_Space characters, which the search
// box trims from both ends of a query.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80"};

std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (auto space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// The LIKE pattern of a search text: trimmed and wrapped in "%"; none when
// nothing is left to search for.
std::optional<std::string> whatsapp_pattern(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  const std::string_view text = trim_white_space(*query);
  if (text.empty()) return std::nullopt;
  return "%" + std::string(text) + "%";
}

}  // namespace

StoreResult<std::vector<VcardBookSummary>> list_vcard_books(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = (*connection)->cached(kVcardBooksSql);
  if (!stmt) return fail(stmt.error());
  return collect_rows<VcardBookSummary>(*stmt, read_vcard_book);
}

StoreResult<std::vector<GmailAccountSummary>> list_gmail_accounts(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = (*connection)->cached(kGmailAccountsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(kAppleMailRunMarker); !b) return fail(b.error());
  return collect_rows<GmailAccountSummary>(*stmt, read_gmail_account);
}

StoreResult<WhatsappChatPage> list_whatsapp_chats(const Store& store, const std::optional<std::string>& query,
                                                  std::uint32_t offset, std::int32_t page_size) {
  if (page_size < kMinWhatsappPageSize || page_size > kMaxWhatsappPageSize) {
    return fail(StoreErrorKind::invalid_selection);
  }
  const auto pattern = whatsapp_pattern(query);
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto total = (*connection)->query_int64(kWhatsappTotalSql, pattern);
  if (!total) return fail(total.error());
  auto stmt = (*connection)->cached(kWhatsappPageSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(pattern, static_cast<std::int64_t>(page_size), static_cast<std::int64_t>(offset));
      !b) {
    return fail(b.error());
  }
  auto rows = collect_rows<WhatsappChatRow>(*stmt, read_whatsapp_chat);
  if (!rows) return fail(rows.error());
  WhatsappChatPage page;
  page.total = *total < 0 ? 0 : static_cast<std::uint64_t>(*total);
  page.rows = std::move(*rows);
  return page;
}

StoreResult<std::optional<std::string>> load_owner_telegram_bio(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = (*connection)->cached(kOwnerTelegramBioSql);
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (!*step) return std::optional<std::string>();
  auto value = row_columns::optional_text(*stmt, 0);
  if (!value) return fail(value.error());
  return std::move(*value);
}

std::string_view hosted_source_kind_text(HostedSourceKind kind) {
  return kHostedSourceKindTexts[static_cast<std::size_t>(kind)];
}

std::optional<HostedSourceKind> parse_hosted_source_kind(std::string_view text) {
  for (std::size_t i = 0; i < kHostedSourceKindTexts.size(); ++i) {
    if (kHostedSourceKindTexts[i] == text) return static_cast<HostedSourceKind>(i);
  }
  return std::nullopt;
}

std::string hosted_source_kind_error(std::string_view text) {
  std::string out = "unknown variant `" + std::string(text) + "`, expected one of ";
  for (std::size_t i = 0; i < kHostedSourceKindTexts.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(kHostedSourceKindTexts[i]) + "`";
  }
  return out;
}

}  // namespace velk::graph
