// A Telegram export imported into the graph: whole in one transaction, and
// in slices of any size, from a plain file and from a ZIP archive, all give
// the same graph; the same bytes again are a duplicate; a second run over an
// artifact under import is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>

#include "test-support/src/telegram_export_generator.h"
#include "velk-graph/src/ingest/artifacts/artifact_capture.h"
#include "velk-graph/src/ingest/artifacts/export_byte_sources.h"
#include "velk-graph/src/ingest/import_sink/telegram_import_context.h"
#include "velk-graph/src/ingest/progressive/telegram_archive_import.h"
#include "velk-graph/src/ingest/progressive/telegram_queued_import.h"
#include "velk-graph/src/storage/uuid_v7.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/person_graph.h"
#include "velk-graph/tests/support/telegram_dump.h"

namespace velk::graph {
namespace {

// Every kind of section, two identical address-book rows, a row without a
// phone, a chat ending before another begins, a message edited later.
constexpr std::string_view kFixture = R"({
 "about": "x",
 "personal_information": {"user_id": 100, "first_name": "Owen", "last_name": "Park",
   "phone_number": "+44 7700 900123", "username": "@owen", "bio": "Builds things"},
 "contacts": {"about": "", "list": [
   {"first_name": "Ann", "last_name": "Lee", "phone_number": "+44 7700 900001", "date_unixtime": "1600000000"},
   {"first_name": "Ann", "last_name": "Lee", "phone_number": "+44 7700 900001", "date_unixtime": "1600000000"},
   {"first_name": "Bob", "last_name": "", "phone_number": "", "date_unixtime": "1600000001"},
   {"first_name": "Ёлка", "last_name": "Зимняя", "phone_number": "+7 916 000-00-01, +7 916 000 00 01"}]},
 "frequent_contacts": {"list": [
   {"id": 7, "category": "people", "type": "user", "name": "Ann", "rating": 0.5},
   {"id": 8, "category": "people", "type": "user", "name": "Cy", "rating": 0.25}]},
 "chats": {"about": "", "list": [
  {"name": "Ann Lee", "type": "personal_chat", "id": 7, "messages": [
    {"id": 1, "type": "message", "date_unixtime": "1700000000", "from": "Ann Lee", "from_id": "user7", "text": "hi"},
    {"id": 2, "type": "message", "date_unixtime": "1700000100", "from": "Owen", "from_id": "user100", "text": "hello @owen"},
    {"id": 3, "type": "service", "date_unixtime": "1700000200", "actor": "Owen", "actor_id": "user100",
     "action": "phone_call", "duration_seconds": 30, "text": ""},
    {"id": 4, "type": "message", "date_unixtime": "1700090000", "from": "Owen", "from_id": "user100", "text": "later"}]},
  {"name": "Friends", "type": "private_supergroup", "id": 900, "messages": [
    {"id": 10, "type": "message", "date_unixtime": "1700000000", "from": "Ann Lee", "from_id": "user7", "text": "a"},
    {"id": 11, "type": "message", "date_unixtime": "1700000050", "from": "Cy", "from_id": "user8", "text": "b"},
    {"id": 12, "type": "message", "date_unixtime": "1700000060", "from": "Owen", "from_id": "user100", "text": "c",
     "reply_to_message_id": 10},
    {"id": 13, "type": "message", "from": "Cy", "from_id": "user8", "text": "no time"}]},
  {"name": "News", "type": "public_channel", "id": 901, "messages": [
    {"id": "x1", "type": "message", "date_unixtime": "1700000000", "from": "News", "from_id": "channel901", "text": "n"}]},
  {"name": null, "type": "saved_messages", "id": 100, "messages": []}
 ]}
})";

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A ZIP archive holding the export as <folder>/result.json.
void write_zip(const std::filesystem::path& path, const std::string& export_json, bool encrypt = false) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, export_json.data(), export_json.size(), 0);
  const zip_int64_t index = zip_file_add(archive, "DataExport/result.json", source, ZIP_FL_OVERWRITE);
  ASSERT_GE(index, 0);
  if (encrypt) {
    ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret"), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

class TelegramImport : public ::testing::Test {
 protected:
  std::filesystem::path export_file(std::string_view json) {
    const auto path = dir_.file("result-" + std::to_string(++files_) + ".json");
    write_file(path, json);
    return path;
  }

  static StoreResult<ImportSummary> queued(test::PersonGraph& g, const std::filesystem::path& path, bool zip,
                                           std::size_t slice, CancelFlags stop = {}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto source = zip ? open_zip_telegram_export(fd) : open_descriptor_source(fd);
    if (!source) return fail(source.error());
    TelegramFileImportOptions options;
    options.slice_size = slice;
    options.stop_chain = std::move(stop);
    return run_telegram_file_import(g.store(), std::move(*source), options);
  }

  // Captures the bytes, then imports them whole.
  static std::string whole(test::PersonGraph& g, const std::string& json) {
    auto artifact = new_uuid_v7();
    auto attempt = new_uuid_v7();
    EXPECT_TRUE(artifact && attempt);
    g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,?2,'capturing',1700000000)", *artifact,
           static_cast<std::int64_t>(json.size()));
    import_sink::MemoryByteStream bytes(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    ActivityProgressTarget progress(nullptr, nullptr);
    auto captured = capture_artifact(
        CaptureRequest{*attempt, {}, json.size(), bytes, g.store(), *artifact, progress, std::nullopt, 1700000000});
    EXPECT_TRUE(captured) << captured.error().describe();
    if (!captured) return {};
    auto imported = import_telegram_artifact(g.store(), captured->artifact_id, {}, {}, json.size(), *attempt);
    EXPECT_TRUE(imported) << imported.error().describe();
    EXPECT_EQ(g.text("SELECT state FROM artifact_import_attempt WHERE id=?1", *attempt), "completed");
    return test::telegram_graph_dump(g.conn());
  }

  velk::testing::TempDir dir_;
  int files_ = 0;
};

