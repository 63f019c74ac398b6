#include "velk-graph/src/storage/run_control.h"

#include <system_error>

namespace velk::graph {

void request_stop(RunControl& control) {
  std::lock_guard lock(control.mutex);
  control.stop_requested = true;
}

void poison_run_control(RunControl& control) {
  std::lock_guard lock(control.mutex);
  control.poisoned = true;
}

bool is_stop_requested(const RunControl& control) {
  try {
    std::lock_guard lock(control.mutex);
    return control.stop_requested || control.poisoned;
  } catch (const std::system_error&) {
    // A lock that cannot be taken is treated like a poisoned one: stop.
    return true;
  }
}

}  // namespace velk::graph
