#include "apps/desktop/src/source_import/import_queue.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/src/telegram_archive/telegram_export.h"
#include "identity-resolution/src/normalize/email.h"
#include "native/src/grant_access.h"
#include "native/src/utf8_text.h"
#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/src/ingest/progressive/import_followups.h"
#include "velk-graph/src/sources/source_import_job_rows.h"

namespace velk::desktop::source_import {
namespace {

constexpr std::int64_t kNanos = 1'000'000'000;

std::unexpected<std::string> refuse(std::string_view code) { return std::unexpected(std::string(code)); }

// The six sources whose owner-picked files the queue imports.
bool is_file_source(SourceKind kind) {
  switch (kind) {
    case SourceKind::telegram: case SourceKind::linkedin: case SourceKind::facebook:
    case SourceKind::twitter: case SourceKind::gmail: case SourceKind::vcard:
      return true;
    default:
      return false;
  }
}

std::vector<std::uint8_t> path_bytes(const std::filesystem::path& path) {
  const auto& text = path.native();
  return {text.begin(), text.end()};
}

std::filesystem::path path_of(const std::vector<std::uint8_t>& bytes) {
  return std::filesystem::path(std::string(bytes.begin(), bytes.end()));
}

graph::SourceImportJob row_of(const ImportJob& job) {
  graph::SourceImportJob row;
  row.id = job.id;
  row.queue_order = job.order;
  row.source = std::string(source_kind_text(job.source));
  row.format = job.format;
  row.is_directory = job.grant.directory;
  // Stored as the raw bytes of the paths, whatever their encoding.
  row.selected_path = path_bytes(job.grant.picked);
  row.canonical_path = path_bytes(job.grant.canonical);
  const auto& identity = job.grant.identity;
  row.byte_len = static_cast<std::uint64_t>(std::max<std::int64_t>(identity.size.value_or(0), 0));
  row.modified_nanos = identity.modified_ns;
  row.device = static_cast<std::int64_t>(identity.device);
  row.inode = static_cast<std::int64_t>(identity.inode);
  const std::int64_t changed = identity.changed_ns.value_or(0);
  row.changed_secs = changed / kNanos;
  row.changed_nanos = changed % kNanos;
  row.is_confirmed = job.confirmed;
  if (job.confirmed) {
    row.owner_email = job.options.owner_email;
    row.book_label = job.options.book_label;
    row.accept_quarantine = job.options.accept_quarantine;
  }
  row.created_at = job.created_at;
  return row;
}

native::FileGrant grant_of(const graph::SourceImportJob& row) {
  native::FileGrant grant;
  grant.picked = path_of(row.selected_path);
  grant.canonical = path_of(row.canonical_path);
  grant.directory = row.is_directory;
  grant.identity.device = static_cast<dev_t>(row.device);
  grant.identity.inode = static_cast<ino_t>(row.inode);
  if (!row.is_directory) {
    grant.identity.size = static_cast<std::int64_t>(row.byte_len);
    grant.identity.modified_ns = row.modified_nanos;
    grant.identity.changed_ns = row.changed_secs * kNanos + row.changed_nanos;
  }
  grant.created = std::chrono::steady_clock::now();
  return grant;
}

std::string unknown_account_key(SourceKind kind) { return fmt::format("{}:unknown", source_kind_display(kind)); }

// The actions a state allows, before the view narrows them.
bool raw_capability(const ImportJob& job, JobAction action) {
  const JobState s = job.state;
  switch (action) {
    case JobAction::pause: return s == JobState::queued || (s == JobState::running && job.pausable);
    case JobAction::resume: return s == JobState::paused || s == JobState::interrupted;
    case JobAction::cancel:
      return s != JobState::cancelling && !is_terminal(s) && s != JobState::interrupted;
    case JobAction::retry: return s == JobState::cancelled || s == JobState::failed;
    case JobAction::dismiss: return s != JobState::cancelling;
  }
  return false;
}

// A row is kept only for an unfinished job that is not about to leave.
bool keeps_row(const ImportJob& job) { return !is_terminal(job.state) && !job.dismiss_pending; }

bool keys_match(std::string_view a, std::string_view b) {
  return a == b || a.ends_with(":unknown") || b.ends_with(":unknown");
}

}  // namespace

std::string_view job_state_text(JobState state) {
  constexpr std::array<std::string_view, 10> kTexts = {"awaiting_confirmation", "queued",    "running",   "pausing",
                                                       "paused",                "cancelling", "completed", "cancelled",
                                                       "failed",                "interrupted"};
  return kTexts[static_cast<std::size_t>(state)];
}

bool is_terminal(JobState state) {
  return state == JobState::completed || state == JobState::cancelled || state == JobState::failed;
}

std::string_view job_phase_text(JobPhase phase) {
  constexpr std::array<std::string_view, 5> kTexts = {"detection", "validation", "capture", "apply", "finalize"};
  return kTexts[static_cast<std::size_t>(phase)];
}

std::optional<JobAction> job_action_from_text(std::string_view text) {
  if (text == "pause") return JobAction::pause;
  if (text == "resume") return JobAction::resume;
  if (text == "cancel") return JobAction::cancel;
  if (text == "retry") return JobAction::retry;
  if (text == "dismiss") return JobAction::dismiss;
  return std::nullopt;
}

JobRows store_job_rows(const graph::Store& store) {
  return JobRows{
      [store](const graph::SourceImportJob& row) { return graph::write_source_import_job_row(store, row); },
      [store](std::string_view id) { return graph::delete_source_import_job(store, id); },
      [store] { return graph::read_source_import_job_rows(store); },
  };
}

bool validate_file_grant(const native::FileGrant& grant) {
  const auto fresh = native::build_file_grant(grant.picked, grant.directory, grant.created);
  return fresh && fresh->canonical == grant.canonical &&
         native::file_identity_matches(fresh->identity, grant.identity, grant.directory);
}

ImportQueue::ImportQueue(JobRows rows, UnixClock now) : rows_(std::move(rows)), now_(std::move(now)) {}

ImportJob* ImportQueue::find_locked(std::string_view id) {
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const ImportJob& j) { return j.id == id; });
  return it == jobs_.end() ? nullptr : &*it;
}

