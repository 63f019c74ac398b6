#include "agent-mcp/src/sanitize/digit_runs.h"

#include <gtest/gtest.h>

#include "agent-mcp/src/sanitize/unicode_text.h"

namespace velk::agent {
namespace {

using K = DigitRunKind;

std::string describe(const std::vector<DigitRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    out += "{" + std::to_string(int(r.kind)) + "," + std::to_string(r.digits) + "," + std::to_string(r.start) + "," +
           std::to_string(r.end) + "}";
  }
  return out;
}

TEST(FindDigitRuns, ClassifiesRuns) {
  struct Row {
    std::string text;
    bool dates;
    std::vector<DigitRun> runs;
  };
  const std::vector<Row> rows = {
      {"12.03.2024", true, {{K::date, 8, 0, 10}}},
      {"2024-03-12", true, {{K::date, 8, 0, 10}}},
      {"12.03.2024", false, {{K::number, 8, 0, 10}}},
      {"2024-03-12", false, {{K::number, 8, 0, 10}}},
      {"12/31/2024", true, {{K::date, 8, 0, 10}}},
      {"31.02.2024", true, {{K::number, 8, 0, 10}}},
      {"2024-13-01", true, {{K::number, 8, 0, 10}}},
      {"29.02.2100", true, {{K::number, 8, 0, 10}}},
      {"29.02.2000", true, {{K::date, 8, 0, 10}}},
      {"12.03-2024", true, {{K::number, 8, 0, 10}}},
      {"1990 - 2005", true, {{K::year_range, 8, 0, 11}}},
      {"1990-2005", false, {{K::year_range, 8, 0, 9}}},
      {"1850 - 1900", true, {{K::number, 8, 0, 11}}},
      {"12.03.2024 - 15.03.2024", true, {{K::date, 16, 0, 23}}},
      {"2024-03-12 14:30", true, {{K::date, 8, 0, 11}, {K::number, 2, 11, 13}, {K::number, 2, 14, 16}}},
      {"14:30 2024-03-12", true, {{K::number, 2, 0, 2}, {K::number, 2, 3, 5}, {K::date, 8, 5, 16}}},
      {"at 14:30 on", true, {{K::number, 2, 3, 5}, {K::number, 2, 6, 9}}},
      {"call +7 (912) 345-67-89 now", true, {{K::number, 11, 5, 24}}},
      {"(912) 345", true, {{K::number, 6, 1, 9}}},
      {"123456", true, {{K::number, 6, 0, 6}}},
      {"1234567", true, {{K::number, 7, 0, 7}}},
      {"a + b", true, {{K::number, 0, 2, 4}}},
      {"ref 12.03.2024/77", true, {{K::mixed, 10, 4, 17}}},
      {"\xE2\x80\x94" "5", true, {{K::number, 1, 1, 2}}},
      {"2024\xE2\x80\x93" "03\xE2\x80\x93" "12", true, {{K::date, 8, 0, 10}}},
  };
  for (const auto& row : rows) {
    const auto chars = decode_utf8_lossy(row.text);
    EXPECT_EQ(describe(find_digit_runs(chars, row.dates, true)), describe(row.runs)) << row.text;
  }
}

TEST(FindDigitRuns, Placeholders) {
  struct Row {
    std::string text;
    bool placeholders;
    std::vector<DigitRun> runs;
  };
  const std::vector<Row> rows = {
      // A date placeholder is a date on its own, with or without date recognition.
      {"on [DATE_1] we", true, {{K::date, 0, 3, 12}}},
      // Another placeholder glued to digits makes the run mixed.
      {"[PHONE_1]-12", true, {{K::mixed, 2, 0, 12}}},
      // Digits inside a placeholder that starts no run form a short run of their own.
      {"x [PHONE_1] y", true, {{K::number, 1, 9, 10}}},
      // A placeholder after white space stops a run.
      {"12 [PHONE_1]", true, {{K::number, 2, 0, 3}, {K::number, 1, 10, 11}}},
      {"[PHONE_1]-12", false, {{K::number, 1, 7, 8}, {K::number, 2, 10, 12}}},
  };
  for (const auto& row : rows) {
    const auto chars = decode_utf8_lossy(row.text);
    EXPECT_EQ(describe(find_digit_runs(chars, false, row.placeholders)), describe(row.runs)) << row.text;
  }
}

TEST(CalendarAndDecimals, Table) {
  EXPECT_TRUE(is_calendar_date(2000, 2, 29, 1900, 2100));
  EXPECT_FALSE(is_calendar_date(2100, 2, 29, 1900, 2100));
  EXPECT_TRUE(is_calendar_date(2024, 2, 29, 1900, 2100));
  EXPECT_FALSE(is_calendar_date(2024, 4, 31, 1900, 2100));
  EXPECT_FALSE(is_calendar_date(1899, 1, 1, 1900, 2100));
  EXPECT_FALSE(is_calendar_date(2024, 0, 1, 1900, 2100));

  EXPECT_EQ(parse_small_decimal(U"+42"), 42u);
  EXPECT_EQ(parse_small_decimal(U"4294967294"), 4294967294u);
  EXPECT_EQ(parse_small_decimal(U"4294967296"), kNotSmallDecimal);
  for (std::u32string_view bad : {U"", U"+", U"-1", U"1a"}) EXPECT_EQ(parse_small_decimal(bad), kNotSmallDecimal);
}

TEST(ValidateDueDate, Table) {
  auto absent = validate_due_date(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  for (const char* good : {"2099-12-31", "2000-02-29"}) {
    auto result = validate_due_date(std::string(good));
    ASSERT_TRUE(result) << good;
    EXPECT_EQ(*result, std::optional<std::string>(good));
  }
  for (const char* bad : {"2100-01-01", "2024-02-30", "1999-12-31", "2024-1-01", "2024/01/01", "2024-01-01 ",
                          "2024-0a-01"}) {
    auto result = validate_due_date(std::string(bad));
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), (WritePayloadError{"invalid_args", "/due"}));
  }
}

}  // namespace
}  // namespace velk::agent
