#include "velk-graph/src/storage/change_domains.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::graph {
namespace {

using D = ChangeDomain;

constexpr ChangeMask kProjectionTableMask = D::people | D::analytics | D::profiles | D::search | D::llm;

// ---- Table-level classification ---------------------------------------------

struct TableCase {
  std::string_view table;
  ChangeMask expected;
};

TEST(ChangeDomainsTable, ClassifiesEachRuleByName) {
  const TableCase cases[] = {
      // Known tables, including names that look like another rule would apply.
      {"person", D::people | D::identity},
      {"message", D::messages},
      {"contact_projection_revision", D::channel_stats},
      {"intelligence_analysis_job", D::internal},
      {"mcp_read_log", D::mail_work | D::goals},
      {"context_company", D::people | D::graph | D::profiles | D::search | D::connection_map},
      {"apple_calendar_revision", D::people | D::messages | D::sources},
      {"owner_tag", D::people | D::owner | D::strategy | D::mesh},
      {"artifact_blob_chunk", D::lineage},
      {"readiness_wave", D::readiness},
      {"agent_write_policy", D::agent_proposals},
      {"owner_topic", D::owner_profile},
      {"community_sync_marker", D::community},
      {"gmail_zez_assessment", D::mail},
      {"circle_v2_model_task_policy", D::settings},     // known beats the mesh prefix
      {"circle_v2_approval", D::internal},              // known beats the mesh prefix
      {"mesh_search_coverage", D::internal},            // known beats the mesh prefix
      {"backup_payload_content", D::internal},          // known beats the shadow ending
      {"context_claim_fts_map", D::search},
      {"calendar_owner_fts", D::people | D::messages | D::sources},
      // Full-text shadow tables of a known base.
      {"message_search_fts_data", D::search},
      {"message_search_fts_idx", D::search},
      {"message_search_fts_content", D::search},
      {"message_search_fts_docsize", D::search},
      {"message_search_fts_config", D::search},
      {"calendar_owner_fts_idx", D::people | D::messages | D::sources},
      {"circle_fact_lexical_fts_config", D::search | D::mesh},
      // A shadow ending whose base is unknown falls through to the later rules.
      {"unknown_index_data", kAllDomainsButInternal},
      {"_data", kAllDomainsButInternal},
      {"mesh_new_index_data", D::mesh},
      {"message_search_fts_data_data", kAllDomainsButInternal},
      // The engine's own tables.
      {"sqlite_sequence", D::internal},
      {"sqlite_stat1", D::internal},
      {"sqlite_stat4", D::internal},
      {"sqlite_schema", kAllDomainsButInternal},
      {"sqlite_sequence_data", kAllDomainsButInternal},
      // Mesh prefixes.
      {"circle_v2_future_table", D::mesh},
      {"mesh_future_table", D::mesh},
      {"circle_future_table", kAllDomainsButInternal},
      // Unknown names, including near misses of known ones: the match is exact.
      {"no_such_table", kAllDomainsButInternal},
      {"Person", kAllDomainsButInternal},
      {"person ", kAllDomainsButInternal},
      {"perso", kAllDomainsButInternal},
      {std::string_view("person\0x", 8), kAllDomainsButInternal},
      {"", kAllDomainsButInternal},
  };
  for (const auto& c : cases) {
    TableClassifierCache cache;
    EXPECT_EQ(classify_change_table(cache, "main", c.table), c.expected) << "table '" << c.table << "'";
  }
}

TEST(ChangeDomainsTable, KnownTableLookupIsExact) {
  EXPECT_EQ(change_domains_of_table("person"), D::people | D::identity);
  EXPECT_EQ(change_domains_of_table("workspace_reset_token"), D::internal);
  EXPECT_EQ(change_domains_of_table("whatsapp_sync_state"), D::sources);
  EXPECT_EQ(change_domains_of_table("account_observation"), D::people | D::profiles);
  EXPECT_EQ(change_domains_of_table("velk_send_intent"), D::internal);
  // Shadow and prefix rules belong to the change classification, not to the
  // table of known names.
  EXPECT_EQ(change_domains_of_table("message_search_fts_data"), std::nullopt);
  EXPECT_EQ(change_domains_of_table("circle_v2_future_table"), std::nullopt);
  EXPECT_EQ(change_domains_of_table("sqlite_sequence"), std::nullopt);
  EXPECT_EQ(change_domains_of_table("persons"), std::nullopt);
  EXPECT_EQ(change_domains_of_table(""), std::nullopt);
}

TEST(ChangeDomainsTable, OtherDatabasesAnnounceNothingAndLeaveTheCacheAlone) {
  TableClassifierCache cache;
  for (std::string_view db : {"temp", "aux", "Main", "main ", ""}) {
    EXPECT_EQ(classify_change_table(cache, db, "person"), 0u) << db;
    EXPECT_EQ(classify_change_table(cache, db, "no_such_table"), 0u) << db;
  }
  EXPECT_FALSE(cache.filled);
}

TEST(ChangeDomainsTable, RemembersOnlyTheLastTable) {
  TableClassifierCache cache;
  EXPECT_EQ(classify_change_table(cache, "main", "person"), D::people | D::identity);
  EXPECT_TRUE(cache.filled);
  EXPECT_EQ(cache.table, "person");
  EXPECT_EQ(cache.mask, D::people | D::identity);

  // A run of changes to the same table is answered from the cache, not
  // classified again: a planted mask shows through.
  cache.mask = D::goals;
  EXPECT_EQ(classify_change_table(cache, "main", "person"), D::goals);

  // A different table is classified afresh; the previous mask never carries over.
  EXPECT_EQ(classify_change_table(cache, "main", "message"), D::messages);
  EXPECT_EQ(cache.table, "message");
  EXPECT_EQ(classify_change_table(cache, "main", "person"), D::people | D::identity);
  EXPECT_EQ(classify_change_table(cache, "main", "unknown"), kAllDomainsButInternal);
  EXPECT_EQ(classify_change_table(cache, "main", "person"), D::people | D::identity);

  // A change in another database between two runs does not disturb the cache.
  EXPECT_EQ(classify_change_table(cache, "temp", "message"), 0u);
  EXPECT_EQ(cache.table, "person");
}

// ---- Domain names ------------------------------------------------------------

TEST(ChangeDomainsNames, AreListedInBitOrder) {
  const std::vector<std::string_view> all = {
      "people",   "messages", "identity",      "graph",    "analytics",      "profiles",  "owner",
      "strategy", "search",   "llm",           "settings", "mesh",           "sources",   "internal",
      "owner_profile", "labeling", "connection_map", "community", "readiness", "mail_work",
      "agent_proposals", "goals", "mail", "lineage", "channel_stats"};
  EXPECT_EQ(change_domain_names(0xffffffffu), all);  // bits above the last domain are ignored

  std::vector<std::string_view> without_internal = all;
  without_internal.erase(without_internal.begin() + 13);
  EXPECT_EQ(change_domain_names(kAllDomainsButInternal), without_internal);

  EXPECT_EQ(change_domain_names(D::channel_stats | D::people | D::internal),
            (std::vector<std::string_view>{"people", "internal", "channel_stats"}));
  EXPECT_TRUE(change_domain_names(0).empty());
  EXPECT_TRUE(change_domain_names(1u << 25).empty());
}

// ---- Row refinements ---------------------------------------------------------

// A changed row whose columns are given per side; a column not given cannot
// be read, as when the engine refuses the access.
class FakeRowChange : public RowChange {
 public:
  using Row = std::map<int, RowValue>;

