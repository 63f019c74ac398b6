#pragma once
// Turning the owner's or an agent's free text into full-text terms, and
// cutting a short excerpt around the sentence that best matches them.
//
// Outside text never reaches a MATCH expression as syntax: every word or
// phrase becomes one double-quoted term, so operators, column filters and
// stray quotes in the text are only ever searched for as words.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::passage {

inline constexpr std::size_t kMaxEvidenceQueryBytes = 4096;
inline constexpr std::size_t kMaxEvidenceQueryWords = 64;
inline constexpr std::size_t kPassageExcerptChars = 240;

// The words of `text` in order: maximal runs of ASCII letters and digits,
// '_' and characters that are alphabetic or numeric in Unicode. Everything
// else, including bytes that are not UTF-8, separates.
std::vector<std::string> evidence_query_words(std::string_view text);

// The quoted terms of a query: a phrase in "…", «…» or “…” is one term, every
// other word a term of its own. An opening mark that is never closed makes
// the whole query plain words. Over 4096 bytes or over 64 words is
// "record_limit"; no words gives an empty list.
StoreResult<std::vector<std::string>> parse_evidence_query_terms(std::string_view query);

// The terms joined by " AND " (empty when the query has no words).
StoreResult<std::string> join_evidence_conditions(std::string_view query);

// One term for passage matching: lower-case text; a prefix term matches any
// word that starts with it, a plain term only the equal word.
struct PassageTerm {
  std::string text;
  bool prefix = false;
  bool operator==(const PassageTerm&) const = default;
};

// Lower-cases a word code point by code point.
std::string lower_word(std::string_view word);

bool passage_term_matches(const PassageTerm& term, std::string_view lowered_word);

// The distinct lower-cased words of a query as plain passage terms, in
// order of first appearance.
std::vector<PassageTerm> passage_terms_for_query(std::string_view query);

// At most `max_chars` characters of `text` around the sentence that matches
// the most distinct terms (the earliest on a tie), with "…" where text was
// cut off at either end. A text that fits is returned unchanged.
std::string cut_passage_excerpt(std::string_view text, std::span<const PassageTerm> terms, std::size_t max_chars);

// How many distinct terms the words of `text` match.
std::size_t count_matched_terms(std::string_view text, std::span<const PassageTerm> terms);

}  // namespace velk::graph::passage
