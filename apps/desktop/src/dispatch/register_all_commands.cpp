#include "apps/desktop/src/dispatch/register_all_commands.h"

#include "apps/desktop/src/agent_access/agent_access_commands.h"
#include "apps/desktop/src/contacts_ipc/contact_list_commands.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/people_search_ipc/evidence_commands.h"
#include "apps/desktop/src/people_search_ipc/people_search_command.h"
#include "apps/desktop/src/person_review_ipc/policy_commands.h"
#include "apps/desktop/src/shell/close_flush.h"
#include "apps/desktop/src/source_import/telegram_commands.h"

namespace velk::desktop {

void register_all_commands(CommandRegistry& registry) {
  // Each owning module adds a line here once it has command bodies, e.g.
  //   security::register_commands(registry);
  // A catalogue name without a body answers the not-implemented code.
  register_shell_commands(registry);
  person_review::register_commands(registry);
  register_agent_access_commands(registry);
  contacts::register_commands(registry);
  source_import::register_commands(registry);
  people_search::register_evidence_commands(registry);
  people_search::register_people_search_command(registry);
}

}  // namespace velk::desktop