void ImportQueue::bump_locked() {
  ++revision_;
  changed_.notify_all();
}

void ImportQueue::mark_dirty_locked(const std::string& id) { dirty_[id] = ++change_counter_; }

std::size_t ImportQueue::unfinished_locked() const {
  return static_cast<std::size_t>(
      std::count_if(jobs_.begin(), jobs_.end(), [](const ImportJob& j) { return !is_terminal(j.state); }));
}

void ImportQueue::remove_locked(std::string_view id, std::uint64_t expected_revision) {
  std::erase_if(jobs_, [&](const ImportJob& j) { return j.id == id; });
  dismissed_.emplace_back(std::string(id), expected_revision);
  while (dismissed_.size() > kDismissedRingSize) dismissed_.pop_front();
  mark_dirty_locked(std::string(id));
}

std::expected<std::string, std::string> ImportQueue::add_job(native::FileGrant grant, SourceKind source,
                                                             std::string format) {
  if (!is_file_source(source)) return refuse("unsupported_export");
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (unfinished_locked() >= kMaxUnfinishedJobs) return refuse("import_queue_full");
    ImportJob job;
    job.run = new_run_handle();
    job.id = job.run.id;
    job.grant = std::move(grant);
    job.order = next_order_++;
    job.source = source;
    job.format = std::move(format);
    job.created_at = now_();
    job.account_key = unknown_account_key(source);
    id = job.id;
    jobs_.push_back(std::move(job));
    mark_dirty_locked(id);
    bump_locked();
  }
  flush();
  return id;
}

