#pragma once
// The read receipt that seals a read-log line: a keyed digest over the line
// (without its receipt) and the workspace's agent-state epoch. Only a
// process that can open the workspace holds the key, so a line whose receipt
// verifies was written by an agent server of this workspace and not edited.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/read_log/read_log_line.h"
#include "velk-graph/src/storage/blake3_helper.h"

namespace velk::graph {

class Store;

// The receipt derivation context: 24 bytes, shared by writer and importer.
inline constexpr std::string_view kReadReceiptContext = "velk read receipt v1 k32";
static_assert(kReadReceiptContext.size() == 24);

// The audit secret both processes derive from the workspace key; never
// stored, never logged.
struct AgentAuditSecret {
  Blake3Key bytes{};
  ~AgentAuditSecret();
};
AgentAuditSecret agent_audit_secret(const Store& store);

Blake3Out read_receipt_digest(const ReadLogLine& line, std::span<const std::uint8_t> key_material,
                              std::string_view epoch);
// Stores the receipt in the line's `generation` (a previous one is dropped first).
void compute_read_receipt_id(ReadLogLine& line, std::span<const std::uint8_t> key_material, std::string_view epoch);
// True when the line's `generation` is 64 hex digits (either case) equal,
// compared in constant time, to the line's receipt.
bool verify_read_receipt(const ReadLogLine& line, std::span<const std::uint8_t> key_material, std::string_view epoch);

// The contact-grant generation: names the current agent-state epoch under
// the audit secret. Released-contact lines carry it; a new epoch makes
// every older one stale.
std::string contact_grant_generation(std::span<const std::uint8_t> key_material, std::string_view epoch);

}  // namespace velk::graph
