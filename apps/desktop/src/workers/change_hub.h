#pragma once
// The local-model change hub: runtimes publish 16-bit change flags when
// something a local-model view depends on changed. Until the listeners are
// attached (late in the start-up, once every runtime they point to exists)
// the flags are kept, OR-ed together; the attachment delivers them in one
// call and later publications are delivered as they happen. Only the first
// attachment takes effect.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::desktop {

// The change code published at the end of the start-up when the set-up
// found derived work pending.
inline constexpr std::uint16_t kDerivedWorkRefreshChange = 0x0018;
// The change told to the local-model views after a substrate run succeeded.
inline constexpr std::uint16_t kGraphChangedChange = 0x0006;

class ChangeHub {
 public:
  using Listener = std::function<void(std::uint16_t flags)>;

  // Publishes `flags` (zero is ignored).
  void publish(std::uint16_t flags);
  // Attaches the listeners and delivers what was kept; false (and nothing
  // changes) when listeners were attached before.
  bool attach(std::vector<Listener> listeners);

  bool attached() const;
  // Flags kept for the attachment.
  std::uint16_t pending() const;

 private:
  mutable std::mutex mutex_;
  bool attached_ = false;
  std::uint16_t pending_ = 0;
  std::shared_ptr<const std::vector<Listener>> listeners_;
};

// A shared pair of the hub and one change code; calling it publishes the code.
class RuntimeChangePublisher {
 public:
  RuntimeChangePublisher(std::shared_ptr<ChangeHub> hub, std::uint16_t code) : hub_(std::move(hub)), code_(code) {}
  void operator()() const {
    if (hub_) hub_->publish(code_);
  }
  std::uint16_t code() const { return code_; }

 private:
  std::shared_ptr<ChangeHub> hub_;
  std::uint16_t code_;
};

}  // namespace velk::desktop