QueueResult ImportQueue::apply_action(std::string_view id, std::uint64_t expected_revision, std::string_view text) {
  const auto action = job_action_from_text(text);
  if (!action) return refuse("invalid_job_action");
  {
    std::lock_guard lock(mutex_);
    if (*action == JobAction::dismiss &&
        std::find(dismissed_.begin(), dismissed_.end(), std::pair(std::string(id), expected_revision)) !=
            dismissed_.end()) {
      return {};  // a repeated dismiss
    }
    ImportJob* job = find_locked(id);
    if (job == nullptr) return refuse("import_job_not_found");
    if (*action == JobAction::resume && job->state == JobState::interrupted && expected_revision == job->revision) {
      if (job->blocked) return refuse("invalid_file_grant");
      if (!validate_file_grant(job->grant)) {
        job->blocked = true;
        job->error_code = "invalid_file_grant";
        job->revision = job->revision == UINT64_MAX ? job->revision : job->revision + 1;
        mark_dirty_locked(job->id);
        bump_locked();
        return refuse("invalid_file_grant");
      }
    }
    if (job->last_action == *action && job->last_action_revision == expected_revision) return {};  // repeated
    if (expected_revision != job->revision) return refuse("stale_revision");
    if (!raw_capability(*job, *action)) return refuse("invalid_job_action");

    const bool worker = job->active;
    job->last_action = *action;
    job->last_action_revision = expected_revision;
    job->revision = expected_revision == UINT64_MAX ? expected_revision : expected_revision + 1;
    switch (*action) {
      case JobAction::pause:
        job->state = job->state == JobState::running ? JobState::pausing : JobState::paused;
        job->pause->store(true);
        break;
      case JobAction::resume:
        if (job->state == JobState::interrupted) {
          job->run = new_run_handle();
          job->error_code.reset();
          job->phase = JobPhase::validation;
        }
        job->pause->store(false);
        job->wait_reason.reset();
        job->state = JobState::queued;
        break;
      case JobAction::cancel:
        if (job->run.cancel) job->run.cancel->store(true);
        if (worker) {
          job->state = JobState::cancelling;
        } else {
          job->state = JobState::cancelled;
          job->finished_at = now_();
        }
        break;
      case JobAction::retry:
        job->started_at.reset();
        job->finished_at.reset();
        job->error_code.reset();
        job->duplicate = false;
        job->committed_records = 0;
        job->wait_reason.reset();
        job->run = new_run_handle();
        job->state = job->confirmed ? JobState::queued : JobState::awaiting_confirmation;
        break;
      case JobAction::dismiss:
        if (worker) {
          // The row goes now; the job leaves once its worker stops.
          job->dismiss_pending = true;
          job->state = JobState::cancelling;
          if (job->run.cancel) job->run.cancel->store(true);
        } else {
          remove_locked(id, expected_revision);
        }
        break;
    }
    if (*action != JobAction::dismiss || worker) mark_dirty_locked(std::string(id));
    bump_locked();
  }
  flush();
  return {};
}

namespace {

// A book label: valid UTF-8, at most 120 characters and 256 bytes, no control character.
bool valid_book_label(std::string_view label) {
  if (label.size() > 256 || !native::is_valid_utf8(label)) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < label.size();) {
    const auto lead = static_cast<unsigned char>(label[i]);
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = lead;
    if (width == 2) code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(label[i + 1]) & 0x3Fu);
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
    i += width;
    ++characters;
  }
  return characters <= 120;
}

}  // namespace

QueueResult ImportQueue::confirm_locked(ImportJob& job, std::uint64_t expected_revision, ImportOptions options) {
  if (!job.detection_done || job.state != JobState::awaiting_confirmation) return refuse("invalid_job_action");
  if (expected_revision != job.revision) return refuse("stale_revision");
  if (job.source == SourceKind::vcard &&
      (!options.book_label || !valid_book_label(*options.book_label))) {
    return refuse("invalid_selection");
  }
  if (job.source == SourceKind::gmail) {
    job.account_key = fmt::format("{}:{}", source_kind_display(job.source), graph::blake3_hex(*options.owner_email));
  }
  job.confirmed = true;
  job.confirmed_revision = expected_revision;
  job.options = std::move(options);
  job.state = JobState::queued;
  job.finished_at.reset();
  job.revision = expected_revision == UINT64_MAX ? expected_revision : expected_revision + 1;
  mark_dirty_locked(job.id);
  bump_locked();
  return {};
}

