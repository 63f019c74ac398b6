// velk-store: a developer tool for inspecting workspace files.
//
//   velk-store sql <file> <query>     rows as JSON lines
//   velk-store describe <file>        the canonical schema description
//   velk-store counts <file>          schema objects per type
//   velk-store ladder-digests         regenerates the upgrade ladder's stored digests (C++ source)
//   velk-store create <file> [--version N]
//                                     a new keyed workspace at version N (default: current)
//   velk-store open <file>            open as the desktop start-up does (create, or back up
//                                     and upgrade, verify, maintain); prints the version
//   velk-store identity-pass <file> [--workers N]
//                                     one identity pass; prints its report as JSON
//
// The key comes from the environment variable VELK_STORE_KEY or from
// --key-file <path>, never from an argument (arguments show up in `ps`).
// Errors print "velk-store: <code>" on one line and exit non-zero.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/identity_store/identity_pass.h"
#include "velk-graph/src/storage/core_dumps.h"
#include "velk-graph/src/storage/migration/schema_description.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/upgrade_ladder.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/workspace/workspace_open.h"

namespace {

using namespace velk::graph;

constexpr const char* kUsage =
    "usage: velk-store [--key-file <path>] <command> <file> [args]\n"
    "  sql <file> <query>   run a statement, print rows as JSON lines\n"
    "  describe <file>      print the canonical schema description\n"
    "  counts <file>        print schema objects per type\n"
    "  create <file> [--version N]  create a keyed workspace at schema version N\n"
    "  open <file>          open (create or upgrade) as the application does; print the version\n"
    "  identity-pass <file> [--workers N]  run one identity pass, print the report as JSON\n"
    "  ladder-digests       print the upgrade ladder's description digests as C++ source\n"
    "The key is read from VELK_STORE_KEY or from --key-file.\n";

int fail_with(std::string_view code) {
  std::cerr << "velk-store: " << code << "\n";
  return 1;
}

std::optional<SecretString> read_key(const std::optional<std::string>& key_file) {
  if (key_file) {
    std::ifstream in(*key_file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A key file written by an editor or `echo` ends in one line feed.
    if (!key.empty() && key.back() == '\n') key.pop_back();
    return SecretString(std::move(key));
  }
  if (const char* env = std::getenv("VELK_STORE_KEY")) return SecretString(env);
  return std::nullopt;
}

nlohmann::ordered_json column_value(const Statement& stmt, int i) {
  switch (stmt.column_type(i)) {
    case SQLITE_INTEGER:
      return stmt.column_int64(i);
    case SQLITE_FLOAT:
      return stmt.column_double(i);
    case SQLITE_TEXT:
      return stmt.column_text_or_empty(i);
    case SQLITE_BLOB: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex = "x'";
      for (auto b : stmt.column_blob(i)) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xf];
      }
      return hex + "'";
    }
    default:
      return nullptr;
  }
}

int run_sql(Connection& conn, const std::string& query) {
  auto stmt = conn.prepare(query);
  if (!stmt) return fail_with(stmt.error().code());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail_with(row.error().code());
    if (!*row) return 0;
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    for (int i = 0; i < stmt->column_count(); ++i) line[stmt->column_name(i)] = column_value(*stmt, i);
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
}

int run_counts(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT type, COUNT(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' GROUP BY type ORDER BY type");
  if (!stmt) return fail_with(stmt.error().code());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail_with(row.error().code());
    if (!*row) return 0;
    nlohmann::ordered_json line = {{"type", stmt->column_text_or_empty(0)}, {"count", stmt->column_int64(1)}};
    std::cout << line.dump() << "\n";
  }
}

// The digests are regenerated on purpose, never by the build: a drift of the
// created schema must be a deliberate change of this table.
int print_ladder_digests() {
  std::cout << "#pragma once\n"
               "// Digests of the canonical schema descriptions of versions 251 to 272, as\n"
               "// built by create_schema_at_version. Regenerated deliberately with\n"
               "// `velk-store ladder-digests` (the ladder test fails when a description\n"
               "// drifts); never edited by hand.\n"
               "#include <array>\n#include <string_view>\n\n"
               "#include \"velk-graph/src/storage/migration/upgrade_ladder.h\"\n\n"
               "namespace velk::graph {\n\n"
               "inline constexpr std::array<StoredDescription, 22> kStoredDescriptions = {{\n";
  for (std::int64_t version = kLadderFirstVersion; version <= kLadderTargetVersion; ++version) {
    auto description = describe_created_schema(version);
    if (!description) return fail_with(description.error().code());
    auto d = digest_description(*description);
    std::cout << "    {" << version << ",\n     \"" << d.full_sha256 << "\",\n     \"" << d.keyless_sha256 << "\",\n     "
              << d.claim_run_index_lines << ",\n     \"" << d.without_index_full_sha256 << "\",\n     \""
              << d.without_index_keyless_sha256 << "\"},\n";
  }
  std::cout << "}};\n\n";
  auto reference = build_reference_schema();
  if (!reference) return fail_with(reference.error().code());
  auto catalogue = catalogue_sha256(*reference);
  if (!catalogue) return fail_with(catalogue.error().code());
  std::cout << "// The catalogue digest (catalogue_sha256) of the current schema as creation\n"
               "// builds it.\n"
               "inline constexpr std::string_view kCreatedCurrentCatalogueSha256 =\n    \""
            << *catalogue << "\";\n\n}  // namespace velk::graph\n";
  return 0;
}

