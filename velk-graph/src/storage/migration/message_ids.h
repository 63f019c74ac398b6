#pragma once
// Mail threading rules shared by the mail store and the schema step that
// fills the threading columns of older mail revisions: pulling bracketed
// message ids out of a header value, reading the stored header list of a
// revision, deriving its In-Reply-To id and reference list, and the stored
// form of that list. Pure functions; none fails.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::graph {

// A reference list longer than this keeps its first id and the last
// (kMaxReferences - 1) ids.
inline constexpr std::size_t kMaxReferences = 100;
// The longest message id kept, brackets included.
inline constexpr std::size_t kMaxMessageIdBytes = 998;

// One mail header: (name, value).
using HeaderPair = std::pair<std::string, std::string>;

struct ThreadHeaders {
  std::optional<std::string> in_reply_to;  // one message id
  std::vector<std::string> references;     // at most kMaxReferences ids, header order

  bool operator==(const ThreadHeaders&) const = default;
};

// The message ids of an In-Reply-To or References header value, each as
// "<" inner ">", each once, in order of first occurrence. Scans from "<" to
// the next ">"; the inner text is trimmed of white space and dropped when it
// is empty, holds white space, or would make the id longer than
// kMaxMessageIdBytes. A "<" without a later ">" ends the scan.
std::vector<std::string> extract_message_ids(std::string_view value);

// The (name, value) pairs of a stored header list: a JSON array whose
// elements are two-element arrays of two strings. Elements of any other shape
// are skipped; a text that is not a JSON array (or is too large or too deeply
// nested to read safely) gives an empty list.
std::vector<HeaderPair> parse_header_pairs(std::string_view headers_json);

// The threading values of a header list: the first message id of the first
// In-Reply-To header and the message ids of the first References header
// (names compared without regard to ASCII letter case), the references cut to
// the first id and the last (kMaxReferences - 1) when there are more.
ThreadHeaders derive_thread_headers(std::span<const HeaderPair> headers);

// The stored form of a reference list: a JSON array of the ids as strings, in
// order; nothing for an empty list (stored as NULL).
std::optional<std::string> references_to_json(std::span<const std::string> ids);

}  // namespace velk::graph
