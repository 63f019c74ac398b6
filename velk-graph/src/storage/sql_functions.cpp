#include "velk-graph/src/storage/sql_functions.h"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/utf8_text.h"

namespace velk::graph {

namespace {

// ---------------------------------------------------------------- UTF-8 ----

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Byte length of the character that starts with `lead` (valid UTF-8 assumed).
std::size_t char_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  return 4;
}

// Characters (Unicode scalar values) of valid UTF-8.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char b) { return !is_continuation(b); }));
}

// The byte offset `count` characters before `offset`, or 0.
std::size_t step_back(std::string_view text, std::size_t offset, std::size_t count) {
  while (count > 0 && offset > 0) {
    --offset;
    while (offset > 0 && is_continuation(text[offset])) --offset;
    --count;
  }
  return offset;
}

// The byte offset `count` characters after `offset`, or the text end.
std::size_t step_forward(std::string_view text, std::size_t offset, std::size_t count) {
  while (count > 0 && offset < text.size()) {
    offset = std::min(text.size(), offset + char_length(text[offset]));
    --count;
  }
  return offset;
}

void append_utf8(std::string& out, UChar32 c) {
  const auto cp = static_cast<std::uint32_t>(c);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ------------------------------------------------------------- Unicode ----

// Full Unicode lower-casing (one character may become several), independent
// of the user's locale. The engine caps text values below 2^31 bytes, which
// is what the conversion takes.
icu::UnicodeString lower_case(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  return u;
}

bool is_alphanumeric(UChar32 c) {
  constexpr auto kNumeric = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & kNumeric) != 0;
}

// True when the text holds the start of an armoured block ("-----begin " in
// any letter case). ASCII text folds ASCII letters; other text is compared
// after full lower-casing.
bool contains_armour_header(std::string_view text) {
  static constexpr std::string_view kHeader = "-----begin ";
  // Lower-casing maps letters to letters and combining marks only, so without
  // the run of dashes there is nothing to find and no need to convert.
  if (text.find("-----") == std::string_view::npos) return false;
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
  std::string lowered;
  if (ascii) {
    lowered.assign(text);
    for (char& b : lowered) {
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    }
  } else {
    lower_case(text).toUTF8String(lowered);
  }
  return lowered.find(kHeader) != std::string::npos;
}

// --------------------------------------------------------- SQL plumbing ----

constexpr int kPureFunctionFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

