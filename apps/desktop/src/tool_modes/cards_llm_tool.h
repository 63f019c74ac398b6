#pragma once
// The "cards-llm" command-line tool: batch export and import of the
// per-person model tasks. This file owns its argument grammar and the tool's
// frame (workspace context, reporting); the batch work is a port.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "apps/desktop/src/entry/process_entry.h"

namespace velk::desktop {

enum class CardsLlmError : std::uint8_t {
  invalid_arguments = 0,
  unsafe_directory,
  synced_directory_refused,
  directory_not_empty,
  app_running,
  app_guard_unavailable,
  workspace_missing,
  recovery_interrupted,
  workspace_schema_obsolete,
  database_key_error,
  workspace_open_error,
  workspace_without_owner,
  cards_not_built,
  manifest_invalid,
  workspace_mismatch,
  packs_digest_mismatch,
  answers_invalid,
  answer_digest_mismatch,
  prompt_version_mismatch,
  duplicate_answer,
  io_error,
  internal_error,
};
std::string_view code_text(CardsLlmError error);

enum class CardsLlmTaskKind : std::uint8_t { cards = 0, merge = 1, brief = 2 };
enum class CardsScope : std::uint8_t { local, hosted };

struct CardsExport {
  std::filesystem::path out;
  std::string prompt_version;
  std::uint64_t min_direct_messages = 10;
  std::uint32_t limit = 5000;
  std::optional<std::uint32_t> token_budget;
  CardsScope scope = CardsScope::local;
  bool operator==(const CardsExport&) const = default;
};
struct MergeExport {
  std::filesystem::path out;
  std::string prompt_version;
  std::uint32_t limit = 2000;
  double min_score = 0.3;
  bool operator==(const MergeExport&) const = default;
};
struct BriefExport {
  std::filesystem::path out;
  std::string prompt_version = "t5_v3";
  std::uint64_t min_direct_messages = 3;
  std::uint32_t limit = 500;
  std::uint32_t token_budget = 8000;
  bool operator==(const BriefExport&) const = default;
};
struct CardsLlmImport {
  CardsLlmTaskKind kind = CardsLlmTaskKind::cards;
  std::string input;  // exactly as written
  bool dry_run = false;
  bool operator==(const CardsLlmImport&) const = default;
};
using CardsLlmExport = std::variant<CardsExport, MergeExport, BriefExport>;
using CardsLlmCommand = std::variant<CardsLlmExport, CardsLlmImport>;

// Option text → value; options are removed as they are read.
using ToolOptionMap = std::map<std::string, std::string, std::less<>>;

template <class T>
using CardsLlmResult = std::expected<T, CardsLlmError>;

CardsLlmResult<CardsExport> parse_cards_export_options(ToolOptionMap& options);
CardsLlmResult<MergeExport> parse_merge_export_options(ToolOptionMap& options);
CardsLlmResult<BriefExport> parse_brief_export_options(ToolOptionMap& options);

// The whole command line: program name, "cards-llm", action word, options.
CardsLlmResult<CardsLlmCommand> parse_cards_llm_arguments(std::span<const std::string> args);

// Where the tool works: the live workspace database.
struct CardsLlmWorkspace {
  std::filesystem::path database;
};

// The batch work: the JSON report, or an error code text.
using CardsLlmBatch =
    std::function<std::expected<nlohmann::json, std::string>(const CardsLlmCommand&, const CardsLlmWorkspace&)>;

// The batch work until it exists: "not_implemented".
CardsLlmBatch unimplemented_cards_llm_batch();

// Runs the tool; 0 with one JSON line on `out`, else 1 with one
// "velk: <code>" line on `err`.
int run_cards_llm_tool(const ModeCall& call, const CardsLlmBatch& batch, std::ostream& out, std::ostream& err);

}  // namespace velk::desktop
