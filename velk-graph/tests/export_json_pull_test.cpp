// The export's pull reader against nlohmann/json's SAX parser as the oracle:
// on generated exports, hand-made edge cases and mutated documents both must
// accept or reject alike and, when they accept, report the same events.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "test-support/src/telegram_export_generator.h"
#include "velk-graph/src/ingest/import_sink/json_pull.h"

namespace velk::graph::import_sink {
namespace {

using Events = std::vector<std::string>;

std::string number_event(const JsonNumber& n) {
  switch (n.form) {
    case JsonNumber::Form::unsigned_int: return fmt::format("int:{}", n.u);
    case JsonNumber::Form::negative_int: return fmt::format("int:{}", n.i);
    case JsonNumber::Form::floating: return fmt::format("d:{}", std::bit_cast<std::uint64_t>(n.d));
  }
  return "?";
}

JsonStatus pull_value(JsonPull& r, Events& ev) {
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case JsonType::object: {
      if (auto s = r.begin_object(); !s) return s;
      ev.push_back("{");
      std::string key;
      for (;;) {
        auto more = r.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        ev.push_back("k:" + key);
        if (auto s = pull_value(r, ev); !s) return s;
      }
      ev.push_back("}");
      return {};
    }
    case JsonType::array: {
      if (auto s = r.begin_array(); !s) return s;
      ev.push_back("[");
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = pull_value(r, ev); !s) return s;
      }
      ev.push_back("]");
      return {};
    }
    case JsonType::string: {
      std::string s;
      if (auto st = r.read_string(s); !st) return st;
      ev.push_back("s:" + s);
      return {};
    }
    case JsonType::number: {
      auto n = r.read_number();
      if (!n) return std::unexpected(n.error());
      ev.push_back(number_event(*n));
      return {};
    }
    case JsonType::boolean: {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      ev.push_back(*b ? "t" : "f");
      return {};
    }
    case JsonType::null:
      if (auto s = r.read_null(); !s) return s;
      ev.push_back("n");
      return {};
  }
  return {};
}

std::optional<Events> pull_events(std::string_view doc, unsigned budget = 100000) {
  MemoryByteStream stream(doc);
  ByteInput input(stream);
  JsonPull r(input, budget);
  Events ev;
  if (!pull_value(r, ev) || !r.end_document()) return std::nullopt;
  return ev;
}

