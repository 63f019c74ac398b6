#pragma once
// Name matching keys. A name reduces to up to three keys: the exact key (its
// words after compatibility normalisation, punctuation removed, sorted), the
// transliteration key (the words in one Latin phonetic spelling, patronymics
// dropped) and the variant key (the transliteration key with known
// diminutives and foreign forms of given names replaced by the canonical
// name). Two names match at a level when both keys are present and equal.
// No step folds letter case. Keys are stored (labelled keys), so their form
// must not change between runs of one build.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::identity {

inline constexpr std::size_t kNameMaxBytes = 512;

std::optional<std::string> exact_name_key(std::string_view name);

// True when the text holds at least one letter (Unicode Alphabetic).
bool contains_letter(std::string_view text);

// The transliterated tokens of a name in word order, patronymics removed
// when more than two remain; nothing when the name has no exact key.
std::optional<std::vector<std::string>> translit_name_tokens(std::string_view name);

std::optional<std::string> translit_name_key(std::string_view name);
std::optional<std::string> variant_name_key(std::string_view name);

// True when the text splits on Unicode white space into more than one word.
bool has_several_words(std::string_view text);

// The variant keys of several words, of the primary name first and then of
// each other name in order.
std::vector<std::string> multiword_variant_keys(std::optional<std::string_view> primary,
                                                std::span<const std::string> others);

// The lazy form of `multiword_variant_keys`: yields the same keys one at a
// time. Holds views of the caller's names, which must outlive it.
class MultiwordVariantKeyIterator {
 public:
  MultiwordVariantKeyIterator(std::optional<std::string_view> primary, std::span<const std::string> others)
      : primary_(primary), others_(others) {}
  std::optional<std::string> next();

 private:
  std::optional<std::string_view> primary_;
  std::span<const std::string> others_;
  std::size_t position_ = 0;  // 0: the primary name; k > 0: others_[k - 1]
};

std::optional<std::string> next_multiword_variant_key(MultiwordVariantKeyIterator& iterator);

// Labelled keys ("exact:...", "translit:...", "variant:...") under which the
// stored name index files an identity; only names whose exact key has
// several words contribute. Produced lazily, one text at a time; holds views
// of the caller's names, which must outlive it.
class LabelledNameKeys {
 public:
  LabelledNameKeys(std::optional<std::string_view> primary, std::span<const std::string> others)
      : primary_(primary), others_(others) {}
  std::optional<std::string> next();

 private:
  std::optional<std::string_view> primary_;
  std::span<const std::string> others_;
  std::size_t position_ = 0;
  std::vector<std::string> pending_;  // keys of the current name, in reverse order
};

LabelledNameKeys labelled_name_keys(std::optional<std::string_view> primary, std::span<const std::string> others);

// The reason codes of name-only merge candidates.
enum class NamePairVerdict : std::uint8_t {
  translit = 8,  // the names differ only in spelling or transliteration
  variant = 9,   // they differ by a name variant
  none = 255,
};

// The names of one identity: its primary label (optional) and other names.
struct NameSet {
  std::optional<std::string> primary;
  std::vector<std::string> names;
};

NamePairVerdict compare_name_pair(const NameSet& a, const NameSet& b);

// The phonetic spelling of one transliterated token.
std::string phonetic_spelling(std::string_view token);

// Appends the transliteration of one character to `out` (UTF-8).
void transliterate_char(char32_t c, std::string& out);

}  // namespace velk::identity
