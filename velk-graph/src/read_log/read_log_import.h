#pragma once
// The desktop side of the agent read log: reads the lines the agent server
// appended since the last run, admits the ones that verify, stores them in
// `mcp_read_log`, moves the importer's cursor and settles mail hand-offs.
// Idempotent: lines read again are recognised as duplicates in the database.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velk-graph/src/read_log/read_log_line.h"
#include "velk-graph/src/read_log/read_log_writer.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr std::size_t kReadLogBatchLines = 5000;
inline constexpr std::size_t kReadLogMaxBatches = 8;
inline constexpr std::size_t kReadLogReadBytes = 4'194'304;

struct ReadLogImportStats {
  std::uint64_t imported = 0;
  std::uint64_t rejected = 0;
  std::uint64_t handoffs_read = 0;
  std::uint64_t handoffs_done = 0;
  bool operator==(const ReadLogImportStats&) const = default;
};

struct ReadLogImportError {
  std::string code;  // read_log_store_failed, read_log_unreadable, read_log_cursor_failed, handoff_settle_failed
  std::optional<StoreErrorKind> store_error;
};

struct ReadLogLines {
  std::vector<ReadLogLine> lines;
  std::uint64_t bad = 0;
  std::uint64_t end_offset = 0;
};
// Up to `max_lines` good lines from `start`; a trailing partial line is left
// for a later run.
std::expected<ReadLogLines, ReadLogFailure> read_log_lines_from(int fd, std::uint64_t start, std::size_t max_lines);

struct ReadLogAdmission {
  std::span<const std::uint8_t> receipt_key;
  std::string epoch;
  std::string grant_generation;
  std::uint64_t refused = 0;
};
std::optional<ReadLogEntry> admit_read_log_line(const ReadLogLine& line, ReadLogAdmission& admission);

// `generations` are the store's counters read when the run was scheduled: a
// workspace closed, reopened or replaced since stops the run.
std::expected<ReadLogImportStats, ReadLogImportError> import_read_log(const std::filesystem::path& directory,
                                                                      const Store& store,
                                                                      StoreGenerations generations);

}  // namespace velk::graph
