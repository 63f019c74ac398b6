#include "apps/desktop/src/workers/thread_names.h"

#include <pthread.h>

#include <array>
#include <latch>
#include <memory>
#include <string>
#include <utility>

namespace velk::desktop {
namespace {

struct NameMapping {
  std::string_view long_name;
  std::string_view short_name;
};

constexpr std::array kNameMappings = {
    NameMapping{"security-and-power-monitor", "security-power"},
    NameMapping{"local-index-scheduler", "local-index"},
    NameMapping{"backup-partial-sweep", "backup-sweep"},
    NameMapping{"resident-vectors", "resident-vecs"},
    NameMapping{"resource-sampler", "resource-sample"},
};

struct ThreadStart {
  std::string name;
  std::function<void()> body;
  // Counted down once the name is set, so the name is visible when the
  // spawn returns.
  std::shared_ptr<std::latch> named;
};

void* run_thread(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  if (!start->name.empty()) ::pthread_setname_np(::pthread_self(), start->name.c_str());
  start->named->count_down();
  // A worker that throws must not take the process down from a detached
  // thread; its own events report what went wrong.
  try {
    start->body();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

std::string_view os_thread_name(std::string_view long_name) {
  for (const auto& mapping : kNameMappings) {
    if (mapping.long_name == long_name) return mapping.short_name;
  }
  return long_name.substr(0, kMaxThreadNameBytes);
}

bool spawn_detached_thread(std::string_view long_name, std::function<void()> body) {
  auto named = std::make_shared<std::latch>(1);
  auto start =
      std::make_unique<ThreadStart>(ThreadStart{std::string(os_thread_name(long_name)), std::move(body), named});
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  const int created = ::pthread_create(&thread, &attributes, run_thread, start.get());
  ::pthread_attr_destroy(&attributes);
  if (created != 0) return false;
  start.release();  // the thread owns it now
  named->wait();
  return true;
}

}  // namespace velk::desktop
