#pragma once
// The reply of one invocation. Copies share one reply; the first answer is
// delivered and every later one is ignored, so a command is answered exactly
// once whichever thread finishes it. A reply that is never answered (every
// copy dropped, say by a body that lost its completion) is answered with
// "internal_error" rather than leaving the interface waiting.
#include <atomic>
#include <functional>
#include <memory>

#include "apps/desktop/src/dispatch/command_registry.h"

namespace velk::desktop {

class Responder {
 public:
  using Deliver = std::move_only_function<void(CommandReply)>;

  // An empty responder: answers go nowhere.
  Responder() = default;
  explicit Responder(Deliver deliver);

  // True for the answer that was delivered.
  bool answer(CommandReply reply) const;
  bool answered() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velk::desktop
