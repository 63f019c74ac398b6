#include "velk-graph/src/agent_reads/brief_evidence.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "velk-graph/src/agent_reads/person_agent_reads.h"
#include "velk-graph/src/storage/contact_details.h"

namespace velk::graph {
namespace {

struct OfferedStatement {
  const BriefStatement* statement;
  BriefPlace place;
  std::optional<std::string> who_owes;
};

std::vector<OfferedStatement> offered_statements(const RelationshipBriefRecord& brief) {
  std::vector<OfferedStatement> out;
  if (brief.next_hook) out.push_back({&*brief.next_hook, BriefPlace::next_hook, std::nullopt});
  if (brief.last_topic) out.push_back({&*brief.last_topic, BriefPlace::last_topic, std::nullopt});
  if (brief.last_outcome) out.push_back({&*brief.last_outcome, BriefPlace::last_outcome, std::nullopt});
  for (const auto& loop : brief.open_loops) out.push_back({&loop.statement, BriefPlace::open_loop, loop.who_owes});
  return out;
}

// The text without Unicode white space (no-break and ideographic spaces
// included) at either end; ill-formed bytes are kept.
std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t first = -1;
  std::int32_t end = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (first < 0) first = start;
    end = i;
  }
  if (first < 0) return {};
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

}  // namespace

StoreResult<std::optional<BriefEvidence>> relationship_brief_evidence(const QueryContext& query,
                                                                      Connection& connection,
                                                                      std::string_view person_ref, bool mail_shared,
                                                                      const BriefEvidenceServices& services) {
  using Absent = std::optional<BriefEvidence>;
  if (auto s = check_query_deadline(query); !s) return fail(s.error());

  auto person = services.resolve_person(connection, person_ref);
  if (!person) return fail(person.error());
  if (!*person) return Absent();

  auto brief = services.load_brief(connection, **person);
  if (!brief) return fail(brief.error());
  if (!*brief) return Absent();

  const std::string account_ids = nlohmann::json((*brief)->account_ids).dump();
  auto admission = admit_brief_accounts(connection, account_ids, true, mail_shared);
  if (!admission) return fail(admission.error());
  if (*admission == BriefAccountAdmission::refused) return Absent();
  if (*admission == BriefAccountAdmission::admitted_check_letters) {
    auto readable = services.letters_readable(connection, **brief);
    if (!readable) return fail(readable.error());
    if (!*readable) return Absent();
  }

  BriefEvidence evidence{{}, (*brief)->model, (*brief)->prompt_version, (*brief)->created_at};
  for (const auto& offered : offered_statements(**brief)) {
    if (auto s = check_query_deadline(query); !s) return fail(s.error());
    const auto text = trim(offered.statement->text);
    if (text.empty() || contains_contact_details(text)) continue;
    auto checked = services.check_evidence(connection, *offered.statement, mail_shared);
    if (!checked) return fail(checked.error());
    if (!*checked) continue;
    evidence.items.push_back(BriefEvidenceItem{std::string(text), offered.place, offered.who_owes, std::move(**checked)});
  }
  if (evidence.items.empty()) return Absent();
  return std::optional<BriefEvidence>(std::move(evidence));
}

}  // namespace velk::graph