QueueResult ImportQueue::confirm(std::string_view id, std::uint64_t expected_revision, ImportOptions options) {
  {
    std::lock_guard lock(mutex_);
    ImportJob* job = find_locked(id);
    if (job == nullptr) return refuse("import_job_not_found");
    if (job->source == SourceKind::gmail) {
      const auto normal = options.owner_email ? identity::normalize_email(*options.owner_email) : std::nullopt;
      if (!normal) return refuse("invalid_selection");
      options.owner_email = normal->text;
    }
    if (job->confirmed && job->confirmed_revision == expected_revision && job->options == options) return {};
    if (auto confirmed = confirm_locked(*job, expected_revision, std::move(options)); !confirmed) return confirmed;
  }
  flush();
  return {};
}

QueueResult ImportQueue::detect(std::string_view id) {
  native::FileGrant grant;
  SourceKind source;
  {
    std::lock_guard lock(mutex_);
    const ImportJob* job = find_locked(id);
    if (job == nullptr) return refuse("import_job_not_found");
    grant = job->grant;
    source = job->source;
  }
  // Only Telegram exports are recognised so far; their owner gives the key.
  std::optional<std::string> account;
  if (source == SourceKind::telegram) {
    const auto verified = native::reopen_file_grant(grant);
    if (!verified) return refuse(native::file_grant_error_code(verified.error()));
    const auto described = telegram_archive::check_telegram_export(
        *verified, [](std::uint64_t, std::uint64_t) { return telegram_archive::ExportStatus{}; });
    if (!described) return std::unexpected(described.error());
    auto key = telegram_archive::queued_telegram_account_key(*verified, *described);
    if (!key) return std::unexpected(key.error());
    account = std::move(*key);
  }
  {
    std::lock_guard lock(mutex_);
    ImportJob* job = find_locked(id);
    if (job == nullptr) return refuse("import_job_not_found");
    job->detection_done = true;
    job->pausable = job->source != SourceKind::vcard;
    if (account) job->account_key = fmt::format("{}:{}", source_kind_display(job->source), *account);
    if (job->state == JobState::queued) job->state = JobState::awaiting_confirmation;
    ++job->revision;
    if (job->presupplied_confirmation) {
      auto options = *std::move(job->presupplied_confirmation);
      job->presupplied_confirmation.reset();
      (void)confirm_locked(*job, job->revision, std::move(options));
    }
    mark_dirty_locked(job->id);
    bump_locked();
  }
  flush();
  return {};
}

ReplyJson ImportQueue::add_selections(const std::vector<Selection>& selections) {
  std::vector<std::string> accepted;
  ReplyJson rejected_codes = ReplyJson::array();
  ReplyJson rejected = ReplyJson::array();
  const auto refuse_selection = [&](std::string_view code, ReplyJson formats = ReplyJson::array()) {
    rejected_codes.push_back(code);
    ReplyJson entry = ReplyJson::object();
    entry["code"] = code;
    entry["candidateFormats"] = std::move(formats);
    rejected.push_back(std::move(entry));
  };
  for (const auto& selection : selections) {
    auto grant = native::build_file_grant(selection.path, selection.folder, std::chrono::steady_clock::now());
    if (!grant) {
      refuse_selection(native::file_grant_error_code(grant.error()));
      continue;
    }
    // The format sniff: a Telegram export is the one format recognised so far.
    const auto verified = native::reopen_file_grant(*grant);
    const auto described =
        verified ? telegram_archive::check_telegram_export(
                       *verified, [](std::uint64_t, std::uint64_t) { return telegram_archive::ExportStatus{}; })
                 : std::unexpected(std::string(native::file_grant_error_code(verified.error())));
    if (!described) {
      refuse_selection(described.error());
      continue;
    }
    auto id = add_job(std::move(*grant), SourceKind::telegram, "telegram_export");
    if (!id) {
      refuse_selection(id.error());
      continue;
    }
    accepted.push_back(std::move(*id));
  }
  std::lock_guard lock(mutex_);
  ReplyJson out = snapshot_locked(0, kMaxSnapshotJobs);
  ReplyJson reply = ReplyJson::object();
  reply["revision"] = out["revision"];
  if (!accepted.empty()) reply["acceptedJobIds"] = accepted;
  reply["rejectedCodes"] = std::move(rejected_codes);
  reply["rejectedSelections"] = std::move(rejected);
  reply["jobs"] = out["jobs"];
  reply["total"] = out["total"];
  reply["counts"] = out["counts"];
  return reply;
}

