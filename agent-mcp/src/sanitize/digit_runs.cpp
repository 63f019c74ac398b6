#include "agent-mcp/src/sanitize/digit_runs.h"

#include "agent-mcp/src/sanitize/unicode_text.h"

namespace velk::agent {
namespace {

constexpr std::uint32_t kLowestDateYear = 1900;
constexpr std::uint32_t kHighestDateYear = 2100;
constexpr std::uint32_t kTooLong = 0xFFFFFFFFu;

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_dash(char32_t c) { return c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2013 || c == 0x2014 || c == 0x2212; }
bool is_separator(char32_t c) {
  return c == ' ' || c == '+' || c == '(' || c == ')' || c == '-' || c == '.' || c == '/' || is_dash(c);
}

struct Placeholder {
  std::size_t length = 0;  // 0: none here
  bool is_date = false;
};

// "[", capital letters, "_", digits, "]".
Placeholder placeholder_at(std::u32string_view chars, std::size_t i) {
  const std::size_t n = chars.size();
  if (i >= n || chars[i] != '[') return {};
  std::size_t j = i + 1;
  while (j < n && chars[j] >= 'A' && chars[j] <= 'Z') ++j;
  const std::size_t letters_end = j;
  if (letters_end == i + 1 || j >= n || chars[j] != '_') return {};
  ++j;
  const std::size_t digits_start = j;
  while (j < n && is_digit(chars[j])) ++j;
  if (j == digits_start || j >= n || chars[j] != ']') return {};
  return Placeholder{j + 1 - i, chars.substr(i + 1, letters_end - i - 1) == U"DATE"};
}

struct RunPart {
  enum class Type : std::uint8_t { group, date_placeholder, placeholder, other } type = Type::other;
  char32_t ch = 0;          // other: the character, dashes as "-"
  std::uint32_t length = 0; // group: digit count
  std::uint32_t value = 0;  // group: its value, kTooLong past nine digits
};

std::vector<RunPart> cut_parts(std::u32string_view chars, std::size_t start, std::size_t end, bool placeholders) {
  std::vector<RunPart> parts;
  std::size_t i = start;
  while (i < end) {
    if (is_digit(chars[i])) {
      RunPart group{RunPart::Type::group, 0, 0, 0};
      while (i < end && is_digit(chars[i])) {
        group.value = group.length < 9 ? group.value * 10 + static_cast<std::uint32_t>(chars[i] - '0') : kTooLong;
        ++group.length;
        ++i;
      }
      parts.push_back(group);
      continue;
    }
    if (placeholders) {
      const Placeholder ph = placeholder_at(chars.substr(0, end), i);
      if (ph.length != 0) {
        parts.push_back({ph.is_date ? RunPart::Type::date_placeholder : RunPart::Type::placeholder, 0, 0, 0});
        i += ph.length;
        continue;
      }
    }
    parts.push_back({RunPart::Type::other, is_dash(chars[i]) ? U'-' : chars[i], 0, 0});
    ++i;
  }
  return parts;
}

bool is_other(const RunPart& part, char32_t c) { return part.type == RunPart::Type::other && part.ch == c; }

struct DateMatch {
  bool is_date = false;
  std::size_t next = 0;
};

DateMatch match_date_at(std::span<const RunPart> parts, std::size_t a, bool dates) {
  if (a < parts.size() && parts[a].type == RunPart::Type::date_placeholder) return {true, a + 1};
  if (!dates || a + 5 > parts.size()) return {};
  const RunPart& g1 = parts[a];
  const RunPart& s1 = parts[a + 1];
  const RunPart& g2 = parts[a + 2];
  const RunPart& s2 = parts[a + 3];
  const RunPart& g3 = parts[a + 4];
  using T = RunPart::Type;
  if (g1.type != T::group || g2.type != T::group || g3.type != T::group) return {};
  if (s1.type != T::other || s2.type != T::other || s1.ch != s2.ch) return {};
  if (s1.ch != '-' && s1.ch != '.' && s1.ch != '/') return {};
  bool ok = false;
  if (g1.length == 2 && g2.length == 2 && g3.length == 4) {
    ok = is_calendar_date(g3.value, g2.value, g1.value, kLowestDateYear, kHighestDateYear) ||
         is_calendar_date(g3.value, g1.value, g2.value, kLowestDateYear, kHighestDateYear);
  } else if (g1.length == 4 && g2.length == 2 && g3.length == 2) {
    ok = is_calendar_date(g1.value, g2.value, g3.value, kLowestDateYear, kHighestDateYear);
  }
  if (!ok) return {};
  return {true, a + 5};
}

// Blanks and exactly one "-" from `k`; the index after them, or nothing.
std::optional<std::size_t> skip_range_dash(std::span<const RunPart> parts, std::size_t k) {
  int dashes = 0;
  while (k < parts.size() && (is_other(parts[k], ' ') || is_other(parts[k], '-'))) {
    if (parts[k].ch == '-') ++dashes;
    ++k;
  }
  if (dashes != 1) return std::nullopt;
  return k;
}

bool is_year_group(const RunPart& part) {
  return part.type == RunPart::Type::group && part.length == 4 && part.value >= 1900 && part.value <= 2100;
}

std::uint32_t two_digit_value(char32_t a, char32_t b) {
  return static_cast<std::uint32_t>(a - '0') * 10 + static_cast<std::uint32_t>(b - '0');
}

}  // namespace

bool is_calendar_date(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t lowest_year,
                      std::uint32_t highest_year) {
  if (year < lowest_year || year > highest_year || month < 1 || month > 12 || day < 1) return false;
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const std::uint32_t length = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= length;
}

std::uint32_t parse_small_decimal(std::u32string_view chars) {
  if (!chars.empty() && chars.front() == '+') chars.remove_prefix(1);
  if (chars.empty()) return kNotSmallDecimal;
  std::uint64_t value = 0;
  for (char32_t c : chars) {
    if (!is_digit(c)) return kNotSmallDecimal;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value >= kNotSmallDecimal) return kNotSmallDecimal;
  }
  return static_cast<std::uint32_t>(value);
}

