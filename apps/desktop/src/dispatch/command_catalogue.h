#pragma once
// The closed list of commands the interface may invoke: each name, the
// subsystem that owns its body, and the marks that the dispatcher, the guard
// and the command prologue treat differently. A name that is not here is an
// unknown command; lookups are exact (no case folding, no trimming).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velk::desktop {

// Bit flags of `CatalogueEntry::marks`.
using CommandMarks = std::uint8_t;
// Arguments are decoded and the body runs on the delivering thread; without
// it the body runs as a task of the shared asynchronous runtime.
inline constexpr CommandMarks kMarkSynchronous = 1U << 0;
// Takes no workspace fence; without it the first parameter is the fence.
inline constexpr CommandMarks kMarkUnfenced = 1U << 1;
// The guard queues a command analytics event for it.
inline constexpr CommandMarks kMarkAnalyticsEvent = 1U << 2;
// Timed: a fenced successful run queues a completion event with a duration bucket.
inline constexpr CommandMarks kMarkTimed = 1U << 3;
// Takes the progress channel "onProgress".
inline constexpr CommandMarks kMarkProgressChannel = 1U << 4;
// Takes the frame channel "onFrame".
inline constexpr CommandMarks kMarkFrameChannel = 1U << 5;

inline constexpr std::string_view kProgressChannelKey = "onProgress";
inline constexpr std::string_view kFrameChannelKey = "onFrame";

struct CatalogueEntry {
  std::string_view name;
  std::uint16_t owner;  // number of the subsystem that owns the body
  CommandMarks marks;

  constexpr bool has(CommandMarks mark) const { return (marks & mark) == mark; }
};

inline constexpr std::size_t kCatalogueSize = 755;

// Every entry, sorted by name (byte order), names unique.
std::span<const CatalogueEntry> command_catalogue();

// The entry with exactly this name; nullptr for an unknown command.
const CatalogueEntry* find_catalogue_entry(std::string_view name);

}  // namespace velk::desktop
