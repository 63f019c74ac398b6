// Full-text message search and the people search on a generated workspace.
//
//   build/bench/people_search_bench [persons=10000] [messages=100000]
//
// The workspace: `persons` contacts with one Telegram identity each, in
// group chats of 50, writing `messages` messages of 3 to 40 words that
// follow a Zipf law over a vocabulary of which a third is Cyrillic. The full-text rows are
// written by the import's index writer and the contact projection by its
// real refresh. Each query class runs 60 times; p50/p95/p99 in ms:
// - fts_rare / fts_mid / fts_broad: the batched lexical search, top 20, for
//   terms matching <= 0.1 %, about 1 % and > 5 % of the messages;
// - fts_single_*: the single ranked statement for the same terms;
// - people_*: the whole people search (pool, evidence, resolution, passages);
// - pool: the candidate pool read alone.
// Targets: fts top-20 p95 < 20 ms for terms at <= 1 % of 1,000,000 messages
// (broad terms reported, p95 < 100 ms); people search p95 < 20 ms at
// 10,000 / 100,000 (<= 60 ms accepted at 100,000 / 1,000,000).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/ingest/import_sink/message_search_index.h"
#include "velk-graph/src/people_search/people_search_engine.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/semantic/lexical_message_search.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/store.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;

const std::string kRawKey = "x'" + std::string(64, '7') + "'";
constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4c01";
constexpr int kVocabulary = 20000;
constexpr int kRuns = 60;

std::string word(int rank) {
  // Every third word is Cyrillic; the rank is spelled in letters.
  static const char* latin[] = {"a", "b", "c", "d", "e", "f", "g", "h", "k", "l"};
  static const char* cyrillic[] = {"\u0430", "\u0431", "\u0432", "\u0433", "\u0434",
                                   "\u0435", "\u0436", "\u0437", "\u0438", "\u043A"};
  const bool cyr = rank % 3 == 2;
  std::string out = cyr ? "\u0441\u043B" : "w";
  int n = rank;
  do {
    out += cyr ? cyrillic[n % 10] : latin[n % 10];
    n /= 10;
  } while (n > 0);
  return out;
}

bool check(const StoreStatus& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what, s.error().describe().c_str());
  return static_cast<bool>(s);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(index, v.size() - 1)];
}

