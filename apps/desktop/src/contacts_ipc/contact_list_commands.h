#pragma once
// The owner's contact list: "list_contacts" answers one page of contacts of
// the stored contact projection with the total; "list_contacts_window" the
// first rows for a scrolling view, with a revision that lets the view skip
// an unchanged answer and the shown people who left the list;
// "contact_facet_counts" how many of the query's contacts fall under each
// filter value. A projection that is behind
// the graph is brought up to date first, so a fresh import shows its people.
#include "apps/desktop/src/dispatch/command_reply.h"
#include "velk-graph/src/people_search/contact_list.h"

namespace velk::desktop {

class CommandRegistry;

namespace contacts {

void register_commands(CommandRegistry& registry);

// One contact row as the contact list sends it (the people search reuses it).
ReplyJson contact_row_json(const graph::ContactListRow& row);

}  // namespace contacts
}  // namespace velk::desktop
