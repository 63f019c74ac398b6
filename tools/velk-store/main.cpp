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
//   velk-store import-telegram <file> <export.json | export.zip> [--slice N]
//                                     the start-up sweep of interrupted imports, then
//                                     the queued import of a Telegram export (a ZIP
//                                     archive holding result.json is read in place);
//                                     prints the result as JSON
//
// The key comes from the environment variable VELK_STORE_KEY or from
// --key-file <path>, never from an argument (arguments show up in `ps`). A key
// file is a regular file of at most 4096 bytes; from either source one
// trailing line feed is dropped, and an empty key or one holding a zero byte
// is refused before any file is touched.
// Errors print "velk-store: <code>" (and for bad input a short reason) on one
// line and exit 1; a command refused or failed leaves no file or directory it
// made. Output that cannot be written is a failure too.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/identity_store/identity_pass.h"
#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/ingest/progressive/telegram_queued_import.h"
#include "velk-graph/src/storage/core_dumps.h"
#include "velk-graph/src/storage/backup_snapshot.h"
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
    "  import-telegram <file> <export.json|.zip> [--slice N]  import a Telegram export, print the result\n"
    "  ladder-digests       print the upgrade ladder's description digests as C++ source\n"
    "The key is read from VELK_STORE_KEY or from --key-file.\n";

int fail_with(std::string_view code, std::string_view reason = {}) {
  std::cerr << "velk-store: " << code;
  if (!reason.empty()) std::cerr << " (" << reason << ")";
  std::cerr << "\n";
  return 1;
}

inline constexpr std::size_t kKeyFileMaxBytes = 4096;

// A key that cannot be used, with the reason shown to the user.
struct KeyProblem {
  std::string_view reason;
};

// The one rule for a key from either source: a single trailing line feed (as
// `echo` and editors write it) is not part of the key; what is left must be
// non-empty and hold no zero byte (the engine would cut the key there).
std::expected<SecretString, KeyProblem> key_from_text(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  SecretString key(std::move(text));
  if (key.empty()) return std::unexpected(KeyProblem{"the key is empty"});
  if (key.view().find('\0') != std::string_view::npos) return std::unexpected(KeyProblem{"the key holds a zero byte"});
  return key;
}

// Reads a key file without blocking (a FIFO or a device is refused, not
// waited on) and without reading more than the limit allows.
std::expected<SecretString, KeyProblem> read_key_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(KeyProblem{"the key file cannot be opened"});
  struct stat st {};
  std::optional<KeyProblem> problem;
  if (::fstat(fd, &st) != 0) {
    problem = KeyProblem{"the key file cannot be read"};
  } else if (!S_ISREG(st.st_mode)) {
    problem = KeyProblem{"the key file is not a regular file"};
  } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kKeyFileMaxBytes) {
    problem = KeyProblem{"the key file is larger than 4096 bytes"};
  }
  std::string text;
  if (!problem) {
    // One byte more than allowed, so a file that grew after the check is seen.
    text.resize(kKeyFileMaxBytes + 1);
    std::size_t used = 0;
    while (used < text.size()) {
      const auto got = ::read(fd, text.data() + used, text.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        problem = KeyProblem{"the key file cannot be read"};
        break;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    if (!problem && used > kKeyFileMaxBytes) problem = KeyProblem{"the key file is larger than 4096 bytes"};
    text.resize(used);  // shrinking keeps the buffer: the secret stays in the one allocation
  }
  ::close(fd);
  if (problem) {
    SecretString wiped(std::move(text));
    return std::unexpected(*problem);
  }
  return key_from_text(std::move(text));
}

std::expected<SecretString, KeyProblem> read_key(const std::optional<std::string>& key_file) {
  if (key_file) return read_key_file(*key_file);
  if (const char* env = std::getenv("VELK_STORE_KEY")) return key_from_text(env);
  return std::unexpected(KeyProblem{"no key: set VELK_STORE_KEY or pass --key-file"});
}

// Whether anything (a link included) is at `path`; an error to stat it other
// than "not there" is reported as its own answer.
std::expected<bool, std::error_code> something_at(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) return std::unexpected(error);
  return true;
}

// The directories `open` would make for `path`, deepest first, so a refused
// opening can take back exactly those it made.
std::vector<std::filesystem::path> missing_directories(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  for (auto dir = path.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    auto there = something_at(dir);
    if (!there || *there) break;
    missing.push_back(dir);
  }
  return missing;
}

void remove_made_directories(const std::vector<std::filesystem::path>& made) {
  // Deepest first; rmdir removes a directory only while it is empty.
  for (const auto& dir : made) {
    if (::rmdir(dir.c_str()) != 0) break;
  }
}

// True when `query` holds one statement, possibly followed by blanks and
// comments. Text the engine cannot parse counts as one statement here: the
// run reports its error.
bool holds_one_statement(Connection& conn, std::string_view query) {
  sqlite3_stmt* first = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(conn.handle(), query.data(), static_cast<int>(query.size()), &first, &tail);
  sqlite3_finalize(first);
  if (rc != SQLITE_OK || tail == nullptr) return true;
  const std::string_view rest = query.substr(static_cast<std::size_t>(tail - query.data()));
  sqlite3_stmt* second = nullptr;
  const int rest_rc = sqlite3_prepare_v2(conn.handle(), rest.data(), static_cast<int>(rest.size()), &second, nullptr);
  const bool blank = rest_rc == SQLITE_OK && second == nullptr;
  sqlite3_finalize(second);
  return blank;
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
  if (query.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail_with("invalid_selection", "the statement is too long");
  }
  if (!holds_one_statement(conn, query)) return fail_with("invalid_selection", "only one statement is run");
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
  const auto made = missing_directories(path);
  auto store = open_workspace_store(path, std::make_shared<KeyRecord>(std::move(key)), static_upgrade_ladder());
  if (!store) {
    remove_made_directories(made);
    return fail_with(store.error().code());
  }
  auto conn = store->connection();
  if (!conn) return fail_with(conn.error().code());
  auto version = read_user_version(**conn);
  if (!version) return fail_with(version.error().code());
  std::cout << *version << "\n";
  return 0;
}

