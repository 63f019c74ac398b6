#include "identity-resolution/src/names/name_keys.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "identity-resolution/src/normalize/text_scan.h"

namespace velk::identity {
namespace {

constexpr std::array<std::string_view, 9> kKeyStopList = {
    "account deleted", "аккаунт удаленный", "telegram", "linkedin member", "unknown", "me", "я", "мама", "папа"};

constexpr std::array<std::string_view, 6> kPatronymicEndings = {"ovich", "evich", "ovna", "evna", "ichna", "inichna"};

bool is_apostrophe_like(char32_t c) {
  return c == 0x27 || c == 0x60 || c == 0xB4 || c == 0x2B9 || c == 0x2BC || c == 0x2018 || c == 0x2019;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  if (is_letter(c)) return true;
  return c >= 0xB2 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_dropped_mark(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF);
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  if (error) return;
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string to_utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool all_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The NFKC form of a text as code points. Pure ASCII is already in NFKC.
std::u32string nfkc(std::string_view text) {
  if (all_ascii(text)) return std::u32string(text.begin(), text.end());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return decode_utf8(text);
  icu::UnicodeString normal = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return decode_utf8(text);
  std::u32string out;
  out.reserve(static_cast<std::size_t>(normal.length()));
  for (std::int32_t i = 0; i < normal.length();) {
    UChar32 c = normal.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string_view trim_name(std::string_view name) { return detail::trim_white_space(name); }

bool on_stop_list(std::string_view key) {
  return std::find(kKeyStopList.begin(), kKeyStopList.end(), key) != kKeyStopList.end();
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool contains_letter(std::string_view token) {
  for (char32_t c : decode_utf8(token)) {
    if (is_letter(c)) return true;
  }
  return false;
}

// Splits code points on white space into UTF-8 tokens.
std::vector<std::string> split_tokens(const std::u32string& text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char32_t c : text) {
    if (is_white(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      append_utf8(current, c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::vector<std::string> split_utf8_tokens(std::string_view text) { return split_tokens(decode_utf8(text)); }

// Tokens to a key: `min_single_chars` is the fewest characters a lone token
// must have.
std::optional<std::string> key_from_tokens(std::vector<std::string> tokens, std::size_t min_single_chars) {
  if (tokens.empty()) return std::nullopt;
  if (std::none_of(tokens.begin(), tokens.end(), [](const std::string& t) { return contains_letter(t); })) {
    return std::nullopt;
  }
  if (tokens.size() == 1 && code_point_count(tokens[0]) < min_single_chars) return std::nullopt;
  std::stable_sort(tokens.begin(), tokens.end());
  std::string key;
  for (const auto& token : tokens) {
    if (!key.empty()) key += ' ';
    key += token;
  }
  if (on_stop_list(key)) return std::nullopt;
  return key;
}

bool valid_name_input(std::string_view name) { return name.size() <= kNameMaxBytes && !trim_name(name).empty(); }

// --- phonetic spelling, on code points -------------------------------------

void replace_all(std::u32string& text, std::u32string_view from, std::u32string_view to) {
  if (text.find(from) == std::u32string::npos) return;
  std::u32string out;
  out.reserve(text.size() + to.size());
  std::size_t start = 0;
  while (true) {
    auto hit = text.find(from, start);
    if (hit == std::u32string::npos) break;
    out.append(text, start, hit - start);
    out.append(to);
    start = hit + from.size();
  }
  out.append(text, start, std::u32string::npos);
  text = std::move(out);
}

void collapse_runs(std::u32string& text) {
  text.erase(std::unique(text.begin(), text.end()), text.end());
}

bool is_plain_vowel(char32_t c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

constexpr std::pair<std::u32string_view, std::u32string_view> kPhoneticReplacements[] = {
    {U"shch", U"S"}, {U"sch", U"S"}, {U"sh", U"S"}, {U"tch", U"C"}, {U"ch", U"C"}, {U"zh", U"Z"},
    {U"kh", U"h"},   {U"ts", U"T"},  {U"tc", U"T"}, {U"tz", U"T"},  {U"cz", U"T"}, {U"ph", U"f"},
    {U"x", U"ks"},   {U"ck", U"k"},  {U"c", U"k"},  {U"q", U"k"},   {U"w", U"v"}};

std::u32string phonetic_code_points(std::u32string s) {
  for (const auto& [from, to] : kPhoneticReplacements) replace_all(s, from, to);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 'j') {
      const bool soft = i + 1 < s.size() && (s[i + 1] == 'e' || s[i + 1] == 'i');
      s[i] = soft ? U'Z' : U'i';
    } else if (s[i] == 'y') {
      s[i] = U'i';
    }
  }
  collapse_runs(s);
  replace_all(s, U"io", U"e");
  if (s.starts_with(U"ie")) s.replace(0, 2, U"e");
  {
    std::u32string kept;
    kept.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == 'i' && i > 0 && i + 1 < s.size() && is_plain_vowel(s[i - 1]) && s[i + 1] == 'e') continue;
      kept.push_back(s[i]);
    }
    s = std::move(kept);
  }
  collapse_runs(s);
  std::u32string out;
  out.reserve(s.size() + 4);
  for (char32_t c : s) {
    switch (c) {
      case U'C': out += U"ch"; break;
      case U'S': out += U"sh"; break;
      case U'T': out += U"ts"; break;
      case U'Z': out += U"zh"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// --- the per-character table ------------------------------------------------

std::string_view table_transliteration(char32_t c, bool& found) {
  found = true;
  switch (c) {
    case U'а': return "a";    case U'б': return "b";    case U'в': return "v";   case U'г': return "g";
    case U'д': return "d";    case U'е': return "e";    case U'ж': return "zh";  case U'з': return "z";
    case U'и': return "i";    case U'й': return "i";    case U'к': return "k";   case U'л': return "l";
    case U'м': return "m";    case U'н': return "n";    case U'о': return "o";   case U'п': return "p";
    case U'р': return "r";    case U'с': return "s";    case U'т': return "t";   case U'у': return "u";
    case U'ф': return "f";    case U'х': return "kh";   case U'ц': return "ts";  case U'ч': return "ch";
    case U'ш': return "sh";   case U'щ': return "shch"; case U'ъ': return "";    case U'ы': return "i";
    case U'ь': return "";     case U'э': return "e";    case U'ю': return "yu";  case U'я': return "ya";
    case U'ё': return "e";    case U'є': return "e";    case U'і': return "i";   case U'ї': return "i";
    case U'ў': return "u";    case U'ґ': return "g";    case U'ß': return "ss";  case U'æ': return "ae";
    case U'ø': return "o";    case U'đ': return "d";    case U'ł': return "l";   case U'œ': return "oe";
    default: found = false; return "";
  }
}

// --- the name variant table ---------------------------------------------------

// Rows hold up to seven variants; unused slots are empty.
struct VariantRow {
  std::string_view canonical;
  std::array<std::string_view, 7> variants;
};

const VariantRow kVariantRows[] = {
    {"Александр", {"Саша", "Саня", "Шура", "Alexander", "Alex", "Sasha", "Sanya"}},
    {"Алексей", {"Лёша", "Алёша", "Лёха", "Lesha", "Alyosha", "Alexey", "Alexei"}},
    {"Михаил", {"Миша", "Misha", "Michael", "Mike", "Mikhail"}},
    {"Дмитрий", {"Дима", "Митя", "Dima", "Dmitry", "Mitya"}},
    {"Сергей", {"Серёжа", "Серж", "Serezha", "Serge", "Sergey"}},
    {"Евгений", {"Женя", "Zhenya", "Eugene", "Evgeny", "Yevgeny"}},
    {"Николай", {"Коля", "Kolya", "Nicholas", "Nikolay"}},
    {"Владимир", {"Вова", "Володя", "Vova", "Volodya", "Vladimir"}},
    {"Иван", {"Ваня", "Vanya", "Ivan"}},
    {"Андрей", {"Андрюша", "Andryusha", "Andrew", "Andrey"}},
    {"Павел", {"Паша", "Pasha", "Paul", "Pavel"}},
    {"Пётр", {"Петя", "Petya", "Peter", "Pyotr"}},
    {"Константин", {"Костя", "Kostya", "Constantine", "Konstantin"}},
    {"Григорий", {"Гриша", "Grisha", "Gregory", "Grigory"}},
    {"Георгий", {"Жора", "Гоша", "Zhora", "Gosha", "George", "Georgy"}},
    {"Максим", {"Макс", "Max", "Maxim"}},
    {"Анатолий", {"Толя", "Tolya", "Anatoly"}},
    {"Борис", {"Боря", "Borya", "Boris"}},
    {"Юрий", {"Юра", "Yura", "Yury", "Yuri"}},
    {"Екатерина", {"Катя", "Katya", "Kate", "Catherine", "Ekaterina"}},
    {"Мария", {"Маша", "Masha", "Mary", "Maria"}},
    {"Анастасия", {"Настя", "Nastya", "Anastasia"}},
    {"Елена", {"Лена", "Lena", "Helen", "Elena", "Yelena"}},
    {"Ольга", {"Оля", "Olya", "Olga"}},
    {"Татьяна", {"Таня", "Tanya", "Tatiana"}},
    {"Наталья", {"Наташа", "Наталия", "Natasha", "Natalie", "Natalia"}},
    {"Юлия", {"Юля", "Yulya", "Julia", "Yulia"}},
    {"Анна", {"Аня", "Anya", "Dozi"}},
    {"Светлана", {"Света", "Sveta", "Svetlana"}},
    {"Ирина", {"Ира", "Ira", "Irene", "Irina"}},
};

std::string variant_table_spelling(std::string_view entry) {
  std::string transliterated;
  for (char32_t c : nfkc(entry)) {
    if (is_apostrophe_like(c)) continue;
    transliterate_char(c, transliterated);
  }
  return phonetic_spelling(transliterated);
}

using VariantTable = std::unordered_map<std::string, std::string>;

// Built once per process on first use (a thread-safe static) and read-only
// afterwards.
const VariantTable& name_variant_table() {
  static const VariantTable table = [] {
    VariantTable built;
    for (const auto& row : kVariantRows) {
      auto canonical = variant_table_spelling(row.canonical);
      built.insert_or_assign(canonical, canonical);
      for (auto variant : row.variants) {
        if (variant.empty()) continue;
        built.insert_or_assign(variant_table_spelling(variant), canonical);
      }
    }
    return built;
  }();
  return table;
}

bool ends_with_patronymic(std::string_view token) {
  const std::size_t chars = code_point_count(token);
  for (auto ending : kPatronymicEndings) {
    if (token.ends_with(ending) && chars >= ending.size() + 2) return true;
  }
  return false;
}

bool key_has_several_words(const std::string& key) { return key.find(' ') != std::string::npos; }

}  // namespace

void transliterate_char(char32_t c, std::string& out) {
  bool found = false;
  auto mapped = table_transliteration(c, found);
  if (found) {
    out += mapped;
    return;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposition;
  if (U_FAILURE(status) || !nfkd->getDecomposition(static_cast<UChar32>(c), decomposition)) {
    append_utf8(out, c);
    return;
  }
  bool appended = false;
  for (std::int32_t i = 0; i < decomposition.length();) {
    UChar32 d = decomposition.char32At(i);
    i += U16_LENGTH(d);
    if (is_dropped_mark(static_cast<char32_t>(d))) continue;
    append_utf8(out, static_cast<char32_t>(d));
    appended = true;
  }
  if (!appended) append_utf8(out, c);
}

std::string phonetic_spelling(std::string_view token) { return to_utf8(phonetic_code_points(decode_utf8(token))); }

namespace {

// The exact key from the NFKC form of a name that passed the input guards.
std::optional<std::string> exact_key_of_normal(std::u32string walked) {
  for (char32_t& c : walked) {
    if (c == 0x451) c = 0x435;
    if (!is_alphanumeric(c)) c = U' ';
  }
  return key_from_tokens(split_tokens(walked), 3);
}

}  // namespace

bool contains_letter(std::string_view text) {
  const std::u32string decoded = decode_utf8(text);
  return std::any_of(decoded.begin(), decoded.end(), [](char32_t c) { return is_letter(c); });
}

std::optional<std::string> exact_name_key(std::string_view name) {
  if (!valid_name_input(name)) return std::nullopt;
  return exact_key_of_normal(nfkc(name));
}

std::optional<std::vector<std::string>> translit_name_tokens(std::string_view name) {
  if (!valid_name_input(name)) return std::nullopt;
  const std::u32string normal = nfkc(name);
  if (!exact_key_of_normal(normal)) return std::nullopt;
  std::string transliterated;
  transliterated.reserve(name.size() + 8);
  for (char32_t c : normal) {
    if (is_apostrophe_like(c)) continue;
    if (is_alphanumeric(c)) {
      transliterate_char(c, transliterated);
    } else {
      transliterated += ' ';
    }
  }
  std::vector<std::string> tokens;
  for (auto& token : split_utf8_tokens(transliterated)) {
    auto spelled = phonetic_spelling(token);
    if (!spelled.empty()) tokens.push_back(std::move(spelled));
  }
  if (tokens.size() > 2) std::erase_if(tokens, [](const std::string& t) { return ends_with_patronymic(t); });
  return tokens;
}

std::optional<std::string> translit_name_key(std::string_view name) {
  auto tokens = translit_name_tokens(name);
  if (!tokens) return std::nullopt;
  return key_from_tokens(std::move(*tokens), 3);
}

std::optional<std::string> variant_name_key(std::string_view name) {
  auto tokens = translit_name_tokens(name);
  if (!tokens) return std::nullopt;
  const auto& table = name_variant_table();
  for (auto& token : *tokens) {
    if (auto hit = table.find(token); hit != table.end()) token = hit->second;
  }
  return key_from_tokens(std::move(*tokens), 3);
}

bool has_several_words(std::string_view text) { return split_utf8_tokens(text).size() > 1; }

std::optional<std::string> MultiwordVariantKeyIterator::next() {
  while (true) {
    std::optional<std::string_view> name;
    if (position_ == 0) {
      name = primary_;
    } else if (position_ - 1 < others_.size()) {
      name = others_[position_ - 1];
    } else {
      return std::nullopt;
    }
    ++position_;
    if (!name) continue;
    auto key = variant_name_key(*name);
    if (key && key_has_several_words(*key)) return key;
  }
}

std::optional<std::string> next_multiword_variant_key(MultiwordVariantKeyIterator& iterator) {
  return iterator.next();
}

std::vector<std::string> multiword_variant_keys(std::optional<std::string_view> primary,
                                                std::span<const std::string> others) {
  std::vector<std::string> keys;
  MultiwordVariantKeyIterator iterator(primary, others);
  while (auto key = iterator.next()) keys.push_back(std::move(*key));
  return keys;
}

std::optional<std::string> LabelledNameKeys::next() {
  while (pending_.empty()) {
    std::optional<std::string_view> name;
    if (position_ == 0) {
      name = primary_;
    } else if (position_ - 1 < others_.size()) {
      name = others_[position_ - 1];
    } else {
      return std::nullopt;
    }
    ++position_;
    if (!name) continue;
    auto exact = exact_name_key(*name);
    if (!exact || !key_has_several_words(*exact)) continue;
    if (auto variant = variant_name_key(*name)) pending_.push_back("variant:" + *variant);
    if (auto translit = translit_name_key(*name)) pending_.push_back("translit:" + *translit);
    pending_.push_back("exact:" + *exact);
  }
  std::string key = std::move(pending_.back());
  pending_.pop_back();
  return key;
}

LabelledNameKeys labelled_name_keys(std::optional<std::string_view> primary, std::span<const std::string> others) {
  return LabelledNameKeys(primary, others);
}

NamePairVerdict compare_name_pair(const NameSet& a, const NameSet& b) {
  auto names_of = [](const NameSet& set) {
    std::vector<std::string_view> names;
    if (set.primary) names.emplace_back(*set.primary);
    for (const auto& name : set.names) names.emplace_back(name);
    return names;
  };
  const auto names_b = names_of(b);
  for (auto x : names_of(a)) {
    auto x_exact = exact_name_key(x);
    if (!x_exact || !key_has_several_words(*x_exact)) continue;
    auto x_variant = variant_name_key(x);
    if (!x_variant) continue;
    for (auto y : names_b) {
      auto y_exact = exact_name_key(y);
      if (!y_exact || *y_exact == *x_exact) continue;
      auto y_variant = variant_name_key(y);
      if (!y_variant || *y_variant != *x_variant) continue;
      return translit_name_key(x) == translit_name_key(y) ? NamePairVerdict::translit : NamePairVerdict::variant;
    }
  }
  return NamePairVerdict::none;
}

}  // namespace velk::identity
