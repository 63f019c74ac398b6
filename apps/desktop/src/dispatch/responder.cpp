#include "apps/desktop/src/dispatch/responder.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace velk::desktop {

struct Responder::State {
  explicit State(Deliver deliver_to) : deliver(std::move(deliver_to)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!answered.exchange(true)) send(CommandReply(std::unexpect, CommandError{std::string(kInternalErrorCode)}));
  }

  void send(CommandReply reply) {
    try {
      if (deliver) deliver(std::move(reply));
    } catch (...) {
      // The receiving end failed; there is nobody left to tell.
    }
  }

  std::atomic<bool> answered{false};
  Deliver deliver;
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

bool Responder::answer(CommandReply reply) const {
  if (!state_ || state_->answered.exchange(true)) return false;
  state_->send(std::move(reply));
  return true;
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace velk::desktop
