#pragma once
// The stop flag a long run shares with whoever may stop it. A holder that
// fails half-way through changing the state marks it poisoned; a poisoned
// state reads as a stop request, so no run goes on from a state nobody
// finished writing.
#include <mutex>

namespace velk::graph {

struct RunControl {
  mutable std::mutex mutex;
  bool stop_requested = false;
  bool poisoned = false;
};

// Sets the stop flag.
void request_stop(RunControl& control);
// Marks the state poisoned.
void poison_run_control(RunControl& control);
// The stop flag, read under the state's lock; true also when the state is
// poisoned or its lock cannot be taken. No failure.
bool is_stop_requested(const RunControl& control);

}  // namespace velk::graph
