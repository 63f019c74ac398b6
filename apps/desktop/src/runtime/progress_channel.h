#pragma once
// The channel a long command streams progress messages through while it
// runs. The interface opens the channel for one call; the shell hands the
// command a `ProgressChannel` whose sink forwards each message to the web
// view (tests and tools use `MemoryProgressSink`). Messages arrive in the
// order they were sent, one at a time, from whichever thread sends them.
// Once the command has answered (or the interface went away) the channel is
// closed and later messages are dropped.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velk::desktop {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Called with the channel's lock held: deliver and return, never call back
  // into the channel.
  virtual void deliver(const nlohmann::json& message) = 0;
};

class ProgressChannel {
 public:
  explicit ProgressChannel(std::shared_ptr<ProgressSink> sink);
  ProgressChannel(const ProgressChannel&) = delete;
  ProgressChannel& operator=(const ProgressChannel&) = delete;

  // False when the channel is closed; the message is then dropped. A sink
  // that throws closes the channel (the interface end is gone).
  bool send(const nlohmann::json& message);
  void close();
  bool closed() const;
  std::uint64_t delivered() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ProgressSink> sink_;
  std::uint64_t delivered_ = 0;
  bool closed_ = false;
};

// The channels an invocation carries, by argument key ("onProgress",
// "onFrame"). Filled by the shell from the payload's channel references.
class InvocationChannels {
 public:
  void add(std::string_view key, std::shared_ptr<ProgressChannel> channel);
  // Null when the invocation carries no channel under `key`.
  std::shared_ptr<ProgressChannel> find(std::string_view key) const;
  bool empty() const { return channels_.empty(); }
  // Closes every channel: the call has been answered.
  void close_all() const;

 private:
  std::map<std::string, std::shared_ptr<ProgressChannel>, std::less<>> channels_;
};

// Keeps every delivered message in memory, in order.
class MemoryProgressSink : public ProgressSink {
 public:
  void deliver(const nlohmann::json& message) override;
  // Compact JSON texts of the messages so far.
  std::vector<std::string> messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace velk::desktop
