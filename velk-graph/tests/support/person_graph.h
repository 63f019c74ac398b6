#pragma once
// A current workspace with one connection held open, and builders for the
// rows person tests need: accounts, persons, identities with their open
// links. Everything built keeps the identity graph consistent.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph::test {

class PersonGraph {
 public:
  PersonGraph() : store_(make_current_workspace(dir_)) {
    auto conn = store_.connection();
    EXPECT_TRUE(conn) << conn.error().describe();
    if (conn) conn_ = std::move(*conn);
  }

  const Store& store() const { return store_; }
  Connection& conn() { return *conn_; }

  template <class... Args>
  void exec(std::string_view sql, const Args&... args) {
    auto s = conn().execute(sql, args...);
    ASSERT_TRUE(s) << sql << ": " << s.error().describe();
  }
  template <class... Args>
  std::int64_t query(std::string_view sql, const Args&... args) {
    auto v = conn().query_int64(sql, args...);
    EXPECT_TRUE(v) << sql << ": " << v.error().describe();
    return v.value_or(-1);
  }
  template <class... Args>
  std::string text(std::string_view sql, const Args&... args) {
    auto v = conn().query_text(sql, args...);
    EXPECT_TRUE(v) << sql << ": " << v.error().describe();
    return v && *v ? **v : std::string("<null>");
  }

  std::int64_t account(std::string_view platform, std::string_view external_id) {
    exec("INSERT OR IGNORE INTO source_account(platform,external_id,owner_label,created_at) VALUES(?1,?2,'me',1)",
         platform, external_id);
    return query("SELECT id FROM source_account WHERE platform=?1 AND external_id=?2", platform, external_id);
  }
  std::int64_t telegram() { return account("telegram", "tg-owner"); }

  std::int64_t person(std::string_view kind = "contact") {
    auto id = create_person(conn(), kind);
    EXPECT_TRUE(id) << id.error().describe();
    return id.value_or(0);
  }

  // An identity on `person` with an open bootstrap link. The strength comes
  // from the external id unless given.
  std::int64_t identity(std::int64_t person, std::int64_t account, const std::string& external_id,
                        std::optional<std::string> strength = std::nullopt, bool is_owner = false) {
    ++serial_;
    exec("INSERT INTO source_identity(public_id,account_id,external_id,is_owner,strength,person_id) "
         "VALUES(?1,?2,?3,?4,?5,?6)",
         "pid-" + std::to_string(serial_), account, external_id, is_owner ? 1 : 0,
         strength.value_or(external_id.starts_with("username:") ? "handle" : "stable"), person);
    const std::int64_t id = conn().last_insert_rowid();
    exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
         "VALUES(?1,?2,'bootstrap',0.0,'system',1)",
         id, person);
    return id;
  }
  // A contact with one stable Telegram identity.
  std::int64_t contact(const std::string& telegram_id) {
    const std::int64_t p = person();
    identity(p, telegram(), telegram_id);
    return p;
  }

  std::string public_id(std::int64_t person) { return text("SELECT public_id FROM person WHERE id=?1", person); }

 private:
  velk::testing::TempDir dir_;
  Store store_;
  PooledConnection conn_;
  int serial_ = 0;
};

}  // namespace velk::graph::test