int run_open(const std::string& path, SecretString key) {
  auto store = open_workspace_store(path, std::make_shared<KeyRecord>(std::move(key)), static_upgrade_ladder());
  if (!store) return fail_with(store.error().code());
  auto conn = store->connection();
  if (!conn) return fail_with(conn.error().code());
  auto version = read_user_version(**conn);
  if (!version) return fail_with(version.error().code());
  std::cout << *version << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any key is read: a core file would hold it.
  if (auto off = velk::graph::disable_core_dumps(); !off) return fail_with(off.error().code());
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> key_file;
  if (args.size() >= 2 && args[0] == "--key-file") {
    key_file = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() == 1 && args[0] == "ladder-digests") return print_ladder_digests();
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cerr << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string& command = args[0];
  std::optional<std::int64_t> version;
  if (command == "create" && args.size() == 4 && args[2] == "--version") {
    try {
      std::size_t used = 0;
      version = std::stoll(args[3], &used);
      if (used != args[3].size()) version.reset();
    } catch (const std::exception&) {
      version.reset();
    }
    if (!version) return fail_with("invalid_selection");
  }
  std::optional<unsigned> workers;
  if (command == "identity-pass" && args.size() == 4 && args[2] == "--workers") {
    try {
      std::size_t used = 0;
      const auto parsed = std::stoll(args[3], &used);
      if (used == args[3].size() && parsed >= 1 && parsed <= 256) workers = static_cast<unsigned>(parsed);
    } catch (const std::exception&) {
      workers.reset();
    }
    if (!workers) return fail_with("invalid_selection");
  }
  bool known = (command == "sql" && args.size() == 3) ||
               (command == "identity-pass" && (args.size() == 2 || workers)) ||
               ((command == "describe" || command == "counts" || command == "open") && args.size() == 2) ||
               (command == "create" && (args.size() == 2 || version));
  if (!known) {
    std::cerr << kUsage;
    return 2;
  }
  auto key = read_key(key_file);
  if (!key) return fail_with("database_key_error");
  if (command == "open") return run_open(args[1], std::move(*key));

  StoreConfig config;
  config.path = args[1];
  config.key_text = std::move(*key);
  config.max_idle = 0;
  // Only `sql` and `create` may create or change a file; the others read.
  config.read_only = command != "sql" && command != "create" && command != "identity-pass";
  if (command == "create" && std::filesystem::exists(config.path)) return fail_with("workspace_schema_obsolete");
  auto store = Store::build(std::move(config));
  auto conn = store.connection();
  if (!conn) return fail_with(conn.error().code());

  if (command == "sql") return run_sql(**conn, args[2]);
  if (command == "create") {
    auto created = initialize_empty_workspace(**conn, version.value_or(kCurrentSchemaVersion));
    if (!created) {
      // The file was made by this command: do not leave an empty one behind.
      conn = StoreResult<PooledConnection>(std::unexpected(created.error()));
      std::error_code ignored;
      std::filesystem::remove(args[1], ignored);
      return fail_with(created.error().code());
    }
    return 0;
  }
  if (command == "counts") return run_counts(**conn);
  if (command == "identity-pass") {
    conn = StoreResult<PooledConnection>(std::unexpected(StoreError::make(StoreErrorKind::internal_error)));
    IdentityPassOptions options;
    options.workers = workers.value_or(1);
    auto report = run_identity_pass(store, options);
    if (!report) return fail_with(report.error().code);
    std::cout << identity_pass_report_json(*report) << "\n";
    return 0;
  }
  auto description = describe_schema(**conn);
  if (!description) return fail_with(description.error().code());
  std::cout << *description;
  return 0;
}
