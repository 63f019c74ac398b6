#include "velk-graph/src/people/people_summaries.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "velk-graph/src/people/party_label.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

constexpr std::string_view kDirectChannels =
    "'telegram_direct','whatsapp_direct','linkedin_direct','twitter_direct','facebook_direct','gmail_direct',"
    "'apple_direct'";

// Fully labelled: closeness, at least one sphere, and dimensions 0 and 8 rated.
constexpr std::string_view kFullyLabelled =
    "(state.closeness IS NOT NULL AND state.spheres_mask<>0 AND (state.rated_mask & 257)=257)";

const std::string& top_people_sql() {
  static const std::string sql =
      "SELECT person.public_id, SUM(agg.owner_sent_count+agg.peer_sent_count) AS total, "
      "MAX(COALESCE(importance.local_priority,0)) AS priority FROM person JOIN person_channel_aggregate agg "
      "ON agg.person_id=person.id LEFT JOIN person_importance importance ON importance.person_id=person.id "
      "WHERE person.kind='contact' AND person.status='active' AND agg.channel IN (" +
      std::string(kDirectChannels) + ") AND " + person_visibility_filter("person.id") +
      " GROUP BY person.id HAVING total>0 ORDER BY priority DESC, total DESC, person.public_id ASC LIMIT 5";
  return sql;
}

// A time too far out for a calendar year gives no year and is not counted.
const std::string& busiest_year_sql() {
  static const std::string sql =
      "SELECT CAST(strftime('%Y',message.occurred_at,'unixepoch') AS INTEGER) AS year, COUNT(*) AS n "
      "FROM message WHERE message.occurred_at IS NOT NULL AND " +
      hidden_direct_chat_filter("message.chat_id") +
      " GROUP BY year HAVING year IS NOT NULL ORDER BY n DESC, year DESC LIMIT 1";
  return sql;
}

const std::string& language_weights_sql() {
  static const std::string sql =
      "SELECT lang.key, TOTAL(lang.value*episode.message_count) FROM conversation_episode episode, "
      "json_each(episode.language_mix) lang WHERE episode.segmentation_version=1 AND episode.chat_id IS NOT NULL "
      "AND episode.language_mix<>'{}' AND " +
      hidden_direct_chat_filter("episode.chat_id") + " AND lang.type IN ('real','integer') GROUP BY lang.key";
  return sql;
}

const std::string& readiness_sql() {
  static const std::string sql =
      "SELECT person.public_id, COALESCE(projection.label,''), readiness.deterministic, readiness.vectors, "
      "readiness.topics, readiness.llm, readiness.plan_rank FROM person_readiness readiness INDEXED BY "
      "person_readiness_by_rank JOIN person ON person.id=readiness.person_id LEFT JOIN contact_projection "
      "projection ON projection.person_id=person.id WHERE readiness.plan_rank>?1 AND person.kind='contact' AND "
      "person.status='active' AND " +
      person_visibility_filter_for_alias("person") + " ORDER BY readiness.plan_rank LIMIT ?2";
  return sql;
}

const std::string& rated_counts_sql() {
  static const std::string sql = [] {
    std::string s = "SELECT COALESCE(SUM(" + std::string(kFullyLabelled) + "),0)";
    for (int d = 0; d <= 8; ++d) {
      s += ", COALESCE(SUM((state.rated_mask & " + std::to_string(1 << d) + ")<>0),0)";
    }
    s += " FROM person_owner_state state JOIN person ON person.id=state.person_id WHERE person.kind='contact' "
         "AND person.status='active' AND " +
         person_visibility_filter_for_alias("person");
    return s;
  }();
  return sql;
}

const std::string& labeling_queue_sql() {
  static const std::string sql =
      "SELECT COUNT(*) FROM (SELECT 1 FROM contact_projection projection JOIN person ON "
      "person.id=projection.person_id LEFT JOIN person_owner_state state ON state.person_id=person.id WHERE "
      "person.kind='contact' AND person.status='active' AND (state.person_id IS NULL OR (state.hidden=0 AND NOT " +
      std::string(kFullyLabelled) + ")) LIMIT " + std::to_string(kLabelingQueueCap) + ")";
  return sql;
}

std::string postal_attribute_exists(std::string_view attribute, std::string_view value_test) {
  return "EXISTS(SELECT 1 FROM address_book_card card JOIN address_book_card_revision revision ON "
         "revision.id=card.current_revision_id AND revision.card_id=card.id JOIN source_identity peer ON "
         "peer.id=card.identity_id JOIN person ON person.id=peer.person_id, json_each(revision.fields_json,"
         "'$.fields.attributes." +
         std::string(attribute) +
         "') attr WHERE card.observation_state='current' AND person.status='active' AND person.kind<>'owner' AND "
         "attr.type='text' AND " +
         std::string(value_test) + " AND " + person_visibility_filter("peer.person_id") + " LIMIT 1)";
}