// The export is opened once, without following a final link, and read
// through that descriptor; a ZIP archive is told by its first bytes.
int run_import_telegram(const Store& store, const std::string& export_path, std::size_t slice) {
  if (auto swept = mark_interrupted_imports(store); !swept) return fail_with(swept.error().code());
  const int fd = ::open(export_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail_with("io_error", std::generic_category().message(errno));
  unsigned char magic[4] = {};
  const bool zip = ::pread(fd, magic, sizeof magic, 0) == 4 && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 &&
                   magic[3] == 4;
  auto source = zip ? open_zip_telegram_export(fd) : open_descriptor_source(fd);
  if (!source) return fail_with(source.error().code());
  TelegramFileImportOptions options;
  options.slice_size = slice;
  auto result = run_telegram_file_import(store, std::move(*source), options);
  if (!result) return fail_with(result.error().code());
  std::cout << telegram_import_result_json(*result) << "\n";
  return 0;
}

int run(std::vector<std::string> args) {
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
    std::int64_t parsed = 0;
    const auto* end = args[3].data() + args[3].size();
    const auto [stop, error] = std::from_chars(args[3].data(), end, parsed);
    if (error != std::errc() || stop != end) return fail_with("invalid_selection");
    version = parsed;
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
  std::optional<std::size_t> slice;
  if (command == "import-telegram" && args.size() == 5 && args[3] == "--slice") {
    std::size_t parsed = 0;
    const auto* end = args[4].data() + args[4].size();
    const auto [stop, error] = std::from_chars(args[4].data(), end, parsed);
    if (error != std::errc() || stop != end) return fail_with("invalid_selection");
    slice = parsed;
  }
  bool known = (command == "sql" && args.size() == 3) ||
               (command == "import-telegram" && (args.size() == 3 || slice)) ||
               (command == "identity-pass" && (args.size() == 2 || workers)) ||
               ((command == "describe" || command == "counts" || command == "open") && args.size() == 2) ||
               (command == "create" && (args.size() == 2 || version));
  if (!known) {
    std::cerr << kUsage;
    return 2;
  }
  auto key = read_key(key_file);
  if (!key) return fail_with("database_key_error", key.error().reason);
  if (command == "open") return run_open(args[1], std::move(*key));

  const std::filesystem::path path = args[1];
  if (command == "create") {
    // Claimed first, so whatever is removed after a failure is this
    // command's own file, never one another process made meanwhile. The
    // engine takes an empty file as a new database.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) return fail_with("workspace_schema_obsolete");
    if (fd < 0) return fail_with("io_error", std::generic_category().message(errno));
    ::close(fd);
  } else {
    // The other commands work on a file that exists and never make one.
    auto there = something_at(path);
    if (!there) return fail_with("io_error", there.error().message());
    if (!*there) return fail_with("not_found", "no such file");
  }

  StoreConfig config;
  config.path = path;
  config.key_text = std::move(*key);
  // The import reads chunks and writes on several connections at once;
  // every other command uses one.
  config.max_idle = command == "import-telegram" ? kWorkspaceMaxIdle : 0;
  // Only `sql`, `create`, `identity-pass` and `import-telegram` may change a
  // file; the others read.
  config.read_only =
      command != "sql" && command != "create" && command != "identity-pass" && command != "import-telegram";
  std::optional<Store> store = Store::build(std::move(config));
  auto conn = store->connection();
  if (command == "create") {
    StoreStatus created = conn ? initialize_empty_workspace(**conn, version.value_or(kCurrentSchemaVersion))
                               : StoreStatus(std::unexpected(conn.error()));
    if (!created) {
      // Everything here was made by this command (the file, its journal or
      // log): close the connection, then take it all back.
      conn = StoreResult<PooledConnection>(std::unexpected(created.error()));
      store.reset();
      remove_database_files(path);
      return fail_with(created.error().code());
    }
    return 0;
  }
  if (!conn) return fail_with(conn.error().code());
  if (command == "sql") return run_sql(**conn, args[2]);
  if (command == "counts") return run_counts(**conn);
  if (command == "import-telegram") {
    conn = StoreResult<PooledConnection>(std::unexpected(StoreError::make(StoreErrorKind::internal_error)));
    return run_import_telegram(*store, args[2], slice.value_or(1000));
  }
  if (command == "identity-pass") {
    conn = StoreResult<PooledConnection>(std::unexpected(StoreError::make(StoreErrorKind::internal_error)));
    IdentityPassOptions options;
    options.workers = workers.value_or(1);
    auto report = run_identity_pass(*store, options);
    if (!report) return fail_with(report.error().code);
    std::cout << identity_pass_report_json(*report) << "\n";
    return 0;
  }
  auto description = describe_schema(**conn);
  if (!description) return fail_with(description.error().code());
  std::cout << *description;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any key is read: a core file would hold it.
  if (auto off = velk::graph::disable_core_dumps(); !off) return fail_with(off.error().code());
  int status = 1;
  try {
    status = run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (...) {
    // Nothing may end the tool without an answer; the exception's text may
    // hold a path or a statement, so only the code is printed.
    std::cout.flush();
    status = fail_with("internal_error");
  }
  // Output that did not reach its destination (a full disk, a closed pipe)
  // is a failure, whatever the command answered.
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    if (status == 0) status = fail_with("io_error", "standard output cannot be written");
  }
  return status;
}
