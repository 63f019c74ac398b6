#pragma once
// The one place that gives the registry every command body: it calls each
// owning module's `register_commands` in turn.
namespace velk::desktop {

class CommandRegistry;

void register_all_commands(CommandRegistry& registry);

}  // namespace velk::desktop
