#include "apps/desktop/src/telegram_archive/import_progress.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/runtime/progress_channel.h"

namespace velk::desktop::telegram_archive {

nlohmann::ordered_json import_progress_json(const ImportProgress& progress) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = import_phase_text(progress.phase);
  out["bytesProcessed"] = progress.bytes_processed;
  out["totalBytes"] = progress.total_bytes;
  out["chatsProcessed"] = progress.chats_processed;
  out["messagesProcessed"] = progress.messages_processed;
  out["identitiesFound"] = progress.identities_found;
  return out;
}

void ImportBoard::record(const ImportProgress& progress, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  (void)graph::push_progress_sample(window_, now, progress.bytes_processed);
  if (progress.bytes_processed != 0 && progress.total_bytes != 0) {
    view_.done = std::min(progress.bytes_processed, progress.total_bytes);
    view_.total = progress.total_bytes;
    view_.remaining = graph::estimate_remaining_time(window_, progress.bytes_processed, progress.total_bytes);
  } else {
    view_.done.reset();
    view_.total = 0;
    view_.remaining.reset();
    if (progress.messages_processed != 0) view_.parsed_messages = progress.messages_processed;
  }
  view_.chats = std::max(view_.chats, progress.chats_processed);
  view_.messages = std::max(view_.messages, progress.messages_processed);
  view_.identities = std::max(view_.identities, progress.identities_found);
}

ImportBoard::View ImportBoard::view() const {
  std::lock_guard lock(mutex_);
  return view_;
}

bool report_import_progress(ImportBoard* board, ProgressChannel* channel, const ImportProgress& progress) {
  if (board != nullptr) board->record(progress);
  if (channel == nullptr) return true;
  // The channel carries plain JSON objects; the member order is the sink's.
  return channel->send(nlohmann::json(import_progress_json(progress)));
}

}  // namespace velk::desktop::telegram_archive
