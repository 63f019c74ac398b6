#pragma once
// "search_evidence": one ranked page of the full-text search over message
// evidence, with the total; "evidence_readiness": how many current message
// revisions have complete evidence and how many need a rebuild.
namespace velk::desktop {

class CommandRegistry;

namespace people_search {

void register_evidence_commands(CommandRegistry& registry);

}  // namespace people_search
}  // namespace velk::desktop