TEST_F(TelegramImport, WholeAndSlicedImportsGiveTheSameGraph) {
  velk::testing::ExportGeneratorOptions options;
  options.target_bytes = 96 * 1024;
  options.messages_per_chat = 30;
  const std::string generated = velk::testing::generate_telegram_export(options).json;
  for (const std::string& json : {std::string(kFixture), generated}) {
    std::string reference;
    {
      test::PersonGraph g;
      reference = whole(g, json);
    }
    ASSERT_NE(reference.find("private_supergroup"), std::string::npos);
    const auto plain = export_file(json);
    const auto zipped = dir_.file("export-" + std::to_string(++files_) + ".zip");
    write_zip(zipped, json);
    for (const bool zip : {false, true}) {
      for (const std::size_t slice : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE(::testing::Message() << "zip " << zip << " slice " << slice);
        test::PersonGraph g;
        auto result = queued(g, zip ? zipped : plain, zip, slice);
        ASSERT_TRUE(result) << result.error().describe();
        EXPECT_FALSE(result->duplicate);
        EXPECT_EQ(test::telegram_graph_dump(g.conn()), reference);
        EXPECT_EQ(g.query("SELECT COUNT(*) FROM import_pending_range") +
                      g.query("SELECT COUNT(*) FROM import_contact_counter"),
                  0);
        EXPECT_EQ(g.text("SELECT state FROM artifact_import_attempt"), "completed");
      }
    }
  }
}

TEST_F(TelegramImport, FixtureRowsAndAggregates) {
  test::PersonGraph g;
  const std::string dump = whole(g, std::string(kFixture));
  // Two identical address-book rows are two identities; the row without a
  // phone is none; two texts of one number are one observation.
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_identity i JOIN source_account a ON a.id = i.account_id "
                    "WHERE a.platform = 'address_book' AND i.external_id LIKE 'ab:%'"),
            3);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_identifier ii JOIN source_identity i ON i.id = ii.identity_id "
                    "WHERE i.label = 'Ёлка Зимняя'"),
            1);
  EXPECT_EQ(g.query("SELECT address_book_observation_count FROM artifact_blob"), 4);  // 3 rows and the owner
  // The personal chat: four entries, the service entry counted only in the
  // total; the owner opened no conversation at 1700000100 (100 s after the
  // peer) but did at 1700090000; the two-way time is the older of both
  // sides' latest message.
  EXPECT_NE(dump.find("7|telegram_direct|4|2|1|0|1700000000|1700090000|1|1700000000|"), std::string::npos) << dump;
  EXPECT_NE(dump.find("direct|user100|user7|7|4|1700090000|1700000000|"), std::string::npos) << dump;
  // The group: one edge per member; the untimed message still counts.
  EXPECT_NE(dump.find("participated_in|user8|-|900|2|1700000050|1700000050|"), std::string::npos) << dump;
  // Ranges only for chats with numeric message ids.
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM archive_chat_range"), 2);
  EXPECT_EQ(g.text("SELECT group_concat(category||rank||external_id, ',') FROM telegram_top_peer"),
            "people1user7,people2user8");
  // The graph_edge_unique index is back after the load into an empty graph.
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'graph_edge_unique'"), 1);
}