struct OracleSax : nlohmann::json_sax<nlohmann::json> {
  Events ev;
  bool null() override { ev.push_back("n"); return true; }
  bool boolean(bool v) override { ev.push_back(v ? "t" : "f"); return true; }
  bool number_integer(number_integer_t v) override { ev.push_back(fmt::format("int:{}", v)); return true; }
  bool number_unsigned(number_unsigned_t v) override { ev.push_back(fmt::format("int:{}", v)); return true; }
  bool number_float(number_float_t v, const string_t&) override {
    ev.push_back(fmt::format("d:{}", std::bit_cast<std::uint64_t>(v)));
    return true;
  }
  bool string(string_t& v) override { ev.push_back("s:" + v); return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { ev.push_back("{"); return true; }
  bool key(string_t& v) override { ev.push_back("k:" + v); return true; }
  bool end_object() override { ev.push_back("}"); return true; }
  bool start_array(std::size_t) override { ev.push_back("["); return true; }
  bool end_array() override { ev.push_back("]"); return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::optional<Events> oracle_events(std::string_view doc) {
  OracleSax sax;
  bool ok = nlohmann::json::sax_parse(doc.begin(), doc.end(), &sax, nlohmann::json::input_format_t::json, true);
  if (!ok) return std::nullopt;
  return sax.ev;
}

// The oracle skips a leading byte-order mark; an export must not carry one.
bool starts_with_bom(std::string_view doc) { return doc.starts_with("\xEF\xBB\xBF"); }

// Returns whether the document was accepted.
bool expect_agree(std::string_view doc) {
  auto ours = pull_events(doc);
  auto oracle = oracle_events(doc);
  EXPECT_EQ(ours.has_value(), oracle.has_value()) << "document: " << doc.substr(0, 200);
  if (ours && oracle) {
    EXPECT_EQ(*ours, *oracle);
  }
  return ours.has_value();
}

TEST(ExportJsonPull, AgreesWithOracleOnHandMadeCases) {
  const std::vector<std::string> cases = {
      "{}", "[]", "0", "-0", "-0.0", "1.5e3", "1E-2", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "1e308", "1e309", "-1e400", "1e-400", "01", "1.", ".5",
      "-", "+1", "1e", "1e+", "tru", "true", "false", "null", "nul", "\"\\u00e9\\ud83d\\ude00\"",
      "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83dx\"", "\"\\u12\"", "\"\\x\"", "\"a\tb\"", "\"a\\tb\"",
      "\"\xC3\xA9\"", "\"\xC3\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"",
      "\"\xF0\x9F\x98\x80\"", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{\"a\":1 \"b\":2}",
      " \n\t\r{\"a\" : [ 1 , 2 ] }\n ", "{} x", "{}{}", "", "   ", "[[[[]]]]", "{\"a\":{\"b\":{\"c\":null}}}",
      "\"\\/\\b\\f\\n\\r\\\"\\\\\"", "[1 2]", "\"unterminated", "[\"\\u0000\"]", "123abc", "-01", "2.5E+10",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    expect_agree(c);
  }
}

TEST(ExportJsonPull, AgreesWithOracleOnGeneratedAndMutatedExports) {
  int accepted = 0, rejected = 0;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    velk::testing::ExportGeneratorOptions opts;
    opts.seed = seed;
    opts.target_bytes = 6000;
    opts.messages_per_chat = 4;
    opts.pretty = seed % 2 == 0;
    std::string doc = velk::testing::generate_telegram_export(opts).json;
    expect_agree(doc);
    std::uint64_t state = seed * 7919;
    for (int i = 0; i < 400; ++i) {
      std::string m = velk::testing::mutate_json_text(doc, state);
      if (starts_with_bom(m)) continue;
      (expect_agree(m) ? accepted : rejected) += 1;
    }
  }
  // The mutations must exercise both outcomes to mean anything.
  EXPECT_GT(accepted, 50);
  EXPECT_GT(rejected, 50);
}

TEST(ExportJsonPull, RefusesWhatAnExportMustNotHold) {
  struct Case {
    std::string doc;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{}", false},  // a byte-order mark
      {"\"\\udc00\"", false},     // a lone trailing surrogate
      {"1e400", false},           // beyond the double range
      {"\"\xC0\x80\"", false},    // an overlong encoding
      {"{}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pull_events(c.doc).has_value(), c.accepted) << c.doc;
}

TEST(ExportJsonPull, ClassesNumbers) {
  struct Case {
    std::string text;
    JsonNumber::Form form;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"0", JsonNumber::Form::unsigned_int, "0"},
      {"-0", JsonNumber::Form::unsigned_int, "0"},
      {"-1", JsonNumber::Form::negative_int, "-1"},
      {"-9223372036854775808", JsonNumber::Form::negative_int, "-9223372036854775808"},
      {"-9223372036854775809", JsonNumber::Form::floating, ""},
      {"18446744073709551615", JsonNumber::Form::unsigned_int, "18446744073709551615"},
      {"18446744073709551616", JsonNumber::Form::floating, ""},
      {"1.0", JsonNumber::Form::floating, ""},
      {"1e3", JsonNumber::Form::floating, ""},
  };
  for (const auto& c : cases) {
    MemoryByteStream stream(c.text);
    ByteInput input(stream);
    JsonPull r(input);
    auto n = r.read_number();
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->form, c.form) << c.text;
    if (c.form == JsonNumber::Form::unsigned_int) {
      EXPECT_EQ(std::to_string(n->u), c.value);
    }
    if (c.form == JsonNumber::Form::negative_int) {
      EXPECT_EQ(std::to_string(n->i), c.value);
    }
  }
}

TEST(ExportJsonPull, NestingBudgetAllowsOneLessThanItself) {
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  EXPECT_TRUE(pull_events(nested(127), 128));
  EXPECT_FALSE(pull_events(nested(128), 128));
}

TEST(ExportJsonPull, ErrorsNameLineAndColumn) {
  MemoryByteStream stream("{\n  \"a\": [1,\n   x]}");
  ByteInput input(stream);
  JsonPull r(input);
  Events ev;
  auto s = pull_value(r, ev);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().line, 3u);
  EXPECT_EQ(s.error().column, 4u);
  EXPECT_NE(s.error().describe().find("line 3 column 4"), std::string::npos);
}

}  // namespace
}  // namespace velk::graph::import_sink
