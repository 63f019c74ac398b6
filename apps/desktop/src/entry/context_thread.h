#pragma once
// Building the application context on a thread of its own with an 8 MiB
// stack, while the calling (main) thread waits: the main thread stays the
// one that later runs the window shell and the open-panel probe.
#include <cstddef>
#include <expected>
#include <functional>

#include "apps/desktop/src/context/application_context.h"

namespace velk::desktop {

inline constexpr std::size_t kContextThreadStackBytes = 8'388'608;

enum class ContextThreadFailure {
  thread_not_created,  // the 8 MiB thread could not be started
  builder_failed,      // the builder ended without a context
};

std::expected<ApplicationContext, ContextThreadFailure> build_context_on_large_stack(
    const std::function<ApplicationContext()>& builder);

}  // namespace velk::desktop
