#pragma once
// The owner's contact list: "list_contacts" answers one page of contacts of
// the stored contact projection with the total. A projection that is behind
// the graph is brought up to date first, so a fresh import shows its people.
#include "velk-graph/src/people_search/contact_list.h"

namespace velk::desktop {

class CommandRegistry;

namespace contacts {

void register_commands(CommandRegistry& registry);

}  // namespace contacts
}  // namespace velk::desktop