TEST_F(TelegramImport, SameBytesAgainAreADuplicate) {
  test::PersonGraph g;
  const auto path = export_file(kFixture);
  auto first = queued(g, path, false, 50);
  ASSERT_TRUE(first) << first.error().describe();
  // Group members have their group rows; the layer is current.
  EXPECT_EQ(g.text("SELECT group_concat(i.external_id||':'||a.message_count||':'||a.account_keys, ' ') FROM "
                   "(SELECT * FROM person_group_aggregate ORDER BY person_id) a JOIN source_identity i ON "
                   "i.person_id = a.person_id AND i.account_id = (SELECT id FROM source_account WHERE "
                   "platform='telegram') WHERE a.chat_external_id = '900'"),
            "user100:1:telegram:1 user7:1:telegram:1 user8:2:telegram:1");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM derived_layer_state WHERE layer='person_group_aggregate' AND "
                    "source_change_seq = (SELECT seq FROM source_change_state)"),
            1);
  const std::string before = test::telegram_graph_dump(g.conn());
  auto again = queued(g, path, false, 50);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(again->warnings, std::vector<std::string>{"exact_duplicate_reused"});
  EXPECT_EQ(again->artifact_id, first->artifact_id);
  EXPECT_EQ(again->messages_processed, first->messages_processed);
  EXPECT_EQ(g.text("SELECT group_concat(state, ',') FROM (SELECT state FROM artifact_import_attempt ORDER BY "
                   "selected_at, state)"),
            "completed,duplicate");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob"), 1);
  EXPECT_EQ(test::telegram_graph_dump(g.conn()), before);
}

TEST_F(TelegramImport, DuplicateOfAnArchiveWithUncheckedCallsReplaysWhatOnlyTheArchiveKnows) {
  test::PersonGraph g;
  const auto path = export_file(kFixture);
  auto first = queued(g, path, false, 50);
  ASSERT_TRUE(first) << first.error().describe();
  const std::string before = test::telegram_graph_dump(g.conn());
  // As an import made before call outcomes and frequent contacts were kept.
  g.exec("UPDATE message_revision SET payload_metadata_json = '{\"action\":\"phone_call\"}' WHERE "
         "payload_metadata_json LIKE '%phone_call%'");
  g.exec("DELETE FROM telegram_top_peer");
  g.exec("UPDATE artifact_blob SET telegram_call_metadata_checked = 0, telegram_has_frequent_contacts = 0");
  auto again = queued(g, path, false, 50);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_TRUE(again->duplicate);
  // The outcome is merged into the stored metadata (its keys after the
  // stored ones); everything else is as the first import left it.
  const std::string merged = R"({"action":"phone_call","duration_seconds":30,"discard_reason":null})";
  EXPECT_EQ(g.text("SELECT payload_metadata_json FROM message_revision WHERE payload_metadata_json LIKE "
                   "'%phone_call%'"),
            merged);
  std::string after = test::telegram_graph_dump(g.conn());
  after.replace(after.find(merged), merged.size(),
                R"({"action":"phone_call","discard_reason":null,"duration_seconds":30})");
  EXPECT_EQ(after, before);
  EXPECT_EQ(g.text("SELECT group_concat(state, ',') FROM (SELECT state FROM artifact_import_attempt ORDER BY "
                   "selected_at, state)"),
            "completed,duplicate");
}