void raise(sqlite3_context* ctx, const char* function, int position, const char* problem) {
  const std::string message =
      std::string(function) + ": argument " + std::to_string(position) + " " + problem;
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

// Runs a function body; nothing thrown may cross into the engine.
template <class Body>
void guarded(sqlite3_context* ctx, Body&& body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (...) {
    sqlite3_result_error(ctx, "internal failure in an application function", -1);
  }
}

void result_text(sqlite3_context* ctx, std::string_view text) {
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Reads an integer argument (storage class INTEGER only); raises otherwise.
bool read_integer(sqlite3_context* ctx, const char* function, sqlite3_value** argv, int index,
                  std::int64_t& out) {
  if (sqlite3_value_type(argv[index]) != SQLITE_INTEGER) {
    raise(ctx, function, index + 1, "must be an integer");
    return false;
  }
  out = sqlite3_value_int64(argv[index]);
  return true;
}

enum class TextArg { text, null, wrong_type, invalid_utf8, no_memory };

TextArg inspect_text(sqlite3_value* value, std::string_view& out) {
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return TextArg::null;
  if (type != SQLITE_TEXT) return TextArg::wrong_type;
  const unsigned char* bytes = sqlite3_value_text(value);
  if (bytes == nullptr) return TextArg::no_memory;
  out = std::string_view(reinterpret_cast<const char*>(bytes),
                         static_cast<std::size_t>(sqlite3_value_bytes(value)));
  return is_valid_utf8(out) ? TextArg::text : TextArg::invalid_utf8;
}

// Reads a text argument that may be NULL (`allow_null`); raises on a wrong
// storage class or invalid UTF-8.
bool read_text(sqlite3_context* ctx, const char* function, sqlite3_value** argv, int index,
               bool allow_null, std::optional<std::string_view>& out) {
  std::string_view text;
  switch (inspect_text(argv[index], text)) {
    case TextArg::text:
      out = text;
      return true;
    case TextArg::null:
      if (allow_null) {
        out.reset();
        return true;
      }
      raise(ctx, function, index + 1, "must be text");
      return false;
    case TextArg::wrong_type:
      raise(ctx, function, index + 1, allow_null ? "must be text or NULL" : "must be text");
      return false;
    case TextArg::invalid_utf8:
      raise(ctx, function, index + 1, "is not valid UTF-8");
      return false;
    case TextArg::no_memory:
      sqlite3_result_error_nomem(ctx);
      return false;
  }
  return false;
}

void sql_relationship_strength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  static constexpr const char* kName = "quorve_relationship_strength";
  guarded(ctx, [&] {
    std::int64_t v[4];
    for (int i = 0; i < 4; ++i) {
      if (!read_integer(ctx, kName, argv, i, v[i])) return;
    }
    sqlite3_result_double(ctx, relationship_strength(v[0], v[1], v[2], v[3]));
  });
}

void sql_relationship_strength_v2(sqlite3_context* ctx, int, sqlite3_value** argv) {
  static constexpr const char* kName = "quorve_relationship_strength_v2";
  guarded(ctx, [&] {
    std::int64_t v[6];
    for (int i = 0; i < 6; ++i) {
      if (!read_integer(ctx, kName, argv, i, v[i])) return;
    }
    sqlite3_result_double(ctx, relationship_strength_v2(v[0], v[1], v[2], v[3], v[4], v[5] != 0));
  });
}

void sql_affect_source_digest(sqlite3_context* ctx, int, sqlite3_value** argv) {
  static constexpr const char* kName = "quorve_affect_source_digest";
  guarded(ctx, [&] {
    // argv[0] names the revision for the reader of the query; the digest
    // covers only what the analysis read, so it is not looked at.
    std::optional<std::string_view> content;
    std::optional<std::string_view> platform;
    std::int64_t forwarded = 0;
    if (!read_text(ctx, kName, argv, 1, true, content)) return;
    if (!read_text(ctx, kName, argv, 2, false, platform)) return;
    if (!read_integer(ctx, kName, argv, 3, forwarded)) return;
    result_text(ctx, affect_source_digest(content, *platform, forwarded != 0));
  });
}

void sql_mail_name_tokens(sqlite3_context* ctx, int, sqlite3_value** argv) {
  static constexpr const char* kName = "quorve_mail_name_tokens";
  guarded(ctx, [&] {
    std::optional<std::string_view> name;
    if (!read_text(ctx, kName, argv, 0, true, name)) return;
    if (!name) {
      sqlite3_result_null(ctx);
      return;
    }
    result_text(ctx, mail_name_tokens(*name));
  });
}

void sql_agent_fts_excerpt(sqlite3_context* ctx, int, sqlite3_value** argv) {
  static constexpr const char* kName = "quorve_agent_fts_excerpt";
  guarded(ctx, [&] {
    std::optional<std::string_view> highlighted;
    if (!read_text(ctx, kName, argv, 2, true, highlighted)) return;
    // Source and snippet come from the index; anything unexpected there
    // simply yields no excerpt.
    std::string_view source;
    std::string_view snippet;
    const TextArg source_kind = inspect_text(argv[0], source);
    const TextArg snippet_kind = inspect_text(argv[1], snippet);
    if (source_kind == TextArg::no_memory || snippet_kind == TextArg::no_memory) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    if (source_kind != TextArg::text || snippet_kind != TextArg::text) {
      sqlite3_result_null(ctx);
      return;
    }
    const auto excerpt = agent_fts_excerpt(source, snippet, highlighted);
    if (excerpt) {
      result_text(ctx, *excerpt);
    } else {
      sqlite3_result_null(ctx);
    }
  });
}

void sql_linkedin_fingerprint(sqlite3_context* ctx, int, sqlite3_value** argv) {
  static constexpr const char* kName = "quorve_linkedin_fingerprint";
  guarded(ctx, [&] {
    std::optional<std::string_view> parts[3];
    for (int i = 0; i < 3; ++i) {
      if (!read_text(ctx, kName, argv, i, true, parts[i])) return;
    }
    result_text(ctx, linkedin_fingerprint(parts[0], parts[1], parts[2]));
  });
}

void sql_owned_snapshot_lifetime(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, 0);
}

