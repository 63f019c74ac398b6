// Identifier normalisation throughput.
//
//   build/bench/identifier_normalize_bench
//
// - MixedBatch: normalisations per second (`items_per_second`) over one
//   batch of 100,000 inputs, a third each phones (international, national
//   with a region hint, junk), e-mail addresses and personal names (one name
//   key per name, the exact, transliteration and variant levels in turn).
//   Target: above 200,000/s. Run on 1 and on 4 threads (the normalisers are
//   pure and share only read-only tables).
// - Phones, Emails, NameKeys: the same batch split by kind, one thread.
// - AllNameKeys: all three keys of every name, counted as one item.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "identity-resolution/src/names/name_keys.h"
#include "identity-resolution/src/normalize/email.h"
#include "identity-resolution/src/normalize/phone.h"

namespace {

using namespace velk::identity;

constexpr std::size_t kBatch = 100'000;

enum class Kind { phone, email, name, all_name_keys };

struct Input {
  Kind kind;
  std::string text;
  std::optional<SupportedRegion> hint;
};

const std::vector<Input>& batch() {
  static const std::vector<Input> inputs = [] {
    const char* given[] = {"Иван", "Alexander", "Саша", "Мария", "Sergey", "Ёлкин", "O'Brien", "Natasha", "Пётр", "Julia"};
    const char* family[] = {"Петров", "Pushkin", "Иванова", "Smith", "Щукин", "Müller", "Kowalski", "Сидоров"};
    const char* domains[] = {"example.com", "Gmail.com", "googlemail.com", "mail.ru", "company.co.uk"};
    std::mt19937 random(20261217);
    std::vector<Input> out;
    out.reserve(kBatch);
    for (std::size_t i = 0; i < kBatch; ++i) {
      const auto n = random();
      switch (i % 3) {
        case 0: {
          const auto digits = std::to_string(1000000 + n % 9000000);
          switch (n % 4) {
            case 0: out.push_back({Kind::phone, "+7 (912) " + digits, std::nullopt}); break;
            case 1: out.push_back({Kind::phone, "8 912 " + digits, SupportedRegion::RU}); break;
            case 2: out.push_back({Kind::phone, "+44 20 79" + digits.substr(0, 6), std::nullopt}); break;
            default: out.push_back({Kind::phone, "call " + digits, std::nullopt}); break;
          }
          break;
        }
        case 1: {
          std::string local = std::string(given[n % 7 == 3 ? 1 : 7]) + "." + std::to_string(n % 1000);
          if (n % 5 == 0) local += "+news";
          out.push_back({Kind::email, local + "@" + domains[n % 5], std::nullopt});
          break;
        }
        default: {
          std::string name = std::string(given[n % 10]) + " " + family[(n / 10) % 8];
          if (n % 6 == 0) name += " Иванович";
          out.push_back({Kind::name, std::move(name), std::nullopt});
          break;
        }
      }
    }
    return out;
  }();
  return inputs;
}

void normalise(const Input& input) {
  switch (input.kind) {
    case Kind::phone: {
      auto phone = normalize_phone(input.text, input.hint);
      benchmark::DoNotOptimize(phone);
      break;
    }
    case Kind::email: {
      auto email = normalize_email(input.text);
      benchmark::DoNotOptimize(email);
      break;
    }
    case Kind::name: {
      std::optional<std::string> key;
      switch (input.text.size() % 3) {
        case 0: key = exact_name_key(input.text); break;
        case 1: key = translit_name_key(input.text); break;
        default: key = variant_name_key(input.text); break;
      }
      benchmark::DoNotOptimize(key);
      break;
    }
    case Kind::all_name_keys: {
      auto exact = exact_name_key(input.text);
      auto translit = translit_name_key(input.text);
      auto variant = variant_name_key(input.text);
      benchmark::DoNotOptimize(exact);
      benchmark::DoNotOptimize(translit);
      benchmark::DoNotOptimize(variant);
      break;
    }
  }
}

void run(benchmark::State& state, std::optional<Kind> only) {
  const auto& inputs = batch();
  std::int64_t done = 0;
  for (auto _ : state) {
    for (const auto& input : inputs) {
      if (only == Kind::all_name_keys) {
        if (input.kind != Kind::name) continue;
        normalise({Kind::all_name_keys, input.text, std::nullopt});
      } else {
        if (only && input.kind != *only) continue;
        normalise(input);
      }
      ++done;
    }
  }
  state.SetItemsProcessed(done);
}

void MixedBatch(benchmark::State& state) { run(state, std::nullopt); }
void Phones(benchmark::State& state) { run(state, Kind::phone); }
void Emails(benchmark::State& state) { run(state, Kind::email); }
void NameKeys(benchmark::State& state) { run(state, Kind::name); }
void AllNameKeys(benchmark::State& state) { run(state, Kind::all_name_keys); }

BENCHMARK(MixedBatch)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(Phones)->Unit(benchmark::kMillisecond);
BENCHMARK(Emails)->Unit(benchmark::kMillisecond);
BENCHMARK(NameKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(AllNameKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
