#pragma once
// "search_people": who in the owner's network talks about a subject. The
// command reads the `PeopleSearchQuery`, runs the people search on the
// blocking pool with a fresh cancel flag put into the application's
// interactive search slot (raising the flag of the search before it), and
// writes the ranked people with their hits.
namespace velk::desktop {

class CommandRegistry;

namespace people_search {

void register_people_search_command(CommandRegistry& registry);

}  // namespace people_search
}  // namespace velk::desktop