void release_keepalive(void* data) { delete static_cast<std::shared_ptr<void>*>(data); }

constexpr const char* kRegistrationCounter = "velk.function_registrations";

void free_registration_counter(void* counter) { delete static_cast<std::uint64_t*>(counter); }

// Counted before the engine is asked, so a registration that half happened
// still reads as a change.
bool count_registration(sqlite3* db) {
  if (auto* counter = static_cast<std::uint64_t*>(sqlite3_get_clientdata(db, kRegistrationCounter))) {
    ++*counter;
    return true;
  }
  auto* counter = new std::uint64_t{1};
  return sqlite3_set_clientdata(db, kRegistrationCounter, counter, free_registration_counter) == SQLITE_OK;
}

StoreStatus create_function(sqlite3* db, const char* name, int arity, int flags, void* user_data,
                            ScalarFunction function, void (*destroy)(void*)) {
  if (db == nullptr) {
    if (destroy != nullptr) destroy(user_data);
    return fail(StoreError::from_engine(SQLITE_MISUSE, std::string("registering ") + name +
                                                           ": no connection"));
  }
  if (!count_registration(db)) {
    if (destroy != nullptr) destroy(user_data);
    return fail(StoreError::from_engine(SQLITE_NOMEM, std::string("registering ") + name +
                                                          ": no memory for the registration count"));
  }
  const int rc = sqlite3_create_function_v2(db, name, arity, flags, user_data, function, nullptr,
                                            nullptr, destroy);
  if (rc == SQLITE_OK) return {};
  // Not every refusal leaves its message on the connection.
  const bool connection_has_it = sqlite3_extended_errcode(db) == rc;
  return fail(StoreError::from_engine(
      rc, std::string("registering ") + name + ": " +
              (connection_has_it ? sqlite3_errmsg(db) : sqlite3_errstr(rc))));
}

double ln_one_plus(std::int64_t count) {
  return std::log(1.0 + static_cast<double>(std::max<std::int64_t>(count, 0)));
}

}  // namespace

// ----------------------------------------------------- pure computations ----

double relationship_strength(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  double score = 0.18 * ln_one_plus(a);
  score += 0.06 * ln_one_plus(b);
  score += 0.08 * ln_one_plus(c);
  score += 0.12 * ln_one_plus(d);
  return score;
}

double relationship_strength_v2(std::int64_t direct, std::int64_t mail, std::int64_t groups,
                                std::int64_t shared, std::int64_t owner_active, bool contactable) {
  double score = 0.18 * ln_one_plus(direct);
  score += 0.06 * ln_one_plus(groups);
  score += 0.08 * ln_one_plus(shared);
  score += 0.12 * ln_one_plus(owner_active);
  score += 0.15 * ln_one_plus(mail);
  score += contactable ? 0.035 : 0.0;
  return score;
}

std::string mail_name_tokens(std::string_view display_name) {
  const icu::UnicodeString lowered = lower_case(display_name);
  std::string tokens;
  tokens.reserve(display_name.size() + 8);
  bool in_run = false;
  for (int32_t i = 0; i < lowered.length();) {
    const UChar32 c = lowered.char32At(i);
    i += U16_LENGTH(c);
    if (is_alphanumeric(c)) {
      if (!in_run) tokens.push_back(' ');
      in_run = true;
      append_utf8(tokens, c);
    } else {
      in_run = false;
    }
  }
  return tokens;
}

