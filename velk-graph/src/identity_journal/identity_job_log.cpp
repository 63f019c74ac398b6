#include "velk-graph/src/identity_journal/identity_job_log.h"

#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

namespace velk::graph {

namespace {

class StandardErrorLog : public IdentityJobLog {
 public:
  void record(const IdentityJobEvent& event) override {
    nlohmann::json line = {
        {"level", event.level}, {"module", "identity_job"}, {"message", event.message}, {"code", event.code}};
    if (event.anchor) line["anchor"] = *event.anchor;
    const std::lock_guard lock(mutex_);
    std::cerr << line.dump() << '\n';
  }

 private:
  std::mutex mutex_;
};

}  // namespace

IdentityJobLog& standard_identity_job_log() {
  static StandardErrorLog log;
  return log;
}

}  // namespace velk::graph