const std::string& contact_filter_sql() {
  static const std::string sql = [] {
    std::string codes = "attr.value COLLATE NOCASE IN(";
    for (char a = 'A'; a <= 'Z'; ++a) {
      for (char b = 'A'; b <= 'Z'; ++b) {
        if (a != 'A' || b != 'A') codes += ',';
        codes += '\'';
        codes += a;
        codes += b;
        codes += '\'';
      }
    }
    codes += ')';
    return "SELECT " +
           postal_attribute_exists("postal_city",
                                   "length(CAST(attr.value AS BLOB)) BETWEEN 1 AND 128 AND attr.value=trim(attr.value)") +
           ", " + postal_attribute_exists("postal_country", codes) +
           ", EXISTS(SELECT 1 FROM contact_phone_country country JOIN person ON person.id=country.person_id WHERE "
           "person.status='active' AND person.kind<>'owner' AND " +
           person_visibility_filter("country.person_id") + " LIMIT 1)";
  }();
  return sql;
}

constexpr std::string_view kContactGroupsSql =
    "SELECT groups.id, substr(groups.name,1,513), length(CAST(groups.name AS BLOB))>512, account.external_id, "
    "groups.stable_key FROM address_book_group groups JOIN source_account account ON account.id=groups.account_id "
    "WHERE groups.id>?1 AND EXISTS(SELECT 1 FROM address_book_group_member member JOIN address_book_card card ON "
    "card.id=member.card_id JOIN source_identity identity ON identity.id=card.identity_id JOIN person ON "
    "person.id=identity.person_id WHERE member.group_id=groups.id AND member.valid_to IS NULL AND "
    "card.observation_state='current' AND person.status='active' AND NOT EXISTS(SELECT 1 FROM person_owner_state "
    "state WHERE state.person_id=person.id AND state.hidden=1)) ORDER BY groups.id LIMIT ?2";

// Ends the read transaction on every path; nothing was changed, so a
// rollback is the plain way out.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& connection) : connection_(connection) {}
  StoreStatus begin() {
    auto s = connection_.exec("BEGIN");
    open_ = s.has_value();
    return s;
  }
  ~ReadTransaction() {
    if (open_ && !connection_.autocommit()) (void)connection_.exec("ROLLBACK");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Connection& connection_;
  bool open_ = false;
};

StoreResult<std::uint32_t> as_u32(std::int64_t value) {
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return fail(StoreErrorKind::schema_error);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

StoreResult<FirstInsights> load_first_insights(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  Connection& conn = connection->get();
  FirstInsights out;
  {
    auto stmt = conn.cached(top_people_sql());
    if (!stmt) return fail(stmt.error());
    while (true) {
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (!*step) break;
      auto id = row_columns::text(*stmt, 0);
      if (!id) return fail(id.error());
      auto total = row_columns::int64(*stmt, 1);
      if (!total) return fail(total.error());
      out.top_people.push_back({std::move(*id), *total});
    }
  }
  {
    auto stmt = conn.cached(busiest_year_sql());
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step) {
      auto year = row_columns::int64(*stmt, 0);
      if (!year) return fail(year.error());
      auto count = row_columns::int64(*stmt, 1);
      if (!count) return fail(count.error());
      out.busiest_year = BusiestYear{*year, *count};
    }
  }
  {
    auto stmt = conn.cached(language_weights_sql());
    if (!stmt) return fail(stmt.error());
    std::vector<LanguageShare> weights;
    double total = 0;
    while (true) {
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (!*step) break;
      auto key = row_columns::text(*stmt, 0);
      if (!key) return fail(key.error());
      const double weight = stmt->column_double(1);
      total += weight;
      weights.push_back({std::move(*key), weight});
    }
    if (total > 0 && std::isfinite(total)) {
      for (auto& entry : weights) entry.share /= total;
      std::sort(weights.begin(), weights.end(), [](const LanguageShare& a, const LanguageShare& b) {
        const auto order = std::strong_order(b.share, a.share);
        if (order != 0) return order < 0;
        return a.key < b.key;
      });
      if (weights.size() > 20) weights.resize(20);
      out.languages = std::move(weights);
    }
  }
  return out;
}

