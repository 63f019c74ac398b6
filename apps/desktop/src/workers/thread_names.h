#pragma once
// Named worker threads. Linux keeps at most 15 bytes of a thread's name, so
// the long names the logs use are mapped to short ones through one table;
// a name that fits is used as it is.
#include <functional>
#include <string_view>

namespace velk::desktop {

inline constexpr std::size_t kMaxThreadNameBytes = 15;

// The name the operating system shows for the worker called `long_name`
// (empty for an unnamed thread).
std::string_view os_thread_name(std::string_view long_name);

// Starts a detached thread running `body` with the default stack, named
// after `long_name` (no name when empty). False when the thread could not be
// created; `body` has then not run.
using ThreadSpawner = std::function<bool(std::string_view long_name, std::function<void()> body)>;
bool spawn_detached_thread(std::string_view long_name, std::function<void()> body);

}  // namespace velk::desktop