template <class F>
void measure(const char* name, F run) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    if (!run()) {
      std::printf("%-22s failed\n", name);
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("%-22s p50 %8.2f  p95 %8.2f  p99 %8.2f ms\n", name, percentile(ms, 0.5), percentile(ms, 0.95),
              percentile(ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const long persons = argc > 1 ? std::atol(argv[1]) : 10000;
  const long messages = argc > 2 ? std::atol(argv[2]) : 100000;
  if (persons < 2 || messages < 1) {
    std::fprintf(stderr, "usage: people_search_bench [persons>=2] [messages>=1]\n");
    return 2;
  }
  velk::testing::TempDir dir;
  StoreConfig config;
  config.path = dir.file("bench.db");
  config.key_text = SecretString(kRawKey);
  Store store = Store::build(std::move(config));
  auto pooled = store.connection();
  if (!pooled) return 1;
  Connection& c = **pooled;
  const auto build_start = Clock::now();
  if (!check(initialize_empty_workspace(c, kCurrentSchemaVersion), "schema")) return 1;
  if (!check(c.exec("PRAGMA journal_mode=WAL"), "wal")) return 1;
  if (!check(c.exec("BEGIN IMMEDIATE"), "begin")) return 1;
  if (!check(c.execute("INSERT INTO source_account(platform,external_id,owner_label,created_at) "
                       "VALUES('telegram','bench','me',1)"),
             "account")) {
    return 1;
  }
  const std::int64_t account = c.last_insert_rowid();
  if (!check(c.execute("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'ready',1)", kArtifact),
             "artifact")) {
    return 1;
  }
  std::vector<std::int64_t> identities;
  identities.reserve(static_cast<std::size_t>(persons));
  for (long p = 0; p < persons; ++p) {
    auto person = create_person(c, "contact");
    if (!person) return 1;
    if (!check(c.execute("INSERT INTO source_identity(public_id,account_id,external_id,label,person_id) "
                         "VALUES(?1,?2,?3,?4,?5)",
                         "bench-" + std::to_string(p), account, "u" + std::to_string(p), "Person " + std::to_string(p),
                         *person),
               "identity")) {
      return 1;
    }
    identities.push_back(c.last_insert_rowid());
    if (!check(c.execute("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,"
                         "valid_from) VALUES(?1,?2,'bootstrap',0.0,'system',1)",
                         identities.back(), *person),
               "link")) {
      return 1;
    }
  }
  const long chats = std::max(1L, persons / 50);
  std::vector<std::int64_t> chat_ids;
  for (long k = 0; k < chats; ++k) {
    if (!check(c.execute("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind,label) "
                         "VALUES(?1,?2,?1,'private_group','group',?1)",
                         "chat-" + std::to_string(k), account),
               "chat")) {
      return 1;
    }
    chat_ids.push_back(c.last_insert_rowid());
  }
  std::mt19937_64 rng(42);
  std::vector<double> weights(kVocabulary);
  for (int r = 0; r < kVocabulary; ++r) weights[static_cast<std::size_t>(r)] = 1.0 / (r + 1);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  std::uniform_int_distribution<long> author_pick(0, persons - 1);
  for (long m = 0; m < messages; ++m) {
    const long author = author_pick(rng);
    const std::int64_t chat = chat_ids[static_cast<std::size_t>(author % chats)];
    // Lengths vary as real messages do: 3 to 40 words.
    const int words = 3 + static_cast<int>(rng() % 38);
    std::string text;
    for (int w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      text += word(zipf(rng));
    }
    if (!check(c.execute("INSERT INTO message(account_id,chat_id,external_id,message_type,author_identity_id,"
                         "occurred_at) VALUES(?1,?2,?3,'message',?4,?5)",
                         account, chat, std::to_string(m), identities[static_cast<std::size_t>(author)],
                         1'700'000'000 + m),
               "message")) {
      return 1;
    }
    const std::int64_t message_id = c.last_insert_rowid();
    if (!check(c.execute("INSERT INTO message_revision(message_id,revision_no,content_hash,artifact_id,is_current,"
                         "content_text,search_text,evidence_status) VALUES(?1,1,?2,?3,1,?4,?4,'complete')",
                         message_id, "h" + std::to_string(m), kArtifact, text),
               "revision")) {
      return 1;
    }
    const std::int64_t revision = c.last_insert_rowid();
    if (!check(c.execute("UPDATE message SET current_revision_id=?1 WHERE id=?2", revision, message_id), "current")) {
      return 1;
    }
    if (!check(import_sink::index_message_revision_text(c, revision, text), "index")) return 1;
  }
  if (!check(c.exec("COMMIT"), "commit")) return 1;
  auto refreshed = refresh_contact_projection(store, {});
  if (!refreshed) {
    std::fprintf(stderr, "projection: %s\n", refreshed.error().describe().c_str());
    return 1;
  }
  std::printf("workspace: %ld persons, %ld messages, built in %.1f s\n", persons, messages,
              std::chrono::duration<double>(Clock::now() - build_start).count());

  // Pick terms by their share of messages.
  const auto share_of = [&](const std::string& term) {
    auto n = c.query_int64("SELECT COUNT(*) FROM message_search_fts WHERE message_search_fts MATCH ?1",
                           "\"" + term + "\"");
    return n ? static_cast<double>(*n) / static_cast<double>(messages) : 0.0;
  };
  std::string rare, mid, broad = word(0);
  for (int r = 1; r < kVocabulary && (rare.empty() || mid.empty()); r = r < 64 ? r + 1 : r * 2) {
    const double share = share_of(word(r));
    if (mid.empty() && share <= 0.01 && share > 0.002) mid = word(r);
    if (rare.empty() && share <= 0.001 && share > 0) rare = word(r);
  }
  if (rare.empty()) rare = word(kVocabulary - 1);
  if (mid.empty()) mid = rare;
  std::printf("terms: rare %s (%.3f %%), mid %s (%.3f %%), broad %s (%.3f %%)\n", rare.c_str(),
              100 * share_of(rare), mid.c_str(), 100 * share_of(mid), broad.c_str(), 100 * share_of(broad));

  if (std::getenv("BENCH_CACHE_KIB")) {
    (void)c.exec(std::string("PRAGMA cache_size = -") + std::getenv("BENCH_CACHE_KIB"));
  }
  auto cache = c.query_int64("PRAGMA cache_size");
  auto pages = c.query_int64("PRAGMA page_count");
  std::printf("cache_size %lld, page_count %lld\n", static_cast<long long>(cache.value_or(0)),
              static_cast<long long>(pages.value_or(0)));
  std::atomic<bool> cancel{false};
  semantic::MessageSearchRequest request;
  request.limit = 20;
  request.exclude_deleted = true;
  semantic::LexicalSearchOptions batched;
  batched.batched_ranking = true;
  const struct {
    const char* name;
    const std::string* term;
  } classes[] = {{"rare", &rare}, {"mid", &mid}, {"broad", &broad}};
  for (const auto& k : classes) {
    const std::string match = "\"" + *k.term + "\"";
    measure((std::string("fts_") + k.name).c_str(), [&] {
      return static_cast<bool>(
          semantic::run_lexical_message_search(c, match, request, true, 20, &batched, false, cancel));
    });
    semantic::LexicalSearchOptions bare = batched;
    bare.no_snippets = true;
    measure((std::string("fts_nosnippet_") + k.name).c_str(), [&] {
      return static_cast<bool>(semantic::run_lexical_message_search(c, match, request, true, 20, &bare, false, cancel));
    });
    measure((std::string("fts_single_") + k.name).c_str(), [&] {
      return static_cast<bool>(
          semantic::run_lexical_message_search(c, match, request, true, 20, nullptr, false, cancel));
    });
  }
  people_search::PeopleSearchServices services{store};
  for (const auto& k : classes) {
    people_search::PeopleSearchRequest people;
    people.text = *k.term;
    people.people_limit = 20;
    people.hits_per_person = 2;
    std::vector<people_search::PeopleSearchStageTimes> stages;
    measure((std::string("people_") + k.name).c_str(), [&] {
      auto answer = people_search::run_people_search(services, people, 0, cancel, std::nullopt);
      if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().describe().c_str());
        return false;
      }
      stages.push_back(answer->stage_times);
      return true;
    });
    const auto stage = [&](const char* name, std::uint64_t people_search::PeopleSearchStageTimes::*field) {
      std::vector<double> ms;
      for (const auto& s : stages) ms.push_back(static_cast<double>(s.*field) / 1000.0);
      if (ms.empty()) return;
      std::printf("  %-20s p50 %8.2f  p95 %8.2f  p99 %8.2f ms\n", name, percentile(ms, 0.5), percentile(ms, 0.95),
                  percentile(ms, 0.99));
    };
    stage("projection_probe", &people_search::PeopleSearchStageTimes::projection_probe);
    stage("pool", &people_search::PeopleSearchStageTimes::pool);
    stage("evidence", &people_search::PeopleSearchStageTimes::evidence);
    stage("resolution", &people_search::PeopleSearchStageTimes::resolution);
    stage("walk", &people_search::PeopleSearchStageTimes::walk);
  }
  return 0;
}
