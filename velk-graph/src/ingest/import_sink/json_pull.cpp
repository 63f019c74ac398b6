#include "velk-graph/src/ingest/import_sink/json_pull.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <unicode/utf8.h>

namespace velk::graph::import_sink {

namespace {

constexpr std::uint8_t kObjectBit = 1;
constexpr std::uint8_t kItemsBit = 2;

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

struct ByteClasses {
  bool plain[256] = {};
  bool ws[256] = {};
  constexpr ByteClasses() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    ws[static_cast<int>(' ')] = ws[static_cast<int>('\t')] = ws[static_cast<int>('\n')] = ws[static_cast<int>('\r')] = true;
  }
};
constexpr ByteClasses kClasses;

// Plain string bytes that need no check beyond "not special".
inline bool plain(std::uint8_t c) { return kClasses.plain[c]; }

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Nonzero when some byte of `v` is zero.
inline std::uint64_t has_zero(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// The count of leading plain bytes, eight at a time while all eight are
// plain ASCII.
inline std::size_t plain_prefix(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t v = load8(p + i);
    std::uint64_t special = (v & kHighs) | ((v - kOnes * 0x20) & ~v & kHighs) | has_zero(v ^ (kOnes * '"')) |
                            has_zero(v ^ (kOnes * '\\'));
    if (special) break;
    i += 8;
  }
  while (i < n && plain(p[i])) ++i;
  return i;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  std::uint8_t bytes[4];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, cp);
  out.append(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

std::string JsonError::describe() const {
  if (kind == Kind::io || kind == Kind::custom) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string_view json_type_name(JsonType type) {
  switch (type) {
    case JsonType::object: return "map";
    case JsonType::array: return "sequence";
    case JsonType::string: return "string";
    case JsonType::number: return "number";
    case JsonType::boolean: return "boolean";
    case JsonType::null: return "null";
  }
  return "value";
}

JsonPull::JsonPull(ByteInput& input, unsigned nesting_budget) : in_(input), budget_(nesting_budget) {
  stack_.reserve(nesting_budget);
}

JsonError JsonPull::syntax(std::string message) const {
  return JsonError{JsonError::Kind::syntax, std::move(message), line_, in_.position() - line_start_ + 1};
}

JsonError JsonPull::io_error() const {
  return JsonError{JsonError::Kind::io, in_.error(), line_, in_.position() - line_start_ + 1};
}

JsonError JsonPull::end_error() const { return syntax("EOF while parsing a value"); }

JsonError JsonPull::custom(std::string message) const {
  return JsonError{JsonError::Kind::custom, std::move(message), line_, in_.position() - line_start_ + 1};
}

JsonError JsonPull::invalid_type(JsonType found, std::string_view expected) {
  return JsonError{JsonError::Kind::type,
                   fmt::format("invalid type: {}, expected {}", json_type_name(found), expected), line_,
                   in_.position() - line_start_ + 1};
}

JsonStatus JsonPull::skip_ws() {
  int first = in_.peek();
  if (first >= 0 && !kClasses.ws[first]) return {};
  for (;;) {
    auto run = in_.run();
    std::size_t n = 0;
    // Indentation: eight spaces at a time.
    while (n + 8 <= run.size() && load8(run.data() + n) == kOnes * ' ') n += 8;
    while (n < run.size() && kClasses.ws[run[n]]) {
      if (run[n] == '\n') {
        ++line_;
        line_start_ = in_.position() + n + 1;
      }
      ++n;
    }
    in_.advance(n);
    if (n < run.size()) return {};
    int c = in_.peek();
    if (c == ByteInput::kFailed) return std::unexpected(io_error());
    if (!is_ws(c)) return {};
    // A white-space byte the window may refuse: consume it one by one.
    if (c == '\n') {
      ++line_;
      line_start_ = in_.position() + 1;
    }
    if (!in_.bump()) return std::unexpected(io_error());
  }
}

JsonStatus JsonPull::expect_byte(std::uint8_t byte, std::string_view what) {
  int c = in_.peek();
  if (c == ByteInput::kFailed) return std::unexpected(io_error());
  if (c == ByteInput::kEnd) return std::unexpected(end_error());
  if (c != byte) return std::unexpected(syntax(fmt::format("expected {}", what)));
  if (!in_.bump()) return std::unexpected(io_error());
  return {};
}

JsonResult<int> JsonPull::prepare_value() {
  if (auto s = skip_ws(); !s) return std::unexpected(s.error());
  if (pending_colon_) {
    if (auto s = expect_byte(':', "`:`"); !s) return std::unexpected(s.error());
    pending_colon_ = false;
    if (auto s = skip_ws(); !s) return std::unexpected(s.error());
  }
  int c = in_.peek();
  if (c == ByteInput::kFailed) return std::unexpected(io_error());
  if (c == ByteInput::kEnd) return std::unexpected(end_error());
  return c;
}

JsonResult<JsonType> JsonPull::peek_type() {
  auto c = prepare_value();
  if (!c) return std::unexpected(c.error());
  switch (*c) {
    case '{': return JsonType::object;
    case '[': return JsonType::array;
    case '"': return JsonType::string;
    case 't':
    case 'f': return JsonType::boolean;
    case 'n': return JsonType::null;
    default:
      if (*c == '-' || is_digit(*c)) return JsonType::number;
      return std::unexpected(syntax("expected value"));
  }
}

JsonStatus JsonPull::enter(bool is_object) {
  if (stack_.size() + 1 >= budget_) return std::unexpected(syntax("recursion limit exceeded"));
  auto c = prepare_value();
  if (!c) return std::unexpected(c.error());
  if (*c != (is_object ? '{' : '[')) return std::unexpected(syntax(is_object ? "expected `{`" : "expected `[`"));
  if (!in_.bump()) return std::unexpected(io_error());
  stack_.push_back(is_object ? kObjectBit : 0);
  return {};
}

JsonStatus JsonPull::begin_object() { return enter(true); }
JsonStatus JsonPull::begin_array() { return enter(false); }

JsonResult<bool> JsonPull::container_step(std::uint8_t close, std::string_view separator_error) {
  if (auto s = skip_ws(); !s) return std::unexpected(s.error());
  int c = in_.peek();
  if (c == ByteInput::kFailed) return std::unexpected(io_error());
  if (c == ByteInput::kEnd) return std::unexpected(end_error());
  std::uint8_t& top = stack_.back();
  if (c == close) {
    if (!in_.bump()) return std::unexpected(io_error());
    stack_.pop_back();
    return false;
  }
  if (top & kItemsBit) {
    if (c != ',') return std::unexpected(syntax(std::string(separator_error)));
    if (!in_.bump()) return std::unexpected(io_error());
    if (auto s = skip_ws(); !s) return std::unexpected(s.error());
    c = in_.peek();
    if (c == ByteInput::kFailed) return std::unexpected(io_error());
    if (c == ByteInput::kEnd) return std::unexpected(end_error());
    if (c == close) return std::unexpected(syntax("trailing comma"));
  }
  top |= kItemsBit;
  return true;
}

JsonResult<bool> JsonPull::next_key(std::string& key) {
  auto more = container_step('}', "expected `,` or `}`");
  if (!more || !*more) return more;
  if (in_.peek() != '"') return std::unexpected(syntax("key must be a string"));
  if (!in_.bump()) return std::unexpected(io_error());
  key.clear();
  if (auto s = string_body(&key); !s) return std::unexpected(s.error());
  pending_colon_ = true;
  return true;
}

JsonResult<bool> JsonPull::next_element() { return container_step(']', "expected `,` or `]`"); }

JsonStatus JsonPull::read_string(std::string& out) {
  auto c = prepare_value();
  if (!c) return std::unexpected(c.error());
  if (*c != '"') return std::unexpected(syntax("expected string"));
  if (!in_.bump()) return std::unexpected(io_error());
  out.clear();
  return string_body(&out);
}

JsonStatus JsonPull::skip_string() {
  auto c = prepare_value();
  if (!c) return std::unexpected(c.error());
  if (*c != '"') return std::unexpected(syntax("expected string"));
  if (!in_.bump()) return std::unexpected(io_error());
  return string_body(nullptr);
}

// The length of the valid UTF-8 sequence at `p` (lead byte >= 0x80) when it
// lies whole within `n` bytes; 0 when it is invalid or cut off (the slow
// path then decides).
inline std::size_t utf8_sequence(const std::uint8_t* p, std::size_t n) {
  std::uint8_t lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF) return n >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (n < 3 || (p[2] & 0xC0) != 0x80) return 0;
    std::uint8_t lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (n < 4 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    std::uint8_t lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 4 : 0;
  }
  return 0;
}

JsonStatus JsonPull::string_body(std::string* out) {
  for (;;) {
    auto run = in_.run();
    std::size_t n = 0;
    for (;;) {
      n += plain_prefix(run.data() + n, run.size() - n);
      if (n < run.size() && run[n] >= 0x80) {
        std::size_t len = utf8_sequence(run.data() + n, run.size() - n);
        if (len) {
          n += len;
          continue;
        }
      }
      break;
    }
    if (out && n) out->append(reinterpret_cast<const char*>(run.data()), n);
    in_.advance(n);
    int c = in_.peek();
    if (c == ByteInput::kFailed) return std::unexpected(io_error());
    if (c == ByteInput::kEnd) return std::unexpected(syntax("EOF while parsing a string"));
    if (plain(static_cast<std::uint8_t>(c))) {
      // The window ended inside a plain run: this byte is one too many.
      if (!in_.bump()) return std::unexpected(io_error());
      if (out) out->push_back(static_cast<char>(c));
      continue;
    }
    if (!in_.bump()) return std::unexpected(io_error());
    if (c == '"') return {};
    if (c == '\\') {
      if (auto s = escape(out); !s) return s;
    } else if (c < 0x20) {
      return std::unexpected(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
    } else {
      if (auto s = utf8_tail(c, out); !s) return s;
    }
  }
}

JsonStatus JsonPull::utf8_tail(int lead, std::string* out) {
  int count;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return std::unexpected(syntax("invalid UTF-8 in string"));
  }
  char bytes[4] = {static_cast<char>(lead), 0, 0, 0};
  for (int k = 1; k <= count; ++k) {
    int c = in_.peek();
    if (c == ByteInput::kFailed) return std::unexpected(io_error());
    std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return std::unexpected(syntax("invalid UTF-8 in string"));
    if (!in_.bump()) return std::unexpected(io_error());
    bytes[k] = static_cast<char>(c);
  }
  if (out) out->append(bytes, static_cast<std::size_t>(count) + 1);
  return {};
}

JsonResult<std::uint32_t> JsonPull::hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int c = in_.peek();
    if (c == ByteInput::kFailed) return std::unexpected(io_error());
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::unexpected(syntax("invalid escape"));
    if (!in_.bump()) return std::unexpected(io_error());
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

JsonStatus JsonPull::escape(std::string* out) {
  int c = in_.peek();
  if (c == ByteInput::kFailed) return std::unexpected(io_error());
  char plain_char;
  switch (c) {
    case '"': plain_char = '"'; break;
    case '\\': plain_char = '\\'; break;
    case '/': plain_char = '/'; break;
    case 'b': plain_char = '\b'; break;
    case 'f': plain_char = '\f'; break;
    case 'n': plain_char = '\n'; break;
    case 'r': plain_char = '\r'; break;
    case 't': plain_char = '\t'; break;
    case 'u': {
      if (!in_.bump()) return std::unexpected(io_error());
      auto first = hex4();
      if (!first) return std::unexpected(first.error());
      std::uint32_t cp = *first;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(syntax("lone leading surrogate in hex escape"));
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (auto s = expect_byte('\\', "a low surrogate"); !s) return s;
        if (auto s = expect_byte('u', "a low surrogate"); !s) return s;
        auto second = hex4();
        if (!second) return std::unexpected(second.error());
        if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(syntax("lone leading surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
      }
      if (out) append_utf8(*out, cp);
      return {};
    }
    default: return std::unexpected(syntax("invalid escape"));
  }
  if (!in_.bump()) return std::unexpected(io_error());
  if (out) out->push_back(plain_char);
  return {};
}

JsonResult<JsonNumber> JsonPull::read_number() {
  auto first = prepare_value();
  if (!first) return std::unexpected(first.error());
  number_.clear();
  bool negative = false;
  auto take = [&](int c) -> JsonStatus {
    if (!in_.bump()) return std::unexpected(io_error());
    number_.push_back(static_cast<char>(c));
    return {};
  };
  int c = *first;
  // One or more digits after "." or an exponent's sign.
  auto fraction_digits = [&]() -> JsonStatus {
    if (!is_digit(c)) return std::unexpected(c == ByteInput::kFailed ? io_error() : syntax("invalid number"));
    while (is_digit(c)) {
      if (auto s = take(c); !s) return s;
      c = in_.peek();
    }
    return {};
  };
  if (c == '-') {
    negative = true;
    if (auto s = take(c); !s) return std::unexpected(s.error());
    c = in_.peek();
    if (c == ByteInput::kFailed) return std::unexpected(io_error());
  }
  if (!is_digit(c)) return std::unexpected(syntax("invalid number"));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (c == '0') {
    if (auto s = take(c); !s) return std::unexpected(s.error());
    c = in_.peek();
  } else {
    while (is_digit(c)) {
      auto d = static_cast<std::uint64_t>(c - '0');
      if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
      else magnitude = magnitude * 10 + d;
      if (auto s = take(c); !s) return std::unexpected(s.error());
      c = in_.peek();
    }
  }
  bool integral = true;
  if (c == '.') {
    integral = false;
    if (auto s = take(c); !s) return std::unexpected(s.error());
    c = in_.peek();
    if (auto s = fraction_digits(); !s) return std::unexpected(s.error());
  }
  if (c == 'e' || c == 'E') {
    integral = false;
    if (auto s = take(c); !s) return std::unexpected(s.error());
    c = in_.peek();
    if (c == '+' || c == '-') {
      if (auto s = take(c); !s) return std::unexpected(s.error());
      c = in_.peek();
    }
    if (auto s = fraction_digits(); !s) return std::unexpected(s.error());
  }
  if (c == ByteInput::kFailed) return std::unexpected(io_error());
  JsonNumber n;
  if (integral && !overflow) {
    if (!negative || magnitude == 0) {
      n.form = JsonNumber::Form::unsigned_int;
      n.u = magnitude;
      return n;
    }
    if (magnitude <= (std::uint64_t{1} << 63)) {
      n.form = JsonNumber::Form::negative_int;
      n.i = magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
      return n;
    }
  }
  errno = 0;
  double d = std::strtod(number_.c_str(), nullptr);
  if (!std::isfinite(d)) return std::unexpected(syntax("number out of range"));
  n.form = JsonNumber::Form::floating;
  n.d = d;
  return n;
}

JsonStatus JsonPull::literal(std::string_view rest) {
  for (char expected : rest) {
    int c = in_.peek();
    if (c == ByteInput::kFailed) return std::unexpected(io_error());
    if (c == ByteInput::kEnd) return std::unexpected(end_error());
    if (c != static_cast<std::uint8_t>(expected)) return std::unexpected(syntax("expected ident"));
    if (!in_.bump()) return std::unexpected(io_error());
  }
  return {};
}

JsonResult<bool> JsonPull::read_bool() {
  auto c = prepare_value();
  if (!c) return std::unexpected(c.error());
  if (*c == 't') {
    if (auto s = literal("true"); !s) return std::unexpected(s.error());
    return true;
  }
  if (*c == 'f') {
    if (auto s = literal("false"); !s) return std::unexpected(s.error());
    return false;
  }
  return std::unexpected(syntax("expected boolean"));
}

JsonStatus JsonPull::read_null() {
  auto c = prepare_value();
  if (!c) return std::unexpected(c.error());
  if (*c != 'n') return std::unexpected(syntax("expected null"));
  return literal("null");
}

JsonStatus JsonPull::skip_value() {
  auto type = peek_type();
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case JsonType::string: return skip_string();
    case JsonType::number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case JsonType::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return {};
    }
    case JsonType::null: return read_null();
    case JsonType::array: {
      if (auto s = begin_array(); !s) return s;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto s = skip_value(); !s) return s;
      }
    }
    case JsonType::object: {
      if (auto s = begin_object(); !s) return s;
      std::string key;
      for (;;) {
        auto more = next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto s = skip_value(); !s) return s;
      }
    }
  }
  return {};
}

JsonStatus JsonPull::end_document() {
  if (auto s = skip_ws(); !s) return s;
  int c = in_.peek();
  if (c == ByteInput::kFailed) return std::unexpected(io_error());
  if (c != ByteInput::kEnd) return std::unexpected(syntax("trailing characters"));
  return {};
}

}  // namespace velk::graph::import_sink
