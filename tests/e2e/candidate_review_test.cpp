// The owner's review of the name candidate the sample is made to show: after
// the import and the identity pass, the address-book "Maria Lopez" and the chat
// partner "Maria Lopez" are two persons with one pending address-book name
// candidate; accepting it makes one person, and undoing that merge gives the
// two persons back.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/identity_store/identity_pass.h"
#include "velk-graph/src/ingest/artifacts/export_byte_sources.h"
#include "velk-graph/src/ingest/progressive/telegram_queued_import.h"
#include "velk-graph/src/person/merge_entries.h"
#include "velk-graph/src/person/person_undo.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

constexpr const char* kMariaPersons =
    "SELECT COUNT(DISTINCT person_id) FROM source_identity WHERE label = 'Maria Lopez' "
    "AND (external_id LIKE 'user%' OR external_id LIKE 'ab:%')";

TEST(CandidateReview, AcceptingTheNameCandidateMergesAndUndoingSplitsAgain) {
  const velk::testing::TempDir dir;
  Store store = test::make_current_workspace(dir);
  const int fd = ::open(VELK_SAMPLE_EXPORT, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto source = open_descriptor_source(fd);
  ASSERT_TRUE(source) << source.error().describe();
  auto imported = run_telegram_file_import(store, std::move(*source), TelegramFileImportOptions{});
  ASSERT_TRUE(imported) << imported.error().describe();
  auto pass = run_identity_pass(store, IdentityPassOptions{});
  ASSERT_TRUE(pass) << pass.error().code;

  auto conn = store.connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)->query_int64(kMariaPersons).value_or(-1), 2);
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM merge_candidate WHERE state = 'pending'").value_or(-1), 1);
  const auto candidate = (*conn)->query_int64(
      "SELECT id FROM merge_candidate WHERE state = 'pending' AND rule_id = 'R5.address_book_name.v2'");
  ASSERT_TRUE(candidate);

  auto accepted = accept_candidate_by_owner(store, *candidate, true);
  ASSERT_TRUE(accepted) << accepted.error().describe();
  ASSERT_TRUE(accepted->merge_event_id);
  EXPECT_EQ((*conn)->query_int64(kMariaPersons).value_or(-1), 1);
  const auto survivor = (*conn)->query_int64(
      "SELECT DISTINCT person_id FROM source_identity WHERE label = 'Maria Lopez' AND external_id LIKE 'user%'");
  ASSERT_TRUE(survivor);

  ASSERT_TRUE((*conn)->exec("BEGIN IMMEDIATE"));
  auto undone = undo_and_settle(**conn, *survivor, *accepted->merge_event_id);
  ASSERT_TRUE(undone) << undone.error().describe();
  ASSERT_TRUE((*conn)->exec("COMMIT"));
  EXPECT_EQ((*conn)->query_int64(kMariaPersons).value_or(-1), 2);
}

}  // namespace
}  // namespace velk::graph
