#include "velk-graph/src/storage/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

namespace velk::graph {

StoreStatus disable_core_dumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(StoreError::io(errno, "turn core dumps off"));
  const struct rlimit none {0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return fail(StoreError::io(errno, "set the core file limit"));
  return {};
}

}  // namespace velk::graph