bool ImportQueue::begin_run(std::string_view id) {
  std::lock_guard lock(mutex_);
  ImportJob* job = find_locked(id);
  if (job == nullptr || job->state != JobState::queued || job->active) return false;
  job->active = true;
  job->state = JobState::running;
  job->started_at = now_();
  ++job->revision;
  bump_locked();
  mark_dirty_locked(job->id);
  return true;
}

void ImportQueue::finish_run(std::string_view id, std::expected<std::uint64_t, std::string> committed) {
  {
    std::lock_guard lock(mutex_);
    ImportJob* job = find_locked(id);
    if (job == nullptr) return;
    if (job->dismiss_pending) {
      // Dismissed while it ran: the result goes with the job.
      remove_locked(id, job->last_action_revision);
      bump_locked();
    } else {
      job->active = false;
      job->finished_at = now_();
      if (job->state == JobState::cancelling || (!committed && committed.error() == "cancelled")) {
        job->state = job->state == JobState::pausing ? JobState::paused : JobState::cancelled;
      } else if (committed) {
        job->state = JobState::completed;
        job->committed_records = *committed;
      } else {
        job->state = JobState::failed;
        job->error_code = committed.error();
      }
      ++job->revision;
      bump_locked();
      mark_dirty_locked(job->id);
    }
  }
  flush();
}

std::expected<std::size_t, std::string> ImportQueue::restore() {
  auto rows = rows_.read_all();
  if (!rows) return refuse(rows.error().kind == graph::StoreErrorKind::busy ? "busy" : "database_error");
  std::vector<ImportJob> restored;
  std::vector<std::string> unusable;
  for (const auto& row : *rows) {
    const auto source = source_kind_from_text(row.source);
    if (!source || !is_file_source(*source)) {
      unusable.push_back(row.id);
      continue;
    }
    ImportJob job;
    job.id = row.id;
    job.grant = grant_of(row);
    job.order = row.queue_order;
    job.source = *source;
    job.format = row.format;
    job.state = JobState::interrupted;
    job.phase = JobPhase::validation;
    job.created_at = row.created_at;
    job.pausable = *source != SourceKind::vcard;
    job.run = new_run_handle();
    job.account_key = unknown_account_key(*source);
    if (!validate_file_grant(job.grant)) {
      job.blocked = true;
      job.error_code = "invalid_file_grant";
    }
    if (row.is_confirmed) {
      job.presupplied_confirmation = ImportOptions{row.owner_email, row.book_label, row.accept_quarantine};
    }
    restored.push_back(std::move(job));
  }
  for (const auto& id : unusable) (void)rows_.remove(id);
  std::size_t added = 0;
  std::lock_guard lock(mutex_);
  for (auto& job : restored) {
    if (find_locked(job.id) != nullptr) continue;
    next_order_ = std::max(next_order_, job.order == UINT64_MAX ? job.order : job.order + 1);
    jobs_.push_back(std::move(job));
    ++added;
  }
  std::stable_sort(jobs_.begin(), jobs_.end(), [](const ImportJob& a, const ImportJob& b) { return a.order < b.order; });
  bump_locked();
  return added;
}

