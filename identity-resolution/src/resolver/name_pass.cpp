#include "identity-resolution/src/resolver/name_pass.h"

#include "identity-resolution/src/names/name_keys.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace velk::identity {

namespace {

constexpr std::uint16_t kAddressBookNameRank = 8000;
constexpr std::uint16_t kNameOnlyRank = 4000;
constexpr std::uint16_t kTranslitNameRank = 5000;

void sort_unique(std::vector<std::string>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

std::vector<std::string> exact_keys_of(const SnapshotIdentity& identity) {
  std::vector<std::string> keys;
  const auto add = [&](std::string_view name) {
    auto key = exact_name_key(name);
    // A key's words are joined by single spaces: a space means several words.
    if (key && key->find(' ') != std::string::npos) keys.push_back(std::move(*key));
  };
  if (identity.label) add(*identity.label);
  for (const auto& name : identity.display_names) add(name);
  sort_unique(keys);
  return keys;
}

std::vector<std::string> variant_keys_of(const SnapshotIdentity& identity) {
  std::optional<std::string_view> primary;
  if (identity.label) primary = *identity.label;
  auto keys = multiword_variant_keys(primary, identity.display_names);
  sort_unique(keys);
  return keys;
}

// Runs `keys_of` over every identity, on scoped threads when the snapshot is
// large enough; the result is the same for every worker count.
template <typename KeysOf>
IdentityNameKeys per_identity_pass(std::span<const SnapshotIdentity> identities, std::size_t worker_count,
                                   KeysOf keys_of) {
  IdentityNameKeys result(identities.size());
  const auto chunks = name_pass_chunks(identities.size(), worker_count);
  const auto compute = [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) result[p] = keys_of(identities[p]);
  };
  if (chunks.size() <= 1) {
    compute(0, identities.size());
    return result;
  }
  // Each worker writes only its own slots of `result`; a failure is kept
  // and rethrown once every started worker has ended. When the system
  // cannot start another thread, the chunks left run on this one: the
  // result does not depend on where a chunk ran.
  std::vector<std::exception_ptr> failures(chunks.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(chunks.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      const auto run_chunk = [&, c] {
        try {
          compute(chunks[c].first, chunks[c].second);
        } catch (...) {
          failures[c] = std::current_exception();
        }
      };
      try {
        workers.emplace_back(run_chunk);
      } catch (const std::system_error&) {
        run_chunk();
      }
    }
  }  // joins every worker
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return result;
}

// Identities of a name group, grouped by key in ascending key order; each
// group lists identity positions ascending.
std::map<std::string_view, std::vector<std::uint32_t>> name_groups(const IdentityNameKeys& keys) {
  std::map<std::string_view, std::vector<std::uint32_t>> groups;
  for (std::uint32_t p = 0; p < keys.size(); ++p) {
    for (const auto& key : keys[p]) groups[key].push_back(p);
  }
  return groups;
}

std::size_t distinct_roots(const CandidateContext& context, const std::vector<std::uint32_t>& group) {
  std::vector<std::uint32_t> roots;
  roots.reserve(group.size());
  for (std::uint32_t p : group) roots.push_back(context.root[p]);
  std::sort(roots.begin(), roots.end());
  return static_cast<std::size_t>(std::unique(roots.begin(), roots.end()) - roots.begin());
}

// Counts a group too large to pair: one group and c(c-1)/2 pairs.
void count_skipped_group(ResolutionCounters& counters, std::size_t components) {
  saturating_add(counters.run.name_groups_skipped);
  const std::uint64_t c = components;
  const std::uint64_t pairs = c % 2 == 0 ? (c / 2) * (c - 1) : c * ((c - 1) / 2);
  saturating_add(counters.run.name_group_pairs_skipped, pairs);
}

// The identities of the group whose account occurs exactly once in it.
std::vector<std::uint32_t> single_account_members(const IdentitySnapshot& sorted,
                                                  const std::vector<std::uint32_t>& group) {
  std::map<std::int64_t, std::size_t> per_account;
  for (std::uint32_t p : group) ++per_account[sorted.identities[p].account_id];
  std::vector<std::uint32_t> kept;
  for (std::uint32_t p : group) {
    if (per_account[sorted.identities[p].account_id] == 1) kept.push_back(p);
  }
  return kept;
}

NameSet name_set_of(const SnapshotIdentity& identity) { return NameSet{identity.label, identity.display_names}; }

}  // namespace

std::size_t effective_name_workers(std::size_t identities, std::size_t worker_count) {
  return std::min(worker_count, identities / kIdentitiesPerNameWorker);
}

std::vector<std::pair<std::size_t, std::size_t>> name_pass_chunks(std::size_t identities, std::size_t worker_count) {
  const std::size_t workers = effective_name_workers(identities, worker_count);
  if (workers <= 1) return {{0, identities}};
  const std::size_t size = (identities + workers - 1) / workers;
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  for (std::size_t begin = 0; begin < identities; begin += size) {
    chunks.emplace_back(begin, std::min(identities, begin + size));
  }
  return chunks;
}

