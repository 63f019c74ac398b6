#pragma once
// Runs of digits and number punctuation in a text, classified so that the
// sanitisers can remove telephone, account and card numbers while dates,
// year ranges and short numbers stay readable. Indexes are character
// indexes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::agent {

enum class DigitRunKind : std::uint8_t { date = 0, year_range = 1, mixed = 2, number = 3 };

struct DigitRun {
  DigitRunKind kind = DigitRunKind::number;
  std::uint32_t digits = 0;
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  bool operator==(const DigitRun&) const = default;
};

// `dates`: recognise calendar dates (on when private_date is not redacted);
// `placeholders`: treat "[NAME_12]" placeholders as parts of runs.
std::vector<DigitRun> find_digit_runs(std::u32string_view chars, bool dates, bool placeholders);
std::pair<DigitRunKind, std::uint32_t> classify_digit_run(std::u32string_view chars, std::size_t start,
                                                          std::size_t end, bool dates, bool placeholders);

bool is_calendar_date(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t lowest_year,
                      std::uint32_t highest_year);

inline constexpr std::uint32_t kNotSmallDecimal = 0xFFFFFFFFu;
// Optional leading "+", then digits; kNotSmallDecimal otherwise or on overflow.
std::uint32_t parse_small_decimal(std::u32string_view chars);

// The due date of an agent write proposal: "YYYY-MM-DD" of a real day in
// 2000-2099. The error names its code and JSON pointer.
struct WritePayloadError {
  std::string code;
  std::string pointer;
  bool operator==(const WritePayloadError&) const = default;
};
std::expected<std::optional<std::string>, WritePayloadError> validate_due_date(std::optional<std::string> value);

}  // namespace velk::agent
