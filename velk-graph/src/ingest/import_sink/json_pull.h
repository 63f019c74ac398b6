#pragma once
// A small pull reader for strict JSON (RFC 8259) over a `ByteInput`. The
// caller walks objects and arrays itself; the reader checks the grammar,
// UTF-8 and escapes, decodes strings, classes numbers, spends a nesting
// budget per container and names the line and column in its errors. It keeps
// nothing of the document beyond the token in hand, so a walk's memory is
// bounded by its windows.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/ingest/import_sink/byte_input.h"

namespace velk::graph::import_sink {

struct JsonError {
  enum class Kind : std::uint8_t { syntax, type, io, custom };
  Kind kind = Kind::syntax;
  std::string message;
  std::uint64_t line = 1;
  std::uint64_t column = 0;

  // "message at line L column C" (I/O and custom failures: the message alone).
  std::string describe() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

enum class JsonType : std::uint8_t { object, array, string, number, boolean, null };

struct JsonNumber {
  enum class Form : std::uint8_t { unsigned_int, negative_int, floating };
  Form form = Form::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // negative_int
  double d = 0;         // floating
};

inline constexpr unsigned kExportNestingBudget = 128;

class JsonPull {
 public:
  // `nesting_budget`: one unit per open container; entering a container with
  // one unit left fails, so at most budget - 1 are open at once.
  explicit JsonPull(ByteInput& input, unsigned nesting_budget = kExportNestingBudget);

  // Skips white space (and the pending ':' after a key) and names the type of
  // the next value without consuming it.
  JsonResult<JsonType> peek_type();

  JsonStatus begin_object();
  // The next key of the open object, or false at its end (which closes it).
  JsonResult<bool> next_key(std::string& key);
  JsonStatus begin_array();
  // True when the open array has another element (positioned before it),
  // false at its end (which closes it).
  JsonResult<bool> next_element();

  JsonStatus read_string(std::string& out);
  JsonStatus skip_string();
  JsonResult<JsonNumber> read_number();
  JsonResult<bool> read_bool();
  JsonStatus read_null();
  // Reads and drops one whole value of any type.
  JsonStatus skip_value();

  // After the document's value: only white space may follow.
  JsonStatus end_document();

  // An invalid-type error at the current position.
  JsonError invalid_type(JsonType found, std::string_view expected);
  JsonError custom(std::string message) const;

  std::size_t depth() const { return stack_.size(); }
  ByteInput& input() { return in_; }

 private:
  JsonResult<int> prepare_value();
  JsonStatus skip_ws();
  JsonStatus expect_byte(std::uint8_t byte, std::string_view what);
  JsonStatus enter(bool is_object);
  // Before the next member or element of the open container: false at its
  // end (which closes it), true with the next byte peeked.
  JsonResult<bool> container_step(std::uint8_t close, std::string_view separator_error);
  JsonStatus string_body(std::string* out);
  JsonStatus escape(std::string* out);
  JsonStatus utf8_tail(int lead, std::string* out);
  JsonResult<std::uint32_t> hex4();
  JsonStatus literal(std::string_view rest);
  JsonError syntax(std::string message) const;
  JsonError io_error() const;
  JsonError end_error() const;

  ByteInput& in_;
  unsigned budget_;
  // One entry per open container: bit 0 object, bit 1 "has items".
  std::vector<std::uint8_t> stack_;
  bool pending_colon_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;
  std::string number_;
};

std::string_view json_type_name(JsonType type);

}  // namespace velk::graph::import_sink