TEST_F(TelegramImport, RefusedRunsAndBrokenExports) {
  struct Case {
    const char* name;
    std::string json;
    StoreErrorKind code;
  };
  const std::string start = R"({"personal_information":{"user_id":1,"first_name":"O"},"chats":{"list":[)";
  const Case cases[] = {
      {"export cut inside a chat", start + R"({"id":5,"type":"personal_chat","messages":[{"id":1,"type":"message")",
       StoreErrorKind::malformed_json},
      {"no owner", R"({"chats":{"list":[]}})", StoreErrorKind::owner_invariant},
      {"not JSON", "nope", StoreErrorKind::malformed_json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    auto result = queued(g, export_file(c.json), false, 3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.code);
    EXPECT_EQ(g.text("SELECT state FROM artifact_import_attempt"), "failed");
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM message"), 0);
  }
  // A stop set before the run: the capture is refused and nothing remains.
  test::PersonGraph g;
  auto stop = std::make_shared<std::atomic<bool>>(true);
  auto stopped = queued(g, export_file(kFixture), false, 3, {stop});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob") + g.query("SELECT COUNT(*) FROM artifact_import_attempt"), 0);
}

TEST_F(TelegramImport, ZipSources) {
  const std::string json(kFixture);
  const auto encrypted = dir_.file("locked.zip");
  write_zip(encrypted, json, true);
  const int fd = ::open(encrypted.c_str(), O_RDONLY | O_CLOEXEC);
  auto locked = open_zip_telegram_export(fd);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, StoreErrorKind::invalid_selection);

  // A flipped byte inside the stored (uncompressed) member fails its CRC:
  // the capture reports "io_error" and keeps nothing.
  const auto damaged = dir_.file("damaged.zip");
  {
    int error = 0;
    zip_t* archive = zip_open(damaged.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = zip_source_buffer(archive, json.data(), json.size(), 0);
    const zip_int64_t index = zip_file_add(archive, "result.json", source, ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(200);
    file.put('#');
  }
  test::PersonGraph g;
  const int damaged_fd = ::open(damaged.c_str(), O_RDONLY | O_CLOEXEC);
  auto source = open_zip_telegram_export(damaged_fd);
  ASSERT_TRUE(source) << source.error().describe();
  auto result = run_telegram_file_import(g.store(), std::move(*source), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::io_error);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob"), 0);

  const auto empty = dir_.file("empty.zip");
  write_file(empty, "PK\x05\x06" + std::string(18, '\0'));
  auto none = open_zip_telegram_export(::open(empty.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, StoreErrorKind::unsupported_export);
}

// Stops the run once `after` slices were committed; on the first
// validating report (the bytes are stored) it can take the import flag as
// another import would.
class SliceWatcher final : public ImportProgressTarget {
 public:
  SliceWatcher(std::shared_ptr<std::atomic<bool>> stop, int after, std::atomic<bool>* import_flag = nullptr)
      : stop_(std::move(stop)), after_(after), import_flag_(import_flag) {}
  StoreStatus before_capture_chunk(const ImportProgress&) override { return {}; }
  void after_capture_chunk(const ImportProgress& progress) override {
    if (progress.phase == ImportPhase::validating && import_flag_ != nullptr) import_flag_->store(true);
    if (progress.phase == ImportPhase::importing && ++slices_ == after_) stop_->store(true);
  }
  StoreStatus checkpoint_report(const ImportProgress&) override { return {}; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  int after_;
  std::atomic<bool>* import_flag_;
  int slices_ = 0;
};

TEST_F(TelegramImport, StoppedRunKeepsItsSlicesAndTheNextRunCompletesTheSameGraph) {
  const std::string json(kFixture);
  std::string reference;
  {
    test::PersonGraph g;
    reference = whole(g, json);
  }
  test::PersonGraph g;
  const auto path = export_file(json);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  SliceWatcher watcher(stop, 3);
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto source = open_descriptor_source(fd);
    ASSERT_TRUE(source);
    TelegramFileImportOptions options;
    options.slice_size = 4;
    options.stop_chain = {stop};
    options.progress = &watcher;
    auto stopped = run_telegram_file_import(g.store(), std::move(*source), options);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, StoreErrorKind::cancelled);
  }
  // Three slices of four records after the set-up's one.
  EXPECT_EQ(g.text("SELECT state||' '||committed_records FROM artifact_import_attempt"), "cancelled 13");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM import_pending_range"), 1);  // the first chat closed
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM archive_chat_range"), 0);
  // One counter per distinct row: the two identical rows share theirs.
  EXPECT_EQ(g.text("SELECT group_concat(next_occurrence, ',') FROM (SELECT next_occurrence FROM "
                   "import_contact_counter ORDER BY 1)"),
            "0,1");

  auto again = queued(g, path, false, 4);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_FALSE(again->duplicate);
  EXPECT_EQ(test::telegram_graph_dump(g.conn()), reference);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM import_pending_range") + g.query("SELECT COUNT(*) FROM import_contact_counter"),
            0);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM message m WHERE (SELECT COUNT(*) FROM message_revision r WHERE "
                    "r.message_id = m.id) <> 1"),
            0);
}

