#pragma once
// The owner's switches of the two resolver rules that merge persons without
// asking (shared address-book card, shared e-mail address with the same
// name): read each with the number of live links it made, and set it.
namespace velk::desktop {

class CommandRegistry;

namespace person_review {

// "identity_address_book_policy", "identity_email_name_policy",
// "identity_set_address_book_policy" and "identity_set_email_name_policy".
// Each answers {"enabled", "remainingSystemLinks"}; they need the workspace
// store as a managed state.
void register_commands(CommandRegistry& registry);

}  // namespace person_review
}  // namespace velk::desktop
