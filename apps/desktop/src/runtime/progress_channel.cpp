#include "apps/desktop/src/runtime/progress_channel.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace velk::desktop {

ProgressChannel::ProgressChannel(std::shared_ptr<ProgressSink> sink) : sink_(std::move(sink)) {
  if (!sink_) closed_ = true;
}

bool ProgressChannel::send(const nlohmann::json& message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  try {
    sink_->deliver(message);
  } catch (...) {
    closed_ = true;
    sink_.reset();
    return false;
  }
  ++delivered_;
  return true;
}

void ProgressChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  sink_.reset();
}

bool ProgressChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t ProgressChannel::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

void InvocationChannels::add(std::string_view key, std::shared_ptr<ProgressChannel> channel) {
  channels_.insert_or_assign(std::string(key), std::move(channel));
}

std::shared_ptr<ProgressChannel> InvocationChannels::find(std::string_view key) const {
  const auto it = channels_.find(key);
  return it == channels_.end() ? nullptr : it->second;
}

void InvocationChannels::close_all() const {
  for (const auto& [key, channel] : channels_) {
    if (channel) channel->close();
  }
}

void MemoryProgressSink::deliver(const nlohmann::json& message) {
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(text));
}

std::vector<std::string> MemoryProgressSink::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace velk::desktop
