#include "apps/desktop/src/entry/context_thread.h"

#include <pthread.h>

#include <optional>

namespace velk::desktop {
namespace {

struct Job {
  const std::function<ApplicationContext()>* builder;
  std::optional<ApplicationContext> result;  // empty after the join: the builder failed
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  ::pthread_setname_np(::pthread_self(), "app-context");
  try {
    job->result = (*job->builder)();
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

std::expected<ApplicationContext, ContextThreadFailure> build_context_on_large_stack(
    const std::function<ApplicationContext()>& builder) {
  if (!builder) return std::unexpected(ContextThreadFailure::builder_failed);
  Job job{&builder, std::nullopt};
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return std::unexpected(ContextThreadFailure::thread_not_created);
  pthread_t thread;
  const bool created = ::pthread_attr_setstacksize(&attr, kContextThreadStackBytes) == 0 &&
                       ::pthread_create(&thread, &attr, run_job, &job) == 0;
  ::pthread_attr_destroy(&attr);
  if (!created) return std::unexpected(ContextThreadFailure::thread_not_created);
  ::pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(ContextThreadFailure::builder_failed);
  return std::move(*job.result);
}

}  // namespace velk::desktop
