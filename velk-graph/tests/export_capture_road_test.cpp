// A Telegram export file captured into the artifact store, read back from
// its stored chunks, and its people written as source identities.
#include <gtest/gtest.h>

#include <fstream>

#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/ingest/artifacts/artifact_capture.h"
#include "velk-graph/src/ingest/import_sink/export_reader.h"
#include "velk-graph/src/storage/uuid_v7.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

class IdentitySink final : public import_sink::ExportSink {
 public:
  IdentitySink(Connection& connection, std::string artifact) : connection_(connection), artifact_(std::move(artifact)) {}
  StoreStatus owner(const import_sink::TelegramOwner& o) override {
    auto account = ensure_owner_source_account(connection_, "telegram", o.external_id, o.display_name);
    if (!account) return fail(account.error());
    account_ = *account;
    return {};
  }
  StoreStatus owner_phone(std::string_view) override { return {}; }
  StoreStatus owner_bio(std::string_view) override { return {}; }
  StoreStatus contact(const import_sink::ContactRow&) override { return {}; }
  StoreStatus top_peer(const import_sink::TopPeerEntry&) override { return {}; }
  StoreStatus chat_start(const import_sink::TelegramChatHeader&) override { return {}; }
  StoreStatus message(import_sink::ExportMessage&& m) override {
    if (!m.author_external_id) return {};
    std::optional<std::string_view> label;
    if (m.author_label) label = *m.author_label;
    auto identity = upsert_export_identity(cache_, connection_, account_, *m.author_external_id, label, artifact_);
    if (!identity) return fail(identity.error());
    return {};
  }
  StoreStatus chat_end() override { return {}; }

 private:
  Connection& connection_;
  std::string artifact_;
  std::int64_t account_ = 0;
  ExportIdentityCache cache_;
};

TEST(ExportCaptureRoad, CapturedExportNamesItsPeople) {
  test::PersonGraph g;
  velk::testing::TempDir dir;
  const auto path = dir.file("result.json");
  std::string document =
      R"({"personal_information":{"user_id":1,"first_name":"Owen"},"chats":{"list":[{"id":5,"type":"personal_chat",)"
      R"("name":"Ann","messages":[)";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) document += ",";
    document += i % 2 == 0 ? R"({"id":)" + std::to_string(i) + R"(,"type":"message","from":"Ann","from_id":"user7","text":"hello there"})"
                           : R"({"id":)" + std::to_string(i) + R"(,"type":"message","from":"Owen","from_id":"user1","text":"hi"})";
  }
  document += "]}]}}";
  {
    std::ofstream out(path, std::ios::binary);
    out << document;
  }
  auto artifact = new_uuid_v7();
  auto attempt = new_uuid_v7();
  ASSERT_TRUE(artifact && attempt);
  g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", *artifact);
  auto file = FileByteStream::open(path);
  ASSERT_TRUE(file);
  ActivityProgressTarget progress(nullptr, nullptr);
  auto captured = capture_artifact(
      CaptureRequest{*attempt, {}, document.size(), *file, g.store(), *artifact, progress, std::nullopt, 5});
  ASSERT_TRUE(captured) << captured.error().describe();

  auto reader = new_artifact_chunk_reader(g.store(), captured->artifact_id, {});
  IdentitySink sink(g.conn(), captured->artifact_id);
  auto outcome = import_sink::read_telegram_export(*reader, sink);
  ASSERT_TRUE(outcome) << outcome.error().describe();
  EXPECT_EQ(outcome->messages, 20000u);
  EXPECT_GT(g.query("SELECT COUNT(*) FROM artifact_blob_chunk WHERE artifact_id=?1", captured->artifact_id), 1);
  EXPECT_EQ(g.text("SELECT group_concat(external_id||'|'||ifnull(label,'-')||'|'||is_owner, ' ') FROM "
                   "(SELECT * FROM source_identity ORDER BY external_id)"),
            "user1|Owen|1 user7|Ann|0");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_artifact_observation WHERE artifact_id=?1", captured->artifact_id), 2);
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
}

}  // namespace
}  // namespace velk::graph