std::pair<DigitRunKind, std::uint32_t> classify_digit_run(std::u32string_view chars, std::size_t start,
                                                          std::size_t end, bool dates, bool placeholders) {
  const auto all = cut_parts(chars, start, end, placeholders);
  std::size_t begin = 0;
  std::size_t stop = all.size();
  while (begin < stop && all[begin].type == RunPart::Type::other && all[begin].ch != '+') ++begin;
  while (stop > begin && all[stop - 1].type == RunPart::Type::other &&
         !(stop - 1 == begin && all[begin].ch == '+')) {
    --stop;
  }
  const std::span<const RunPart> core(all.data() + begin, stop - begin);
  std::uint32_t digits = 0;
  bool has_group = false;
  bool has_date_placeholder = false;
  bool has_other_placeholder = false;
  bool has_plus = false;
  for (const auto& part : core) {
    digits += part.length;
    has_group = has_group || part.type == RunPart::Type::group;
    has_date_placeholder = has_date_placeholder || part.type == RunPart::Type::date_placeholder;
    has_other_placeholder = has_other_placeholder || part.type == RunPart::Type::placeholder;
    has_plus = has_plus || is_other(part, '+');
  }

  if (const auto first = match_date_at(core, 0, dates); first.is_date) {
    if (first.next == core.size()) return {DigitRunKind::date, digits};
    if (auto k = skip_range_dash(core, first.next); k && *k < core.size()) {
      const auto second = match_date_at(core, *k, dates);
      if (second.is_date && second.next == core.size()) return {DigitRunKind::date, digits};
    }
  }
  if (has_other_placeholder && (has_group || has_date_placeholder || has_plus)) return {DigitRunKind::mixed, digits};
  if (!core.empty() && is_year_group(core.front())) {
    auto k = skip_range_dash(core, 1);
    if (k && *k + 1 == core.size() && is_year_group(core[*k])) return {DigitRunKind::year_range, digits};
  }
  for (std::size_t a = 0; a < core.size(); ++a) {
    if (match_date_at(core, a, dates).is_date) return {DigitRunKind::mixed, digits};
  }
  return {DigitRunKind::number, digits};
}

