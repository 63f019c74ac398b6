#include "apps/desktop/src/workers/substrate_request.h"

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/workers/background_workers.h"

namespace velk::desktop {

void request_substrate_run(AppState& state) {
  const auto workers = state.workers;
  if (workers && workers->substrate) workers->substrate->request();
}

}  // namespace velk::desktop
