#include "velk-graph/src/passage/evidence_query.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "native/src/utf8_text.h"

namespace velk::graph::passage {
namespace {

// A decoded character and where its bytes start; an undecodable byte is
// kept as U+FFFD so that offsets stay exact and it separates words.
struct Char {
  char32_t cp = 0;
  std::size_t byte = 0;
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> chars;
  chars.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (auto cp = native::next_code_point(text, pos)) {
      chars.push_back({*cp, start});
    } else {
      chars.push_back({U'\uFFFD', start});
      pos = start + 1;
    }
  }
  return chars;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
  }
  if (c == U'\uFFFD') return false;
  const auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A word as character positions [first, last) of a decoded text.
struct WordSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};

std::vector<WordSpan> word_spans(const std::vector<Char>& chars, std::size_t from, std::size_t to) {
  std::vector<WordSpan> words;
  std::size_t i = from;
  while (i < to) {
    if (!is_word_char(chars[i].cp)) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < to && is_word_char(chars[i].cp)) ++i;
    words.push_back({first, i});
  }
  return words;
}

std::string_view byte_slice(std::string_view text, const std::vector<Char>& chars, std::size_t first,
                            std::size_t last) {
  const std::size_t begin = first < chars.size() ? chars[first].byte : text.size();
  const std::size_t end = last < chars.size() ? chars[last].byte : text.size();
  return text.substr(begin, end - begin);
}

std::optional<char32_t> closing_mark(char32_t c) {
  switch (c) {
    case U'"':
      return U'"';
    case U'\u00AB':
      return U'\u00BB';
    case U'\u201C':
      return U'\u201D';
    default:
      return std::nullopt;
  }
}

struct Segment {
  std::size_t first = 0;
  std::size_t last = 0;
  bool phrase = false;
};

// Cuts the query at its quote pairs; an unclosed last mark makes the whole
// query one word segment.
std::vector<Segment> quote_segments(const std::vector<Char>& chars) {
  std::vector<Segment> segments;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < chars.size()) {
    const auto close = closing_mark(chars[i].cp);
    if (!close) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < chars.size() && chars[j].cp != *close) ++j;
    if (j == chars.size()) return {Segment{0, chars.size(), false}};
    segments.push_back({start, i, false});
    segments.push_back({i + 1, j, true});
    i = j + 1;
    start = i;
  }
  segments.push_back({start, chars.size(), false});
  return segments;
}

}  // namespace

std::vector<std::string> evidence_query_words(std::string_view text) {
  const auto chars = decode(text);
  std::vector<std::string> words;
  for (const auto& w : word_spans(chars, 0, chars.size())) words.emplace_back(byte_slice(text, chars, w.first, w.last));
  return words;
}

StoreResult<std::vector<std::string>> parse_evidence_query_terms(std::string_view query) {
  if (query.size() > kMaxEvidenceQueryBytes) return fail(StoreErrorKind::record_limit);
  const auto chars = decode(query);
  std::vector<std::string> terms;
  std::size_t word_count = 0;
  for (const Segment& segment : quote_segments(chars)) {
    const auto words = word_spans(chars, segment.first, segment.last);
    word_count += words.size();
    if (word_count > kMaxEvidenceQueryWords) return fail(StoreErrorKind::record_limit);
    if (words.empty()) continue;
    if (segment.phrase) {
      std::string term = "\"";
      for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) term.push_back(' ');
        term += byte_slice(query, chars, words[k].first, words[k].last);
      }
      term.push_back('"');
      terms.push_back(std::move(term));
    } else {
      for (const auto& w : words) {
        terms.push_back("\"" + std::string(byte_slice(query, chars, w.first, w.last)) + "\"");
      }
    }
  }
  return terms;
}

StoreResult<std::string> join_evidence_conditions(std::string_view query) {
  auto terms = parse_evidence_query_terms(query);
  if (!terms) return fail(terms.error());
  std::string joined;
  for (const auto& term : *terms) {
    if (!joined.empty()) joined += " AND ";
    joined += term;
  }
  return joined;
}

std::string lower_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (const Char& c : decode(word)) append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.cp))));
  return out;
}

bool passage_term_matches(const PassageTerm& term, std::string_view lowered_word) {
  if (term.text.empty()) return false;
  return term.prefix ? lowered_word.starts_with(term.text) : lowered_word == term.text;
}

std::vector<PassageTerm> passage_terms_for_query(std::string_view query) {
  std::vector<PassageTerm> terms;
  for (const auto& word : evidence_query_words(query)) {
    PassageTerm term{lower_word(word), false};
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
  }
  return terms;
}

namespace {

// The number of distinct terms matched by the words in [from, to), and the
// character position of the first matching word.
std::pair<std::size_t, std::optional<std::size_t>> score_span(std::string_view text, const std::vector<Char>& chars,
                                                              std::size_t from, std::size_t to,
                                                              std::span<const PassageTerm> terms) {
  std::vector<bool> seen(terms.size(), false);
  std::size_t score = 0;
  std::optional<std::size_t> first_hit;
  for (const auto& w : word_spans(chars, from, to)) {
    const std::string lowered = lower_word(byte_slice(text, chars, w.first, w.last));
    bool any = false;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (!passage_term_matches(terms[t], lowered)) continue;
      any = true;
      if (!seen[t]) {
        seen[t] = true;
        ++score;
      }
    }
    if (any && !first_hit) first_hit = w.first;
  }
  return {score, first_hit};
}

bool ends_sentence(char32_t c) { return c == U'\n' || c == U'!' || c == U'.' || c == U'?' || c == U'\u2026'; }

}  // namespace

std::size_t count_matched_terms(std::string_view text, std::span<const PassageTerm> terms) {
  const auto chars = decode(text);
  return score_span(text, chars, 0, chars.size(), terms).first;
}

std::string cut_passage_excerpt(std::string_view text, std::span<const PassageTerm> terms, std::size_t max_chars) {
  const auto chars = decode(text);
  const std::size_t length = chars.size();
  if (length <= max_chars) return std::string(text);
  constexpr std::size_t kLeadChars = 60;

  std::size_t start = 0;
  if (!terms.empty()) {
    std::size_t best_score = 0;
    std::size_t sentence_start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
      const bool at_end = i == length;
      if (!at_end && !ends_sentence(chars[i].cp)) continue;
      const std::size_t sentence_end = at_end ? length : i + 1;
      if (sentence_end > sentence_start) {
        const auto [score, first_hit] = score_span(text, chars, sentence_start, sentence_end, terms);
        if (score > best_score && first_hit) {
          best_score = score;
          start = *first_hit - sentence_start + kLeadChars > max_chars
                      ? (*first_hit > kLeadChars ? *first_hit - kLeadChars : 0)
                      : sentence_start;
        }
      }
      sentence_start = sentence_end;
    }
  }
  start = std::min(start, length - max_chars);

  const std::size_t end = start + max_chars;
  std::string excerpt;
  if (start > 0) excerpt += "\u2026";
  excerpt += byte_slice(text, chars, start, end);
  if (end < length) excerpt += "\u2026";
  return excerpt;
}

}  // namespace velk::graph::passage
