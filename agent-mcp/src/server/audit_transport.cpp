#include "agent-mcp/src/server/audit_transport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::agent {
namespace {

// Every method name the protocol defines, requests and notifications: a
// notification-shaped line naming another method is not the protocol's.
bool is_protocol_notification(std::string_view method) {
  return method.starts_with("notifications/");
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::shared_ptr<AuditSlot> new_audit_slot() { return std::make_shared<AuditSlot>(); }

AuditTransport::AuditTransport(StdioFd input, StdioFd output, TransportLog log)
    : input_(std::move(input)),
      read_buffer_(kReadBufferBytes),
      output_(std::move(output)),
      permits_used_(std::make_shared<std::atomic<std::size_t>>(0)),
      log_(std::move(log)) {}

AuditTransport::~AuditTransport() { close(); }

void AuditTransport::log(std::string_view text) const {
  if (log_) log_(text);
}

std::size_t AuditTransport::in_flight() const {
  std::lock_guard lock(table_mutex_);
  return in_flight_.size();
}

AuditTransport::ReadOutcome AuditTransport::read_line(std::string& line) {
  for (;;) {
    if (read_start_ == read_fill_) {
      read_start_ = read_fill_ = 0;
      const ssize_t n = ::read(input_.fd(), read_buffer_.data(), read_buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          pollfd p{input_.fd(), POLLIN, 0};
          (void)::poll(&p, 1, -1);
          continue;
        }
        log(std::string("Error reading from stream: ") + std::strerror(errno));
        return ReadOutcome::end;
      }
      if (n == 0) return ReadOutcome::end;
      read_fill_ = static_cast<std::size_t>(n);
    }
    const char* begin = read_buffer_.data() + read_start_;
    const std::size_t unread = read_fill_ - read_start_;
    const void* lf = std::memchr(begin, '\n', unread);
    const std::size_t chunk = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1 : unread;
    read_start_ += chunk;
    if (discarding_) {
      if (lf) discarding_ = false;
      continue;
    }
    if (line_buffer_.size() + chunk > kMaxLineBytes) {
      line_buffer_.clear();
      line_buffer_.shrink_to_fit();
      if (!lf) discarding_ = true;
      log("Incoming message exceeded the maximum line length, discarding it");
      continue;
    }
    line_buffer_.append(begin, chunk);
    if (!lf) continue;
    line_buffer_.pop_back();
    line.swap(line_buffer_);
    line_buffer_.clear();
    return ReadOutcome::line;
  }
}

bool AuditTransport::flush_error_reply() {
  if (!error_reply_queued_) return true;
  const nlohmann::json reply = {
      {"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32600}, {"message", "Invalid request"}}}};
  error_reply_queued_ = false;
  return write_frame(reply);
}

std::optional<IncomingMessage> AuditTransport::receive() {
  while (!ended_) {
    (void)flush_error_reply();
    std::string line;
    if (read_line(line) == ReadOutcome::end) break;
    DecodedLine decoded = decode_line(line);
    switch (decoded.verdict) {
      case LineVerdict::skip:
        continue;
      case LineVerdict::unparsable:
        log("Ignoring unparsable incoming message");
        continue;
      case LineVerdict::invalid_request:
        log("Protocol error on incoming message");
        error_reply_queued_ = true;
        continue;
      case LineVerdict::message:
        break;
    }
    ClientMessage& msg = decoded.message;
    switch (msg.kind) {
      case ClientMessage::Kind::request:
        return admit(std::move(msg));
      case ClientMessage::Kind::response:
        return IncomingMessage{std::move(msg), nullptr, nullptr};
      case ClientMessage::Kind::notification:
        break;
    }
    if (msg.method == "notifications/cancelled") {
      const auto& params = msg.params;
      if (!params.is_object() || !params.contains("requestId")) continue;
      auto id = request_id_from_json(params["requestId"]);
      if (!id) continue;
      std::unique_lock lock(table_mutex_);
      const auto it = in_flight_.find(*id);
      if (it == in_flight_.end()) continue;
      PermitHolder permit = std::move(it->second.permit);
      in_flight_.erase(it);
      lock.unlock();
      msg.id = std::move(id);
      return IncomingMessage{std::move(msg), nullptr, std::move(permit)};
    }
    if (msg.method == "notifications/initialized") {
      if (initialized_seen_) continue;
      initialized_seen_ = true;
      return IncomingMessage{std::move(msg), nullptr, nullptr};
    }
    if (!is_protocol_notification(msg.method)) log("Ignoring a notification the protocol does not define");
  }
  ended_ = true;
  return std::nullopt;
}

std::optional<IncomingMessage> AuditTransport::admit(ClientMessage message) {
  const auto used = permits_used_->fetch_add(1);
  if (used >= kAdmissionPermits) {
    permits_used_->fetch_sub(1);
    stop_.raise();
    ended_ = true;
    return std::nullopt;
  }
  auto counter = permits_used_;
  PermitHolder permit(static_cast<void*>(counter.get()), [counter](void*) { counter->fetch_sub(1); });
  std::lock_guard lock(table_mutex_);
  if (in_flight_.contains(*message.id)) {
    stop_.raise();
    ended_ = true;
    return std::nullopt;
  }
  auto slot = new_audit_slot();
  in_flight_.emplace(*message.id, Entry{slot, permit});
  IncomingMessage incoming{std::move(message), nullptr, permit};
  if (incoming.message.method == "tools/call") incoming.slot = std::move(slot);
  return incoming;
}

bool AuditTransport::send_answer(const RequestId& id, nlohmann::json answer) {
  Entry entry;
  {
    std::lock_guard lock(table_mutex_);
    const auto it = in_flight_.find(id);
    if (it == in_flight_.end()) return false;
    entry = std::move(it->second);
    in_flight_.erase(it);
  }
  // The nonce names the audit record of this answer; it never leaves the
  // process, whether or not it matches.
  std::optional<nlohmann::json> nonce;
  if (auto result = answer.find("result"); result != answer.end() && result->is_object()) {
    if (auto meta = result->find("_meta"); meta != result->end() && meta->is_object()) {
      if (auto member = meta->find(kAuditNonceKey); member != meta->end()) {
        nonce = std::move(*member);
        meta->erase(member);
      }
    }
  }
  if (nonce && entry.slot) {
    std::optional<AuditRecord> record;
    {
      std::lock_guard slot_lock(entry.slot->mutex);
      record.swap(entry.slot->record);
    }
    if (record && nonce->is_string() && nonce->get_ref<const std::string&>() == record->nonce) {
      if (audit_hook_) audit_hook_(id, *record);
      if (send_step_) {
        // A stopped channel writes nothing, not even a refusal.
        if (stop_.is_stopped()) return false;
        auto commit = send_step_(answer, std::move(*record));
        const bool written = write_frame(answer);
        if (written && commit) commit();
        return written;
      }
    }
  }
  return write_frame(answer);
}

bool AuditTransport::write_frame(const nlohmann::json& message) {
  std::string frame;
  try {
    frame = message.dump();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  frame.push_back('\n');
  if (stop_.is_stopped()) return false;
  std::lock_guard lock(output_mutex_);
  const auto deadline = std::chrono::steady_clock::now() + kFrameWriteDeadline;
  if (!output_ || !output_->valid()) {
    stop_.raise();
    return false;
  }
  std::size_t written = 0;
  while (written < frame.size()) {
    const ssize_t n = ::write(output_->fd(), frame.data() + written, frame.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int wait = remaining_ms(deadline);
      pollfd p{output_->fd(), POLLOUT, 0};
      if (wait > 0 && ::poll(&p, 1, wait) >= 0) continue;
      log("frame write timed out");
    } else if (n == 0) {
      log("failed to write frame to transport");
    } else {
      log(std::string("frame write failed: ") + std::strerror(errno));
    }
    output_.reset();
    stop_.raise();
    return false;
  }
  return true;
}

void AuditTransport::close() {
  stop_.raise();
  {
    std::lock_guard lock(table_mutex_);
    in_flight_.clear();
  }
  if (std::unique_lock lock(output_mutex_, std::try_to_lock); lock.owns_lock()) output_.reset();
}

}  // namespace velk::agent
