#include "apps/desktop/src/source_import/import_admission.h"

#include <thread>

#include <fmt/format.h>

#include "apps/desktop/src/run/run_handle.h"

namespace velk::desktop::source_import {
namespace {

std::unexpected<std::string> cancelled_error() { return std::unexpected(std::string("cancelled")); }

bool finished_or_stopping(JobState state) {
  return state == JobState::cancelling || is_terminal(state);
}

}  // namespace

bool ImportJobContext::cancelled() const {
  for (const auto& flag : cancels) {
    if (flag && flag->load()) return true;
  }
  return false;
}

std::expected<void, std::string> admit_import_job(ImportJobContext& c) {
  while (true) {
    if (c.cancelled()) return cancelled_error();
    const AdmissionLook look = c.queue->look(c.job_id);
    if (look.stopping || !look.exists || finished_or_stopping(look.state)) return cancelled_error();
    if (look.state == JobState::pausing || look.state == JobState::paused) {
      (void)c.queue->settle_pause(c.job_id);
      c.slot->clear_reservation(c.job_id);
      const auto seen = c.queue->look(c.job_id).revision;
      c.queue->wait_for_change(seen, std::nullopt);
      continue;
    }
    const auto wait = [&](std::string_view reason) {
      c.queue->mark_waiting(c.job_id, reason);
      c.queue->wait_for_change(c.queue->look(c.job_id).revision, kAdmissionWaitSlice);
    };
    if (look.other_running) {
      wait("workspace_busy");
      continue;
    }
    // The resource monitor allows (its least form).
    if (!c.claimed) {
      if (!c.slot->add_claim({look.label, look.source, c.job_id})) {
        wait("same_account");
        continue;
      }
      c.claimed = true;
      c.claim_label = look.label;
    }
    if (look.source == SourceKind::telegram && !c.telegram_hold) {
      auto hold = c.live_hold();
      if (!hold) {
        if (hold.error() != kBusyCode) return std::unexpected(hold.error());
        std::this_thread::sleep_for(kLiveHoldRetry);
        continue;
      }
      // A null hold: there is no live runtime to keep out.
      c.telegram_hold = *hold ? *hold : std::make_shared<int>(0);
    }
    auto permit = std::make_unique<AdmissionPermit>();
    auto lease = acquire_workspace_lease(c.gate, c.notifier, lease_kind(kLeaseFamilySourceImport,
                                                                         static_cast<std::uint8_t>(look.source)),
                                         false);
    std::optional<std::string> refusal;
    if (!lease) {
      refusal = lease.error().code;
    } else {
      permit->lease.emplace(std::move(*lease));
      auto task = c.slot->begin(c.job_id, look.source, 1, new_run_handle());
      if (!task) {
        refusal = task.error().code;
      } else {
        permit->task.emplace(std::move(*task));
        auto hold = c.live_hold();
        if (!hold) {
          refusal = hold.error();
        } else {
          permit->live_hold = *hold;
        }
      }
    }
    if (refusal) {
      permit.reset();  // gives back what was taken
      if (*refusal != kBusyCode) return std::unexpected(*refusal);
      wait("workspace_busy");
      continue;
    }
    if (c.cancelled()) return cancelled_error();
    const AdmissionLook again = c.queue->look(c.job_id);
    if (again.stopping || !again.exists || finished_or_stopping(again.state)) return cancelled_error();
    if (again.state == JobState::pausing || again.state == JobState::paused) {
      (void)c.queue->settle_pause(c.job_id);
      continue;  // the permit goes with this pass
    }
    if (!c.queue->mark_running(c.job_id)) return cancelled_error();
    c.permit = std::move(permit);
    c.slot->reserve(c.job_id, look.source);
    return {};
  }
}

std::expected<void, std::string> report_import_checkpoint(ImportJobContext& c, bool readmit) {
  c.permit.reset();
  if (c.account) {
    const AdmissionLook look = c.queue->look(c.job_id);
    const auto label = fmt::format("{}:{}", source_kind_display(look.source), *c.account);
    if (label != look.label) {
      if (c.claimed) {
        // The new label must not collide with another holder's claim; on a
        // collision the job gives its claim up.
        c.slot->drop_claims(c.job_id);
        c.claimed = c.slot->add_claim({label, look.source, c.job_id});
        c.claim_label = label;
      }
      c.queue->set_account(c.job_id, label);
    }
  }
  if (!readmit) {
    const AdmissionLook look = c.queue->look(c.job_id);
    if (!look.exists) return cancelled_error();
    const bool pausing = look.state == JobState::pausing || look.state == JobState::paused;
    if (!pausing) {
      if (c.cancelled()) return cancelled_error();
      return {};
    }
  }
  auto admitted = admit_import_job(c);
  if (!admitted) return admitted;
  c.permit.reset();
  return {};
}

void end_import_run(ImportJobContext& c) {
  c.permit.reset();
  if (c.claimed) c.slot->drop_claims(c.job_id);
  c.claimed = false;
  c.slot->clear_reservation(c.job_id);
  c.telegram_hold.reset();
}

}  // namespace velk::desktop::source_import