IdentityNameKeys compute_exact_name_keys(std::span<const SnapshotIdentity> identities, std::size_t worker_count) {
  return per_identity_pass(identities, worker_count, exact_keys_of);
}

IdentityNameKeys compute_variant_name_keys(std::span<const SnapshotIdentity> identities,
                                           std::size_t worker_count) {
  return per_identity_pass(identities, worker_count, variant_keys_of);
}

NamePairedSet pair_name_groups(const IdentitySnapshot& sorted, const CandidateContext& context,
                               std::size_t worker_count, CandidateRecorder& recorder, ResolutionCounters& counters) {
  NamePairedSet paired;
  if (context.root.size() < sorted.identities.size()) return paired;
  const IdentityNameKeys keys = compute_exact_name_keys(sorted.identities, worker_count);

  struct Representatives {
    std::uint32_t first = 0;
    std::optional<std::uint32_t> address_book;
    std::optional<std::uint32_t> telegram;  // stable "telegram"
  };

  for (const auto& [key, group] : name_groups(keys)) {
    const std::size_t components = distinct_roots(context, group);
    if (components >= kMaxNameGroupComponents) {
      count_skipped_group(counters, components);
      continue;
    }
    std::map<std::uint32_t, Representatives> by_root;
    for (std::uint32_t p : single_account_members(sorted, group)) {
      const auto& identity = sorted.identities[p];
      auto [slot, inserted] = by_root.try_emplace(context.root[p], Representatives{p, {}, {}});
      auto& reps = slot->second;
      if (identity.platform == "address_book" && !reps.address_book) reps.address_book = p;
      if (identity.platform == "telegram" && identity.strength == IdentityStrength::stable && !reps.telegram) {
        reps.telegram = p;
      }
    }
    for (auto i = by_root.begin(); i != by_root.end(); ++i) {
      for (auto j = std::next(i); j != by_root.end(); ++j) {
        const auto& a = i->second;
        const auto& b = j->second;
        if (a.address_book && b.telegram) {
          count_proposed(counters, RuleId::address_book_name_v2);
          recorder.record(*a.address_book, *b.telegram, RuleId::address_book_name_v2, kAddressBookNameRank,
                          {ReasonCode::exact_name}, {});
        } else if (a.telegram && b.address_book) {
          count_proposed(counters, RuleId::address_book_name_v2);
          recorder.record(*a.telegram, *b.address_book, RuleId::address_book_name_v2, kAddressBookNameRank,
                          {ReasonCode::exact_name}, {});
        } else {
          count_proposed(counters, RuleId::name_only_v2);
          recorder.record(a.first, b.first, RuleId::name_only_v2, kNameOnlyRank, {ReasonCode::exact_name}, {});
        }
        paired.emplace(std::min(i->first, j->first), std::max(i->first, j->first));
      }
    }
  }
  return paired;
}

void propose_translit_name_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                      std::size_t worker_count, const NamePairedSet& name_paired,
                                      CandidateRecorder& recorder, ResolutionCounters& counters) {
  if (context.root.size() < sorted.identities.size() || context.side.size() < sorted.identities.size()) return;
  const std::set<SidePair> already_proposed = recorder.proposed_side_pairs();
  const IdentityNameKeys keys = compute_variant_name_keys(sorted.identities, worker_count);

  for (const auto& [key, group] : name_groups(keys)) {
    const std::size_t components = distinct_roots(context, group);
    if (components < 2) continue;
    if (components >= kMaxNameGroupComponents) {
      count_skipped_group(counters, components);
      continue;
    }
    // Per component, one identity per platform (the first in group order),
    // listed by platform text.
    std::map<std::uint32_t, std::map<std::string_view, std::uint32_t>> by_root;
    for (std::uint32_t p : single_account_members(sorted, group)) {
      by_root[context.root[p]].try_emplace(sorted.identities[p].platform, p);
    }
    for (auto i = by_root.begin(); i != by_root.end(); ++i) {
      for (auto j = std::next(i); j != by_root.end(); ++j) {
        if (name_paired.contains({std::min(i->first, j->first), std::max(i->first, j->first)})) continue;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> members;
        NamePairVerdict verdict = NamePairVerdict::none;
        for (const auto& [platform_a, a] : i->second) {
          const NameSet names_a = name_set_of(sorted.identities[a]);
          for (const auto& [platform_b, b] : j->second) {
            if (platform_a == platform_b) continue;
            verdict = compare_name_pair(names_a, name_set_of(sorted.identities[b]));
            if (verdict != NamePairVerdict::none) {
              members = std::pair{a, b};
              break;
            }
          }
          if (members) break;
        }
        if (!members) continue;
        if (already_proposed.contains(make_side_pair(context.side[members->first], context.side[members->second]))) {
          continue;
        }
        count_proposed(counters, RuleId::name_translit_v2);
        const ReasonCode reason =
            verdict == NamePairVerdict::translit ? ReasonCode::translit_name : ReasonCode::diminutive_name;
        recorder.record(members->first, members->second, RuleId::name_translit_v2, kTranslitNameRank, {reason}, {});
      }
    }
  }
}

}  // namespace velk::identity
