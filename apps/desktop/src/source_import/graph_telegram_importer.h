#pragma once
// The real Telegram importer behind the import commands' port: the picked
// file (or its ZIP member) is captured into the workspace and imported slice
// by slice by the ingest module.
#include "apps/desktop/src/source_import/telegram_import_port.h"

namespace velk::desktop::source_import {

TelegramImportPort graph_telegram_importer();

}  // namespace velk::desktop::source_import
