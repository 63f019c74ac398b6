#pragma once
// Change domains of workspace writes: every committed write announces which
// parts of the graph it touched, so the interface refreshes only the affected
// views and a commit that touched nothing but bookkeeping wakes nobody.
//
// This header holds the classification only: the fixed table of which domains
// each workspace table belongs to, and the per-row rule the engine's
// pre-update hook applies. Installing the hook, collecting the pending bits of
// a transaction and publishing them on commit belong to the connection's
// change hooks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::graph {

// One bit per domain; the bit numbers are part of the interface (the names are
// sent to the interface in bit order).
using ChangeMask = std::uint32_t;

struct ChangeDomain {
  static constexpr ChangeMask people = 1u << 0;
  static constexpr ChangeMask messages = 1u << 1;
  static constexpr ChangeMask identity = 1u << 2;
  static constexpr ChangeMask graph = 1u << 3;
  static constexpr ChangeMask analytics = 1u << 4;
  static constexpr ChangeMask profiles = 1u << 5;
  static constexpr ChangeMask owner = 1u << 6;
  static constexpr ChangeMask strategy = 1u << 7;
  static constexpr ChangeMask search = 1u << 8;
  static constexpr ChangeMask llm = 1u << 9;
  static constexpr ChangeMask settings = 1u << 10;
  static constexpr ChangeMask mesh = 1u << 11;
  static constexpr ChangeMask sources = 1u << 12;
  // Bookkeeping no view shows: a mask holding only this bit wakes no listener.
  static constexpr ChangeMask internal = 1u << 13;
  static constexpr ChangeMask owner_profile = 1u << 14;
  static constexpr ChangeMask labeling = 1u << 15;
  static constexpr ChangeMask connection_map = 1u << 16;
  static constexpr ChangeMask community = 1u << 17;
  static constexpr ChangeMask readiness = 1u << 18;
  static constexpr ChangeMask mail_work = 1u << 19;
  static constexpr ChangeMask agent_proposals = 1u << 20;
  static constexpr ChangeMask goals = 1u << 21;
  static constexpr ChangeMask mail = 1u << 22;
  static constexpr ChangeMask lineage = 1u << 23;
  static constexpr ChangeMask channel_stats = 1u << 24;
};

inline constexpr int kChangeDomainCount = 25;

// Every domain but "internal": what an unknown table, and a connection with a
// fixed mask, announce.
inline constexpr ChangeMask kAllDomainsButInternal = 0x1ffdfffu;

// Domain names indexed by bit number.
inline constexpr std::array<std::string_view, kChangeDomainCount> kChangeDomainNames = {
    "people",    "messages",  "identity",        "graph",    "analytics",
    "profiles",  "owner",     "strategy",        "search",   "llm",
    "settings",  "mesh",      "sources",         "internal", "owner_profile",
    "labeling",  "connection_map", "community",  "readiness", "mail_work",
    "agent_proposals", "goals", "mail",          "lineage",  "channel_stats"};

// Names of the domains in `mask`, in bit order; bits above the last domain are
// ignored. The views refer to static storage.
std::vector<std::string_view> change_domain_names(ChangeMask mask);

// The fixed mapping of known workspace tables, by exact (byte) name; nothing
// for a table that is not known.
std::optional<ChangeMask> change_domains_of_table(std::string_view table) noexcept;

// The last table classified on one connection and its table mask, so that a
// run of changes to one table is classified once. Owned by the connection's
// hook; used from one thread at a time.
struct TableClassifierCache {
  bool filled = false;
  std::string table;
  ChangeMask mask = 0;
};

// One column value as the engine's pre-update access gives it. `text` is only
// meaningful for a text value and stays valid for the duration of the hook
// call only.
struct RowValue {
  enum class Type { null, integer, text, other };
  Type type = Type::null;
  std::int64_t integer_value = 0;
  std::string_view text_value;

  static RowValue null() { return {}; }
  static RowValue integer(std::int64_t value) { return {Type::integer, value, {}}; }
  static RowValue text(std::string_view value) { return {Type::text, 0, value}; }
  // A real or a blob: neither is a well-formed value of any refined column.
  static RowValue other() { return {Type::other, 0, {}}; }
};

// Access to one changed row, implemented by the pre-update hook over the
// engine's old/new value access. `old_value` is readable for an update or a
// delete, `new_value` for an insert or an update; a column that cannot be read
// (wrong side, out of range, engine failure) gives nothing.
class RowChange {
 public:
  enum class Op { insert, update, del, other };

  virtual ~RowChange() = default;
  virtual Op op() const noexcept = 0;
  virtual std::optional<RowValue> old_value(int column) const noexcept = 0;
  virtual std::optional<RowValue> new_value(int column) const noexcept = 0;
};

// Column positions of a `context_memory_projection_state` row, whose values
// decide whether its change is bookkeeping only.
enum ProjectionColumn : int {
  kId = 0,
  kRevision,
  kOwnerRevision,
  kFrontierOrder,
  kPriorityProfileSha256,
  kPriorityCursorJson,
  kPriorityRevision,
  kResolveProfileHash,
  kResolveCursor,
  kResolveUpper,
  kResolveComplete,
  kDefinitionGeneration,
  kDefinitionCursor,
  kDefinitionUpper,
  kDefinitionSourceSnapshot,
  kDefinitionComplete,
  kUnitRevision,
  kDefinitionVectorRevision,
  kDefinitionVectorCount,
  kCorridorReactivationRevision,
  kProjectionColumnCount,
};
static_assert(kProjectionColumnCount == 20);

// Table-level classification of one changed row: nothing for a database other
// than "main", else the table's mask (known table, full-text shadow of a known
// table, the engine's own tables, mesh prefixes, or every domain but
// "internal"), memoised in `cache`.
ChangeMask classify_change_table(TableClassifierCache& cache, std::string_view db_name,
                                 std::string_view table) noexcept;

// The mask one changed row adds to the connection's pending bits: the table's
// mask refined by the row's values for the few tables whose rows decide their
// domains. Never fails.
ChangeMask note_table_change(TableClassifierCache& cache, std::string_view db_name,
                             std::string_view table, const RowChange& row) noexcept;

}  // namespace velk::graph