std::optional<std::string> agent_fts_excerpt(std::string_view source, std::string_view snippet,
                                             std::optional<std::string_view> highlighted) {
  constexpr std::size_t kMaxSourceBytes = 524'288;
  constexpr std::size_t kMaxSnippetChars = 2048;
  constexpr std::size_t kMaxHighlightedChars = 2112;
  constexpr std::size_t kMaxExcerptChars = 2048;
  constexpr std::size_t kContextChars = 512;

  if (!is_valid_utf8(source) || !is_valid_utf8(snippet)) return std::nullopt;
  if (snippet.empty() || source.size() > kMaxSourceBytes) return std::nullopt;
  if (source.find('\0') != std::string_view::npos) return std::nullopt;
  if (char_count(snippet) > kMaxSnippetChars) return std::nullopt;

  // The match must be unique, overlapping occurrences included. The source
  // may be hostile text, so the search stays linear whatever the pattern.
  const std::boyer_moore_searcher searcher(snippet.begin(), snippet.end());
  const auto first = std::search(source.begin(), source.end(), searcher);
  if (first == source.end()) return std::nullopt;
  const auto match_start = static_cast<std::size_t>(first - source.begin());
  const std::size_t match_end = match_start + snippet.size();
  if (std::search(first + static_cast<std::ptrdiff_t>(char_length(*first)), source.end(), searcher) !=
      source.end()) {
    return std::nullopt;
  }

  // A text holding a private-key or other armoured block is never excerpted,
  // however short it is.
  if (contains_armour_header(source)) return std::nullopt;

  if (highlighted &&
      (!is_valid_utf8(*highlighted) || char_count(*highlighted) > kMaxHighlightedChars)) {
    highlighted.reset();
  }

  std::size_t from = 0;
  std::size_t to = source.size();
  if (char_count(source) > kMaxExcerptChars) {
    std::size_t line_start = 0;
    if (const std::size_t lf = source.substr(0, match_start).rfind('\n'); lf != std::string_view::npos) {
      line_start = lf + 1;
    }
    std::size_t line_end = source.find('\n', match_end);
    if (line_end == std::string_view::npos) line_end = source.size();
    from = step_back(source, line_start, kContextChars);
    to = step_forward(source, line_end, kContextChars);
    const std::string_view window = source.substr(from, to - from);
    if (char_count(window) > kMaxExcerptChars) return std::nullopt;
    if (window.find('\0') != std::string_view::npos || match_start < from) return std::nullopt;
  }

  nlohmann::ordered_json range;
  range["start"] = match_start - from;
  range["end"] = match_end - from;
  nlohmann::ordered_json excerpt;
  excerpt["source"] = std::string(source.substr(from, to - from));
  excerpt["range"] = std::move(range);
  excerpt["highlighted"] =
      highlighted ? nlohmann::ordered_json(std::string(*highlighted)) : nlohmann::ordered_json(nullptr);
  excerpt["partial_start"] = from > 0;
  excerpt["partial_end"] = to < source.size();
  return excerpt.dump();
}

// ----------------------------------------------------------- registration ----

StoreStatus register_application_functions(sqlite3* db) {
  struct Entry {
    const char* name;
    int arity;
    ScalarFunction function;
  };
  static constexpr Entry kFunctions[] = {
      {"quorve_relationship_strength", 4, &sql_relationship_strength},
      {"quorve_relationship_strength_v2", 6, &sql_relationship_strength_v2},
      {"quorve_mail_name_tokens", 1, &sql_mail_name_tokens},
      {"quorve_agent_fts_excerpt", 3, &sql_agent_fts_excerpt},
      {"quorve_linkedin_fingerprint", 3, &sql_linkedin_fingerprint},
  };
  for (const Entry& entry : kFunctions) {
    auto status = create_function(db, entry.name, entry.arity, kPureFunctionFlags, nullptr,
                                  entry.function, nullptr);
    if (!status) return status;
  }
  return {};
}

StoreStatus register_affect_source_digest(sqlite3* db) {
  return create_function(db, "quorve_affect_source_digest", 4, kPureFunctionFlags, nullptr,
                         &sql_affect_source_digest, nullptr);
}

std::uint64_t function_registrations(sqlite3* db) {
  if (db == nullptr) return 0;
  const auto* counter = static_cast<const std::uint64_t*>(sqlite3_get_clientdata(db, kRegistrationCounter));
  return counter == nullptr ? 0 : *counter;
}

StoreStatus register_owned_snapshot_lifetime(sqlite3* db, std::shared_ptr<void> keepalive) {
  // The engine owns this copy from here on and deletes it through
  // release_keepalive, on failure as well as when the connection closes.
  auto* held = new (std::nothrow) std::shared_ptr<void>(std::move(keepalive));
  if (held == nullptr) {
    return fail(StoreError::from_engine(SQLITE_NOMEM, "registering velk_owned_snapshot_lifetime: out of memory"));
  }
  // Not deterministic: it exists for its side effect on the snapshot's life.
  return create_function(db, "velk_owned_snapshot_lifetime", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, held,
                         &sql_owned_snapshot_lifetime, &release_keepalive);
}

}  // namespace velk::graph