TEST_F(TelegramImport, BusyStoreLeavesTheAttemptInterrupted) {
  test::PersonGraph g;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  SliceWatcher watcher(stop, 1000, &g.store().import_gate().import_active);
  const int fd = ::open(export_file(kFixture).c_str(), O_RDONLY | O_CLOEXEC);
  auto source = open_descriptor_source(fd);
  ASSERT_TRUE(source);
  TelegramFileImportOptions options;
  options.progress = &watcher;
  auto result = run_telegram_file_import(g.store(), std::move(*source), options);
  g.store().import_gate().import_active.store(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_EQ(g.text("SELECT state FROM artifact_import_attempt"), "interrupted");
  EXPECT_EQ(g.text("SELECT state FROM artifact_blob"), "ready");
}

TEST_F(TelegramImport, RecordsOutOfOrderAreRefused) {
  test::PersonGraph g;
  const std::int64_t account = g.telegram();
  const std::int64_t owner = g.identity(g.person("owner"), account, "user1", std::nullopt, true);
  g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES('a1','h',0,'ready',1)");
  import_sink::TelegramImportSettings settings;
  settings.account_id = account;
  settings.owner_identity_id = owner;
  settings.owner_external_id = "user1";
  settings.artifact_id = "a1";
  struct Case {
    const char* name;
    std::vector<import_sink::StreamRecord> records;
    StoreErrorKind code;
  };
  import_sink::ExportMessage message;
  message.external_id = "1";
  message.message_type = "message";
  message.content_hash = "h";
  const import_sink::TelegramChatHeader header{"5", "private_group", std::nullopt};
  const Case cases[] = {
      {"message before the chat start", {message}, StoreErrorKind::schema_error},
      {"chat end without a chat", {import_sink::ChatEndRecord{}}, StoreErrorKind::schema_error},
      {"two chat starts", {header, header}, StoreErrorKind::schema_error},
      {"contact inside a chat", {header, import_sink::ContactRow{"A", std::nullopt, {"+79160000001"}, std::nullopt}},
       StoreErrorKind::schema_error},
      {"contact without an address book", {import_sink::ContactRow{"A", std::nullopt, {"+79160000001"}, std::nullopt}},
       StoreErrorKind::schema_error},
      {"another owner", {import_sink::OwnerRecord{{"user2", "X"}}}, StoreErrorKind::owner_invariant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(g.conn().exec("BEGIN IMMEDIATE"));
    import_sink::TelegramImportContext context(g.conn(), settings);
    StoreStatus status;
    for (import_sink::StreamRecord record : c.records) {
      status = context.apply(std::move(record));
      if (!status) break;
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, c.code);
    ASSERT_TRUE(g.conn().exec("ROLLBACK"));
  }
}

TEST_F(TelegramImport, SecondRunOverAnArtifactUnderImportIsBusy) {
  auto claim = ArtifactImportClaim::take("artifact-1");
  ASSERT_TRUE(claim);
  auto second = ArtifactImportClaim::take("artifact-1");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, StoreErrorKind::busy);
  EXPECT_TRUE(ArtifactImportClaim::take("artifact-2"));
}

}  // namespace
}  // namespace velk::graph