void ImportQueue::flush() {
  // One flush at a time, so that an older copy of a row never lands after a newer one.
  std::lock_guard flushing(flush_mutex_);
  std::vector<std::pair<std::string, std::uint64_t>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.assign(dirty_.begin(), dirty_.end());
  }
  for (const auto& [id, change] : pending) {
    std::optional<graph::SourceImportJob> row;
    {
      std::lock_guard lock(mutex_);
      if (const ImportJob* job = find_locked(id); job != nullptr && keeps_row(*job)) row = row_of(*job);
    }
    const auto status = row ? rows_.write(*row) : rows_.remove(id);
    if (!status) continue;  // stays pending: the next flush tries again
    std::lock_guard lock(mutex_);
    // A change made while this one was written is written by the next flush.
    if (const auto it = dirty_.find(id); it != dirty_.end() && it->second == change) dirty_.erase(it);
  }
}

ReplyJson ImportQueue::snapshot(std::size_t offset, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  return snapshot_locked(offset, limit);
}

ReplyJson ImportQueue::snapshot_locked(std::size_t offset, std::size_t limit) const {
  ReplyJson out = ReplyJson::object();
  out["revision"] = revision_;
  out["rejectedCodes"] = ReplyJson::array();
  out["rejectedSelections"] = ReplyJson::array();
  std::uint64_t running = 0, queued = 0, waiting = 0, failed = 0;
  const auto wait_reason = [&](std::size_t index) -> std::optional<std::string_view> {
    const ImportJob& job = jobs_[index];
    if (job.state == JobState::awaiting_confirmation) return "owner_confirmation";
    if (job.state != JobState::queued) return std::nullopt;
    if (job.wait_reason) return std::string_view(*job.wait_reason);
    for (std::size_t other = 0; other < jobs_.size(); ++other) {
      const ImportJob& o = jobs_[other];
      const bool live = o.state == JobState::queued || o.state == JobState::running || o.state == JobState::pausing ||
                        o.state == JobState::paused || o.state == JobState::cancelling;
      if (other != index && o.detection_done && live && (other < index || o.active) && o.source == job.source &&
          keys_match(o.account_key, job.account_key)) {
        return "same_account";
      }
    }
    return std::nullopt;
  };
  ReplyJson page = ReplyJson::array();
  const std::size_t end = std::min(jobs_.size(), offset + std::min(limit, kMaxSnapshotJobs));
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    const ImportJob& job = jobs_[i];
    const auto reason = wait_reason(i);
    switch (job.state) {
      case JobState::queued: (reason ? waiting : queued) += 1; break;
      case JobState::running: (reason ? waiting : running) += 1; break;
      case JobState::pausing: case JobState::cancelling: running += 1; break;
      case JobState::failed: failed += 1; break;
      case JobState::completed: case JobState::cancelled: break;
      default: waiting += 1; break;
    }
    if (i < offset || i >= end) continue;
    ReplyJson view = ReplyJson::object();
    if (job.started_at) {
      view["startedAt"] = *job.started_at;
      const std::int64_t until = job.finished_at.value_or(now_());
      view["elapsedSeconds"] = std::max<std::int64_t>(0, until - *job.started_at);
    }
    view["id"] = job.id;
    view["revision"] = job.revision;
    view["order"] = job.order;
    view["source"] = source_kind_text(job.source);
    view["format"] = job.format;
    view["adapterVersion"] = job.source == SourceKind::gmail ? 5 : job.source == SourceKind::vcard ? 2 : 1;
    view["state"] = job_state_text(job.state);
    view["phase"] = job_phase_text(job.phase);
    view["progress"] = nullptr;
    view["etaSecs"] = nullptr;
    view["waitReason"] = reason ? ReplyJson(*reason) : ReplyJson(nullptr);
    view["errorCode"] = job.error_code ? ReplyJson(*job.error_code) : ReplyJson(nullptr);
    view["committedRecords"] = job.committed_records;
    view["quarantinedRecords"] = 0;
    view["duplicate"] = job.duplicate;
    ReplyJson caps = ReplyJson::object();
    caps["confirm"] = job.state == JobState::awaiting_confirmation && job.detection_done;
    caps["pause"] = raw_capability(job, JobAction::pause) && (job.state != JobState::running || job.detection_done);
    caps["resume"] = raw_capability(job, JobAction::resume) && !job.blocked;
    caps["cancel"] = raw_capability(job, JobAction::cancel);
    caps["retry"] = raw_capability(job, JobAction::retry) && !job.blocked;
    caps["dismiss"] = raw_capability(job, JobAction::dismiss);
    view["capabilities"] = std::move(caps);
    page.push_back(std::move(view));
  }
  out["jobs"] = std::move(page);
  out["total"] = jobs_.size();
  out["counts"] = ReplyJson{{"running", running}, {"queued", queued}, {"waiting", waiting}, {"failed", failed}};
  return out;
}