StoreResult<ReadinessPage> list_readiness_people(const Store& store, std::optional<std::uint64_t> after_rank,
                                                 std::uint32_t page_size) {
  if (page_size < 1 || page_size > kMaxReadinessPage) return fail(StoreErrorKind::invalid_selection);
  const std::int64_t bound =
      after_rank ? static_cast<std::int64_t>(
                       std::min<std::uint64_t>(*after_rank, std::numeric_limits<std::int64_t>::max()))
                 : 0;
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = connection->get().cached(readiness_sql());
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(bound, static_cast<std::int64_t>(page_size) + 1); !b) return fail(b.error());
  ReadinessPage page;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    const Statement& row = *stmt;
    ReadinessRow out;
    auto id = row_columns::text(row, 0);
    if (!id) return fail(id.error());
    auto label = row_columns::text(row, 1);
    if (!label) return fail(label.error());
    out.public_id = std::move(*id);
    out.label = fallback_party_label(*label, PartyKind::contact);
    bool* flags[] = {&out.deterministic, &out.vectors, &out.topics, &out.llm};
    for (int i = 0; i < 4; ++i) {
      auto flag = row_columns::flag(row, 2 + i);
      if (!flag) return fail(flag.error());
      *flags[i] = *flag;
    }
    auto rank = row_columns::int64(row, 6);
    if (!rank) return fail(rank.error());
    out.plan_rank = *rank;
    page.rows.push_back(std::move(out));
  }
  if (page.rows.size() > page_size) {
    page.rows.resize(page_size);
    page.next_cursor = page.rows.back().plan_rank;
  }
  return page;
}

StoreResult<LabelingQueueCount> count_labeling_queue(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  Connection& conn = connection->get();
  ReadTransaction transaction(conn);
  if (auto s = transaction.begin(); !s) return fail(s.error());
  LabelingQueueCount out;
  {
    auto row = conn.query_row(rated_counts_sql());
    if (!row) return fail(row.error());
    auto rated = as_u32(row->column_int64(0));
    if (!rated) return fail(rated.error());
    out.rated = *rated;
    for (int d = 0; d <= 8; ++d) {
      auto count = as_u32(row->column_int64(1 + d));
      if (!count) return fail(count.error());
      out.rated_by_dimension[static_cast<std::uint8_t>(d)] = *count;
    }
  }
  auto waiting = conn.query_int64(labeling_queue_sql());
  if (!waiting) return fail(waiting.error());
  auto n = as_u32(*waiting);
  if (!n) return fail(n.error());
  out.queue = std::min<std::uint32_t>(*n, kLabelingQueueCap - 1);
  out.queue_more = *n >= kLabelingQueueCap;
  return out;
}

StoreResult<ContactFilterAvailability> contact_filter_availability(const Store& store) {
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto row = connection->get().query_row(contact_filter_sql());
  if (!row) return fail(row.error());
  return ContactFilterAvailability{row->column_int64(0) != 0, row->column_int64(1) != 0, row->column_int64(2) != 0};
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the straddling character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string contact_group_key(std::string_view account_external_id, std::string_view stable_key) {
  std::string input("contacts-owner-group-v1");
  input.push_back('\0');
  const auto framed = [&input](std::string_view part) {
    const std::uint64_t n = part.size();
    for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<char>((n >> shift) & 0xff));
    input.append(part);
  };
  framed(account_external_id);
  framed(stable_key);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 32; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

StoreResult<std::vector<ContactGroup>> list_contact_groups(const Store& store, std::optional<std::int64_t> after_id,
                                                           std::int32_t page_size) {
  if (page_size < 1 || page_size > kMaxContactGroupPage) return fail(StoreErrorKind::invalid_selection);
  if (after_id && *after_id <= 0) return fail(StoreErrorKind::invalid_selection);
  auto connection = store.connection();
  if (!connection) return fail(connection.error());
  auto stmt = connection->get().cached(kContactGroupsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(after_id.value_or(0), page_size); !b) return fail(b.error());
  std::vector<ContactGroup> groups;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) return groups;
    const Statement& row = *stmt;
    auto id = row_columns::int64(row, 0);
    if (!id) return fail(id.error());
    auto name = row_columns::text(row, 1);
    if (!name) return fail(name.error());
    auto truncated = row_columns::flag(row, 2);
    if (!truncated) return fail(truncated.error());
    auto account = row_columns::text(row, 3);
    if (!account) return fail(account.error());
    auto key = row_columns::text(row, 4);
    if (!key) return fail(key.error());
    ContactGroup group;
    group.id = *id;
    group.name = utf8_prefix(*name, kMaxContactGroupNameBytes);
    group.name_truncated = *truncated;
    group.group_key = contact_group_key(*account, *key);
    groups.push_back(std::move(group));
  }
}

}  // namespace velk::graph
