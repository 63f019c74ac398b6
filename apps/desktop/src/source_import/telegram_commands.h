#pragma once
// "select_telegram_file", "select_manual_source" and "import_telegram_file".
namespace velk::desktop {
class CommandRegistry;
}

namespace velk::desktop::source_import {

void register_commands(CommandRegistry& registry);

}  // namespace velk::desktop::source_import
