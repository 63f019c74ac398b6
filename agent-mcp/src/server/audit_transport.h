#pragma once
// The agent protocol over the process's standard streams: one JSON-RPC
// message per line in each direction. Admits at most 16 unanswered requests,
// refuses a repeated identifier in flight, skips or answers bad lines, and
// keeps the audit nonce of a tool answer away from the client.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/access_gate.h"
#include "agent-mcp/src/server/stdio_fd.h"
#include "agent-mcp/src/server/wire_message.h"
#include "velk-graph/src/read_log/read_log_line.h"
#include "velk-graph/src/read_log/read_receipt.h"
#include "velk-graph/src/storage/key_material.h"

namespace velk::agent {

inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::size_t kMaxLineBytes = 16'777'216;  // with the line feed
inline constexpr std::size_t kAdmissionPermits = 16;
inline constexpr std::chrono::seconds kFrameWriteDeadline{2};
inline constexpr std::string_view kAuditNonceKey = "velk/internal_audit_nonce";

// What a tool deposits for an answer that must be audited when it is sent:
// the gate request that must still pass when the answer leaves, the query's
// workspace, deadline and cancellation, and the read-log line to commit once
// the answer was written, with what seals it.
struct AuditRecord {
  AuditRecord() = default;
  explicit AuditRecord(std::string nonce_text) : nonce(std::move(nonce_text)) {}

  std::string nonce;
  std::shared_ptr<const GateRequest> recheck;
  // Keeps the store `workspace` points at alive until the send is done.
  std::shared_ptr<const graph::Store> kept_store;
  GateWorkspace workspace;
  GateLimits limits;
  std::optional<graph::ReadLogLine> line;
  std::filesystem::path read_log;
  std::shared_ptr<const graph::SecretString> epoch;
  std::shared_ptr<const graph::AgentAuditSecret> receipt_key;
};

// The per-request cell a tool call's record is deposited in.
struct AuditSlot {
  std::mutex mutex;
  std::optional<AuditRecord> record;
};
std::shared_ptr<AuditSlot> new_audit_slot();

// One of the 16 admission permits; given back when the last copy goes.
using PermitHolder = std::shared_ptr<void>;

// Set once, never cleared: the channel can no longer be used.
class TransportStop {
 public:
  void raise() { stopped_.store(true, std::memory_order_seq_cst); }
  bool is_stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> stopped_{false};
};

// A client message as the transport hands it on.
struct IncomingMessage {
  ClientMessage message;
  std::shared_ptr<AuditSlot> slot;  // "tools/call" requests only
  PermitHolder permit;              // requests, and a cancellation's freed request
};

// Receives the matched record of an answer that is about to be written.
using AuditSendHook = std::function<void(const RequestId&, AuditRecord)>;
// The send step of an audited answer: may replace the answer in place, and
// returns what to do once the answer was written (commit its read-log line),
// or nothing.
using AuditSendStep = std::function<std::function<void()>(nlohmann::json& answer, AuditRecord record)>;
using TransportLog = std::function<void(std::string_view)>;

class AuditTransport {
 public:
  AuditTransport(StdioFd input, StdioFd output, TransportLog log = {});
  ~AuditTransport();
  AuditTransport(const AuditTransport&) = delete;
  AuditTransport& operator=(const AuditTransport&) = delete;

  // The next client message, or nothing at the end of input. Called from one
  // thread only. Never returns a decoding error: bad lines are handled here.
  std::optional<IncomingMessage> receive();

  // Sends the answer of request `id` (a result or an error object carrying
  // the id). An answer whose request is no longer in flight (cancelled, or
  // after close) is dropped. False when nothing was written.
  bool send_answer(const RequestId& id, nlohmann::json answer);

  // Writes one frame under the output lock within the write deadline.
  bool write_frame(const nlohmann::json& message);

  void close();
  bool stopped() const { return stop_.is_stopped(); }
  void set_audit_send_hook(AuditSendHook hook) { audit_hook_ = std::move(hook); }
  void set_audit_send_step(AuditSendStep step) { send_step_ = std::move(step); }
  std::size_t in_flight() const;

 private:
  enum class ReadOutcome : std::uint8_t { line, end };
  ReadOutcome read_line(std::string& line);
  bool flush_error_reply();
  std::optional<IncomingMessage> admit(ClientMessage message);
  void log(std::string_view text) const;

  struct Entry {
    std::shared_ptr<AuditSlot> slot;
    PermitHolder permit;
  };

  StdioFd input_;
  std::vector<char> read_buffer_;
  std::size_t read_start_ = 0;
  std::size_t read_fill_ = 0;
  std::string line_buffer_;
  bool discarding_ = false;
  bool error_reply_queued_ = false;
  bool ended_ = false;
  bool initialized_seen_ = false;

  std::mutex output_mutex_;
  std::optional<StdioFd> output_;

  mutable std::mutex table_mutex_;
  std::map<RequestId, Entry> in_flight_;
  std::shared_ptr<std::atomic<std::size_t>> permits_used_;

  TransportStop stop_;
  TransportLog log_;
  AuditSendHook audit_hook_;
  AuditSendStep send_step_;
};

}  // namespace velk::agent
