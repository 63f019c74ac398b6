#pragma once
// Asks the relationship substrate for a run: after a committed import, when
// the workspace changed, or from the activity controls. Cheap and safe to
// call from any thread; repeated requests coalesce into one run.
namespace velk::desktop {

struct AppState;

// Nothing happens while no runner was started (the workspace is not open).
void request_substrate_run(AppState& state);

}  // namespace velk::desktop