std::vector<DigitRun> find_digit_runs(std::u32string_view chars, bool dates, bool placeholders) {
  std::vector<DigitRun> runs;
  const std::size_t n = chars.size();
  std::size_t i = 0;
  while (i < n) {
    bool starts = is_digit(chars[i]) || chars[i] == '+';
    if (!starts && placeholders) {
      const Placeholder ph = placeholder_at(chars, i);
      if (ph.length != 0) {
        const std::size_t after = i + ph.length;
        starts = ph.is_date || (after < n && (is_digit(chars[after]) || chars[after] == '[' ||
                                              (is_separator(chars[after]) && !is_white_space(chars[after]))));
      }
    }
    if (!starts) {
      ++i;
      continue;
    }

    std::size_t h = i;
    bool stopped = false;
    while (h < n) {
      if (is_digit(chars[h]) || is_separator(chars[h])) {
        ++h;
        continue;
      }
      if (placeholders) {
        const Placeholder ph = placeholder_at(chars, h);
        if (ph.length != 0 && (h == i || ph.is_date || !is_white_space(chars[h - 1]))) {
          h += ph.length;
          continue;
        }
      }
      stopped = true;
      break;
    }

    const auto [kind, digits] = classify_digit_run(chars, i, h, dates, placeholders);
    if (kind == DigitRunKind::date) {
      runs.push_back({kind, digits, i, h});
      i = h;
      continue;
    }

    // A time of day glued to a date would make the run mixed: carve it off.
    const bool leading_minutes = i >= 2 && chars[i - 1] == ':' && is_digit(chars[i - 2]) && i + 1 < n &&
                                 is_digit(chars[i]) && is_digit(chars[i + 1]) && i + 2 < h &&
                                 is_white_space(chars[i + 2]) && two_digit_value(chars[i], chars[i + 1]) < 60;
    std::optional<std::size_t> hour_start;
    if (stopped && chars[h] == ':' && h + 2 < n && is_digit(chars[h + 1]) && is_digit(chars[h + 2]) &&
        (h + 3 >= n || !is_digit(chars[h + 3])) && two_digit_value(chars[h + 1], chars[h + 2]) <= 59) {
      std::size_t o = h;
      while (o > i && is_digit(chars[o - 1])) --o;
      const std::size_t hour_digits = h - o;
      if (hour_digits >= 1 && hour_digits <= 2 && o > i && is_white_space(chars[o - 1])) {
        const std::uint32_t hour =
            hour_digits == 1 ? static_cast<std::uint32_t>(chars[o] - '0') : two_digit_value(chars[o], chars[o + 1]);
        if (hour < 24) hour_start = o;
      }
    }
    struct Candidate {
      std::size_t start;
      std::size_t end;
    };
    std::vector<Candidate> candidates;
    if (leading_minutes) candidates.push_back({i + 2, h});
    if (hour_start) candidates.push_back({i, *hour_start});
    if (leading_minutes && hour_start) candidates.push_back({i + 2, *hour_start});
    bool carved = false;
    for (const auto& c : candidates) {
      if (c.start >= c.end) continue;
      const auto [part_kind, part_digits] = classify_digit_run(chars, c.start, c.end, dates, placeholders);
      if (part_kind != DigitRunKind::date) continue;
      if (c.start != i) runs.push_back({DigitRunKind::number, 2, i, c.start});
      runs.push_back({DigitRunKind::date, part_digits, c.start, c.end});
      if (c.end != h) runs.push_back({DigitRunKind::number, static_cast<std::uint32_t>(h - c.end), c.end, h});
      carved = true;
      break;
    }
    if (!carved) runs.push_back({kind, digits, i, h});
    i = h;
  }
  return runs;
}

std::expected<std::optional<std::string>, WritePayloadError> validate_due_date(std::optional<std::string> value) {
  if (!value) return value;
  const std::string& v = *value;
  const auto refuse = [] { return std::unexpected(WritePayloadError{"invalid_args", "/due"}); };
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return refuse();
  std::uint32_t fields[3] = {0, 0, 0};
  const std::pair<std::size_t, std::size_t> spans[3] = {{0, 4}, {5, 7}, {8, 10}};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t k = spans[f].first; k < spans[f].second; ++k) {
      if (v[k] < '0' || v[k] > '9') return refuse();
      fields[f] = fields[f] * 10 + static_cast<std::uint32_t>(v[k] - '0');
    }
  }
  if (!is_calendar_date(fields[0], fields[1], fields[2], 2000, 2099)) return refuse();
  return value;
}

}  // namespace velk::agent
