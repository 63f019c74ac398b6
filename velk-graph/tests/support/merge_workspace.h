#pragma once
// A current workspace with small builders for the rows merge tests need:
// persons with identities, merge events, merge runs and their items, and
// merge candidates.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph::test {

class MergeWorkspace {
 public:
  MergeWorkspace() : store_(make_current_workspace(dir_)) {
    account_ =
        exec("INSERT INTO source_account(platform,external_id,owner_label,created_at) VALUES('telegram','acct','me',1)");
  }

  const Store& store() const { return store_; }

  // Runs one statement with bound values; fails the test on error.
  template <class... Args>
  std::int64_t exec(std::string_view sql, const Args&... args) {
    auto conn = store_.connection();
    EXPECT_TRUE(conn) << conn.error().describe();
    if (!conn) return 0;
    auto s = (*conn)->execute(sql, args...);
    EXPECT_TRUE(s) << sql << ": " << s.error().describe();
    return (*conn)->last_insert_rowid();
  }
  template <class... Args>
  std::int64_t query(std::string_view sql, const Args&... args) {
    auto conn = store_.connection();
    EXPECT_TRUE(conn) << conn.error().describe();
    if (!conn) return 0;
    auto v = (*conn)->query_int64(sql, args...);
    EXPECT_TRUE(v) << sql << ": " << v.error().describe();
    return v.value_or(-1);
  }
  template <class... Args>
  std::string query_text(std::string_view sql, const Args&... args) {
    auto conn = store_.connection();
    if (!conn) return "";
    auto v = (*conn)->query_text(sql, args...);
    EXPECT_TRUE(v) << sql << ": " << v.error().describe();
    return v && *v ? **v : std::string("<null>");
  }

  std::int64_t add_person(const std::string& kind = "contact") {
    ++serial_;
    return exec("INSERT INTO person(public_id,kind,status,created_at,updated_at) VALUES(?1,?2,'active',1,1)",
                "person-" + std::to_string(serial_), kind);
  }
  std::string person_public_id(std::int64_t id) { return query_text("SELECT public_id FROM person WHERE id=?1", id); }

  std::int64_t add_identity(std::int64_t person, std::optional<std::string> label = std::nullopt) {
    ++serial_;
    return exec(
        "INSERT INTO source_identity(public_id,account_id,external_id,label,person_id) VALUES(?1,?2,?3,?4,?5)",
        "identity-" + std::to_string(serial_), account_, "ext-" + std::to_string(serial_), label, person);
  }
  std::int64_t add_identifier(const std::string& kind, const std::string& value) {
    return exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES(?1,?2,1)", kind, value);
  }
  void link_identifier(std::int64_t identity, std::int64_t identifier, bool ended = false) {
    ++serial_;
    exec(
        "INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key,valid_to)"
        " VALUES(?1,?2,'archive','shown',?3,?4)",
        identity, identifier, "obs-" + std::to_string(serial_), ended ? std::optional<std::int64_t>(5) : std::nullopt);
  }

  std::int64_t add_merge_event(std::int64_t survivor, std::int64_t absorbed, std::string_view rule,
                               const std::string& anchors_json = "") {
    std::string payload = "{\"absorbedPersonId\":" + std::to_string(absorbed);
    if (!anchors_json.empty()) payload += "," + anchors_json;
    payload += "}";
    return exec(
        "INSERT INTO merge_event(kind,actor,rule_id,survivor_person_id,payload_json,created_at)"
        " VALUES('merge','owner',?1,?2,?3,1)",
        rule, survivor, payload);
  }

  static std::string run_public_id(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-7000-8000-%012d", n);
    return buf;
  }
  std::int64_t add_run(const std::string& public_id, const std::string& kind, const std::string& state,
                       std::int64_t merged) {
    std::optional<std::int64_t> finished;
    if (state != "running") finished = 20;
    return exec(
        "INSERT INTO model_merge_run(public_id,kind,started_at,finished_at,state,merged) VALUES(?1,?2,10,?3,?4,?5)",
        public_id, kind, finished, state, merged);
  }
  void add_item(std::int64_t run, const std::string& kind, std::int64_t candidate, std::int64_t event) {
    std::optional<std::int64_t> bps;
    if (kind == "model_auto") bps = 9500;
    exec(
        "INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id,probability_bps) VALUES(?1,?2,?3,?4,?5)",
        run, kind, candidate, event, bps);
  }

  std::int64_t add_candidate(std::int64_t a, std::int64_t b, std::optional<std::int64_t> anchor_a,
                             std::optional<std::int64_t> anchor_b, const std::string& rule,
                             const std::string& reasons = "{}", double rank = 0.5,
                             std::int64_t resolver = 8728265377765388036LL, const std::string& state = "pending") {
    return exec(
        "INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
        "resolver_version,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,1)",
        a, b, anchor_a, anchor_b, rule, rank, reasons, state, resolver);
  }

 private:
  velk::testing::TempDir dir_;
  Store store_;
  std::int64_t account_ = 0;
  int serial_ = 0;
};

}  // namespace velk::graph::test