std::optional<ImportJob> ImportQueue::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const ImportJob& j) { return j.id == id; });
  if (it == jobs_.end()) return std::nullopt;
  return *it;
}

AdmissionLook ImportQueue::look(std::string_view id) const {
  std::lock_guard lock(mutex_);
  AdmissionLook out;
  out.revision = revision_;
  out.stopping = stopping_;
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const ImportJob& j) { return j.id == id; });
  if (it == jobs_.end()) return out;
  out.exists = true;
  out.state = it->state;
  out.source = it->source;
  out.label = it->account_key;
  out.other_running = std::any_of(jobs_.begin(), jobs_.end(), [&](const ImportJob& j) {
    return j.id != id && j.detection_done && (j.state == JobState::running || j.state == JobState::pausing);
  });
  return out;
}

void ImportQueue::wait_for_change(std::uint64_t seen, std::optional<std::chrono::milliseconds> timeout) const {
  std::unique_lock lock(mutex_);
  const auto moved = [&] { return revision_ != seen || stopping_; };
  if (timeout) {
    changed_.wait_for(lock, *timeout, moved);
  } else {
    changed_.wait(lock, moved);
  }
}

bool ImportQueue::settle_pause(std::string_view id) {
  std::lock_guard lock(mutex_);
  ImportJob* job = find_locked(id);
  if (job == nullptr || (job->state != JobState::pausing && job->state != JobState::paused)) return false;
  if (job->state == JobState::pausing) {
    job->state = JobState::paused;
    ++job->revision;
    mark_dirty_locked(job->id);
  }
  bump_locked();
  return true;
}

void ImportQueue::mark_waiting(std::string_view id, std::string_view reason) {
  std::lock_guard lock(mutex_);
  ImportJob* job = find_locked(id);
  if (job == nullptr) return;
  bool changed = job->wait_reason != reason;
  job->wait_reason = std::string(reason);
  if (job->state == JobState::running) {
    job->state = JobState::queued;
    job->finished_at.reset();
    ++job->revision;
    changed = true;
  }
  if (changed) bump_locked();
}

bool ImportQueue::mark_running(std::string_view id) {
  std::lock_guard lock(mutex_);
  ImportJob* job = find_locked(id);
  if (job == nullptr || (job->state != JobState::queued && job->state != JobState::running)) return false;
  if (job->state != JobState::running) ++job->revision;
  job->state = JobState::running;
  job->active = true;
  if (!job->started_at) job->started_at = now_();
  job->wait_reason.reset();
  mark_dirty_locked(job->id);
  bump_locked();
  return true;
}

void ImportQueue::set_account(std::string_view id, std::string account_key) {
  std::lock_guard lock(mutex_);
  if (ImportJob* job = find_locked(id); job != nullptr && job->account_key != account_key) {
    job->account_key = std::move(account_key);
    bump_locked();
  }
}

void ImportQueue::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

std::uint64_t ImportQueue::next_order() const {
  std::lock_guard lock(mutex_);
  return next_order_;
}

std::size_t ImportQueue::pending_row_changes() const {
  std::lock_guard lock(mutex_);
  return dirty_.size();
}

}  // namespace velk::desktop::source_import