  FakeRowChange(Op op, Row before, Row after) : op_(op), before_(std::move(before)), after_(std::move(after)) {}

  Op op() const noexcept override { return op_; }
  std::optional<RowValue> old_value(int column) const noexcept override { return find(before_, column); }
  std::optional<RowValue> new_value(int column) const noexcept override { return find(after_, column); }

 private:
  static std::optional<RowValue> find(const Row& row, int column) {
    auto it = row.find(column);
    if (it == row.end()) return std::nullopt;
    return it->second;
  }

  Op op_;
  Row before_;
  Row after_;
};

using Op = RowChange::Op;
using Row = FakeRowChange::Row;

struct RowCase {
  std::string name;
  FakeRowChange row;
  ChangeMask expected;
};

void expect_row_cases(std::string_view table, const std::vector<RowCase>& cases) {
  // One cache for the whole run, as on a connection: the refinement must
  // apply to every row even though the table is classified once.
  TableClassifierCache cache;
  for (const auto& c : cases) {
    EXPECT_EQ(note_table_change(cache, "main", table, c.row), c.expected) << c.name;
  }
  for (const auto& c : cases) {
    EXPECT_EQ(note_table_change(cache, "temp", table, c.row), 0u) << c.name << " (temp)";
  }
}

Row job_row(RowValue task) {
  return {{0, RowValue::text("job-id")}, {1, RowValue::text("key")}, {2, task}, {3, RowValue::text("input")}};
}

TEST(ChangeDomainsRows, LabelingJobsAddLabeling) {
  const auto labeling = RowValue::text("labeling_frame.v1");
  const auto other = RowValue::text("context_memory.v1");
  const ChangeMask with_labeling = D::internal | D::labeling;
  expect_row_cases(
      "intelligence_analysis_job",
      {
          {"insert labeling", {Op::insert, {}, job_row(labeling)}, with_labeling},
          {"insert other task", {Op::insert, {}, job_row(other)}, D::internal},
          {"insert reads the new row", {Op::insert, job_row(labeling), job_row(other)}, D::internal},
          {"delete labeling", {Op::del, job_row(labeling), {}}, with_labeling},
          {"delete other task", {Op::del, job_row(other), {}}, D::internal},
          {"delete reads the old row", {Op::del, job_row(other), job_row(labeling)}, D::internal},
          {"update away from labeling", {Op::update, job_row(labeling), job_row(other)}, with_labeling},
          {"update into labeling", {Op::update, job_row(other), job_row(labeling)}, with_labeling},
          {"update of another task", {Op::update, job_row(other), job_row(other)}, D::internal},
          {"unreadable task", {Op::insert, {}, {{1, labeling}, {3, labeling}}}, with_labeling},
          {"unreadable old task", {Op::update, {}, job_row(other)}, with_labeling},
          {"task not text", {Op::insert, {}, job_row(RowValue::other())}, D::internal},
          {"null task", {Op::insert, {}, job_row(RowValue::null())}, D::internal},
          {"task with a suffix", {Op::insert, {}, job_row(RowValue::text("labeling_frame.v10"))}, D::internal},
          {"other operation is table-level", {Op::other, job_row(labeling), job_row(labeling)}, D::internal},
      });
}

Row result_row(RowValue column2, RowValue kind) {
  return {{0, RowValue::text("job-id")}, {1, RowValue::integer(1)}, {2, column2}, {3, kind}};
}

TEST(ChangeDomainsRows, MailThreadSummariesAddMail) {
  const auto summary = RowValue::text("mail_thread_summary.v1");
  const auto other = RowValue::text("claims.v1");
  const ChangeMask with_mail = D::strategy | D::mail;
  expect_row_cases("intelligence_analysis_job_result",
                   {
                       {"insert summary", {Op::insert, {}, result_row(other, summary)}, with_mail},
                       {"kind is column 3, not 2", {Op::insert, {}, result_row(summary, other)}, D::strategy},
                       {"delete summary", {Op::del, result_row(other, summary), {}}, with_mail},
                       {"update from summary", {Op::update, result_row(other, summary), result_row(other, other)},
                        with_mail},
                       {"update of another kind", {Op::update, result_row(other, other), result_row(other, other)},
                        D::strategy},
                       {"unreadable kind", {Op::del, {}, {}}, with_mail},
                       {"other operation", {Op::other, {}, {}}, D::strategy},
                   });
  // The labeling refinement belongs to the job table only.
  expect_row_cases("intelligence_analysis_job_result",
                   {{"labeling task in a result", {Op::insert, {}, job_row(RowValue::text("labeling_frame.v1"))},
                     D::strategy}});
}


Row projection_row(std::int64_t revision, std::int64_t owner_revision) {
  return {
      {kId, RowValue::text("default")},
      {kRevision, RowValue::integer(revision)},
      {kOwnerRevision, RowValue::integer(owner_revision)},
      {kFrontierOrder, RowValue::integer(0)},
      {kPriorityProfileSha256, RowValue::null()},
      {kPriorityCursorJson, RowValue::null()},
      {kPriorityRevision, RowValue::integer(0)},
      {kResolveProfileHash, RowValue::text("")},
      {kResolveCursor, RowValue::text("")},
      {kResolveUpper, RowValue::text("")},
      {kResolveComplete, RowValue::integer(0)},
      {kDefinitionGeneration, RowValue::text("")},
      {kDefinitionCursor, RowValue::text("")},
      {kDefinitionUpper, RowValue::text("")},
      {kDefinitionSourceSnapshot, RowValue::text("")},
      {kDefinitionComplete, RowValue::integer(0)},
      {kUnitRevision, RowValue::integer(0)},
      {kDefinitionVectorRevision, RowValue::integer(0)},
      {kDefinitionVectorCount, RowValue::integer(0)},
      {kCorridorReactivationRevision, RowValue::integer(0)},
  };
}

Row with(Row row, int column, RowValue value) {
  row[column] = value;
  return row;
}

Row without(Row row, int column) {
  row.erase(column);
  return row;
}

TEST(ChangeDomainsRows, ProjectionStateBookkeepingIsInternalOnly) {
  const Row base = projection_row(7, 3);
  const std::string text_4096(4096, 'x');
  const std::string text_4097(4097, 'x');
  const auto cursor = RowValue::text("o1:12:object");
  const auto json = RowValue::text("{\"_band_planner\":{}}");
  const ChangeMask internal = D::internal;
  const ChangeMask table = kProjectionTableMask;

  expect_row_cases(
      "context_memory_projection_state",
      {
          // Updates that keep both revisions.
          {"cursor moves", {Op::update, base, with(base, kDefinitionCursor, cursor)}, internal},
          {"counters move", {Op::update, base, with(with(base, kPriorityRevision, RowValue::integer(9)), kUnitRevision,
                                                     RowValue::integer(4))},
           internal},
          {"flag set", {Op::update, base, with(base, kResolveComplete, RowValue::integer(1))}, internal},
          {"json kept as text", {Op::update, with(base, kPriorityCursorJson, json),
                                 with(base, kPriorityCursorJson, RowValue::text("{}"))},
           internal},
          {"text at the limit", {Op::update, base, with(base, kResolveUpper, RowValue::text(text_4096))}, internal},
          {"no change at all", {Op::update, base, base}, internal},
          // Updates that announce the table's mask.
          {"revision raised", {Op::update, base, projection_row(8, 3)}, table},
          {"owner revision raised", {Op::update, base, projection_row(7, 4)}, table},
          {"json appears", {Op::update, base, with(base, kPriorityCursorJson, json)}, table},
          {"json cleared", {Op::update, with(base, kPriorityCursorJson, json), base}, table},
          {"sha appears", {Op::update, base, with(base, kPriorityProfileSha256, RowValue::text(std::string(64, 'a')))},
           table},
          {"text over the limit", {Op::update, base, with(base, kResolveUpper, RowValue::text(text_4097))}, table},
          {"text over the limit before", {Op::update, with(base, kDefinitionUpper, RowValue::text(text_4097)), base},
           table},
          {"text column null", {Op::update, base, with(base, kDefinitionGeneration, RowValue::null())}, table},
          {"flag out of range", {Op::update, base, with(base, kDefinitionComplete, RowValue::integer(2))}, table},
          {"flag as text", {Op::update, base, with(base, kDefinitionComplete, RowValue::text("1"))}, table},
          {"negative counter", {Op::update, base, with(base, kCorridorReactivationRevision, RowValue::integer(-1))},
           table},
          {"counter not an integer", {Op::update, base, with(base, kFrontierOrder, RowValue::other())}, table},
          {"negative revision kept", {Op::update, projection_row(-1, 3), projection_row(-1, 3)}, table},
          {"revision not an integer", {Op::update, with(base, kRevision, RowValue::other()),
                                       with(base, kRevision, RowValue::other())},
           table},
          {"other id", {Op::update, base, with(base, kId, RowValue::text("other"))}, table},
          {"unreadable column", {Op::update, base, without(base, kDefinitionVectorCount)}, table},
          {"unreadable old row", {Op::update, {}, base}, table},
          // Unreadable nullable columns would pass as null; they must not.
          {"unreadable json in both rows", {Op::update, without(base, kPriorityCursorJson),
                                            without(base, kPriorityCursorJson)},
           table},
          // Inserts.
          {"insert at zero", {Op::insert, {}, projection_row(0, 0)}, internal},
          {"insert at zero with json", {Op::insert, {}, with(projection_row(0, 0), kPriorityCursorJson, json)},
           internal},
          {"insert with a revision", {Op::insert, {}, projection_row(1, 0)}, table},
          {"insert with an owner revision", {Op::insert, {}, projection_row(0, 1)}, table},
          {"insert with a bad column", {Op::insert, {}, with(projection_row(0, 0), kUnitRevision,
                                                             RowValue::integer(-5))},
           table},
          {"insert with an unreadable column", {Op::insert, {}, without(projection_row(0, 0), kId)}, table},
          {"insert with an unreadable sha", {Op::insert, {}, without(projection_row(0, 0), kPriorityProfileSha256)},
           table},
          // Other changes.
          {"delete", {Op::del, base, {}}, table},
          {"other operation", {Op::other, base, base}, table},
      });
}

}  // namespace
}  // namespace velk::graph
