#pragma once
// Where the identity job's log events go: one JSON line each on standard
// error by default; tests hand in a recorder. Events carry codes and ids only,
// never names or identifier values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::graph {

struct IdentityJobEvent {
  std::string level;    // "info", "warn"
  std::string message;  // e.g. "identity component held back"
  std::string code;
  std::optional<std::int64_t> anchor;
  bool operator==(const IdentityJobEvent&) const = default;
};

class IdentityJobLog {
 public:
  virtual ~IdentityJobLog() = default;
  virtual void record(const IdentityJobEvent& event) = 0;
};

// The process's standard error, shared.
IdentityJobLog& standard_identity_job_log();

// Keeps every event, for tests.
class RecordingIdentityJobLog : public IdentityJobLog {
 public:
  void record(const IdentityJobEvent& event) override { events.push_back(event); }
  std::vector<IdentityJobEvent> events;
};

}  // namespace velk::graph
