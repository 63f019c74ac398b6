#include "apps/desktop/src/telegram_archive/telegram_export.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <set>
#include <span>

#include "apps/desktop/src/telegram_archive/export_digest.h"
#include "apps/desktop/src/telegram_archive/export_zip.h"
#include "velk-graph/src/ingest/import_sink/export_owner.h"
#include "velk-graph/src/sources/queued_source_account.h"

namespace velk::desktop::telegram_archive {
namespace {

using graph::StoreErrorKind;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

// Sizes add up saturating into a refusal: an overflow or a total above the limit.
bool add_total(std::uint64_t& total, std::uint64_t size) {
  if (size > kMaxExportTotalBytes - std::min(total, kMaxExportTotalBytes)) return false;
  total += size;
  return true;
}

ExportStatus check_zip_name(std::string_view name) {
  const auto invalid = [] { return export_error(StoreErrorKind::invalid_selection); };
  if (name.size() > kMaxEntryNameBytes) return invalid();
  if (name.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) return invalid();
  if (name.starts_with('/')) return invalid();
  std::size_t separators = 0;
  std::size_t start = 0;
  while (true) {
    const auto slash = name.find('/', start);
    const auto component = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    // A folder entry ends in "/": its empty last component is allowed.
    if ((component.empty() && !(last && start > 0)) || component == "." || component == "..") return invalid();
    if (last) break;
    if (++separators > kMaxExportLevels) return invalid();
    start = slash + 1;
  }
  return {};
}

// The kind a member records in its Unix mode: none, folder or regular file are fine.
bool readable_member(zip_t* archive, std::uint64_t index, zip_stat_t& st) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX) {
    const auto type = (attributes >> 16) & S_IFMT;
    if (type != 0 && type != S_IFDIR && type != S_IFREG) return false;
  }
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) return false;
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || zip_compression_method_supported(st.comp_method, 0) == 0) return false;
  return (st.valid & ZIP_STAT_SIZE) != 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0;
}

ExportResult<TelegramExportDescriptor> check_zip(const native::VerifiedGrant& grant, const ExportProgress& progress) {
  auto zip = open_export_zip(grant);
  if (!zip) return std::unexpected(zip.error());
  const std::uint64_t count = zip->entries();
  if (count > kMaxExportFiles) return export_error(StoreErrorKind::record_limit);
  std::set<std::string, std::less<>> names;
  std::uint64_t total = 0;
  std::optional<TelegramExportDescriptor> found;
  TelegramExportDescriptor out;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (auto step = progress(0, 0); !step) return std::unexpected(step.error());
    const char* raw = zip_get_name(zip->get(), index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return export_error(StoreErrorKind::invalid_selection);
    const std::string name(raw);
    if (auto checked = check_zip_name(name); !checked) return std::unexpected(checked.error());
    if (!names.insert(name).second) return export_error(StoreErrorKind::invalid_selection);
    zip_stat_t st;
    if (!readable_member(zip->get(), index, st)) return export_error(StoreErrorKind::invalid_selection);
    if (name.ends_with('/') || native::is_ignored_archive_entry(name)) continue;
    const std::uint64_t size = st.size;
    const std::uint64_t compressed = st.comp_size;
    const bool expands_too_far =
        size > kExpansionFreeBytes && (compressed > UINT64_MAX / kMaxExpansionRatio || size > compressed * kMaxExpansionRatio);
    if (expands_too_far || !add_total(total, size)) return export_error(StoreErrorKind::record_limit);
    if (name.size() > 4 && ends_with_ascii_nocase(name, ".json")) {
      if (found) return export_error(StoreErrorKind::unsupported_export);
      found = TelegramExportDescriptor{};
      found->location = ExportLocation{ExportLocationKind::zip_member, index, name, {}};
      found->json_bytes = size;
    } else {
      out.auxiliary_files += 1;
      out.auxiliary_bytes += size;
    }
  }
  if (!found) return export_error(StoreErrorKind::unsupported_export);
  if (found->json_bytes > kMaxExportFileBytes) return export_error(StoreErrorKind::record_limit);
  auto digest = digest_zip_member(*zip, found->location.member_index, found->json_bytes, progress);
  if (!digest) return std::unexpected(digest.error());
  out.digest = std::move(*digest);
  out.location = std::move(found->location);
  out.json_bytes = found->json_bytes;
  return out;
}

ExportResult<TelegramExportDescriptor> check_folder(const native::VerifiedGrant& grant, const ExportProgress& progress) {
  auto dir = native::open_granted_directory(grant);
  if (!dir) return export_error(dir.error());
  struct Pending {
    std::string relative;
    std::uint32_t level;
  };
  std::vector<Pending> stack{{"", 0}};
  std::uint64_t files = 0;
  std::uint64_t total = 0;
  std::optional<std::pair<std::string, std::uint64_t>> json;
  TelegramExportDescriptor out;
  while (!stack.empty()) {
    const Pending folder = std::move(stack.back());
    stack.pop_back();
    if (folder.level > kMaxExportLevels) return export_error(StoreErrorKind::record_limit);
    auto listing = native::read_relative_dir_within_grant(*dir, folder.relative);
    if (!listing) return export_error(listing.error());
    while (true) {
      auto entry = listing->next();
      if (!entry) return export_error(entry.error());
      if (!*entry) break;
      const auto& e = **entry;
      if (e.name.size() > kMaxEntryNameBytes) return export_error(StoreErrorKind::record_limit);
      const std::string relative = folder.relative.empty() ? e.name : folder.relative + "/" + e.name;
      if (native::is_ignored_archive_entry(relative)) continue;
      if (e.kind == native::GrantEntryKind::other) return export_error(StoreErrorKind::invalid_selection);
      if (e.kind == native::GrantEntryKind::directory) {
        stack.push_back({relative, folder.level + 1});
        continue;
      }
      if (++files > kMaxExportFiles || !add_total(total, e.size)) return export_error(StoreErrorKind::record_limit);
      if (ends_with_ascii_nocase(e.name, ".json")) {
        if (json) return export_error(StoreErrorKind::unsupported_export);
        json.emplace(relative, e.size);
      } else {
        out.auxiliary_files += 1;
        out.auxiliary_bytes += e.size;
      }
    }
  }
  if (!json) return export_error(StoreErrorKind::unsupported_export);
  if (json->second > kMaxExportFileBytes) return export_error(StoreErrorKind::record_limit);
  auto file = native::open_relative_within_grant(*dir, json->first);
  if (!file) return export_error(file.error());
  auto digest = digest_export_bytes(descriptor_reader(file->get()), json->second, progress);
  if (!digest) return std::unexpected(digest.error());
  out.digest = std::move(*digest);
  out.location = ExportLocation{ExportLocationKind::folder_path, 0, {}, json->first};
  out.json_bytes = json->second;
  return out;
}

ExportResult<TelegramExportDescriptor> check_file(const native::VerifiedGrant& grant, const ExportProgress& progress) {
  auto file = open_export_file(grant);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t size = file->size;
  auto head = read_prefix(descriptor_reader(file->fd.get()), 4);
  if (!head) return std::unexpected(head.error());
  if (*head == std::string_view("PK\x03\x04", 4)) return check_zip(grant, progress);
  // The JSON itself: read again from its first byte.
  auto again = native::open_granted_file(grant);
  if (!again) return export_error(again.error());
  auto digest = digest_export_bytes(descriptor_reader(again->get()), size, progress);
  if (!digest) return std::unexpected(digest.error());
  TelegramExportDescriptor out;
  out.digest = std::move(*digest);
  out.json_bytes = size;
  return out;
}

}  // namespace

std::unexpected<std::string> export_error(graph::StoreErrorKind kind) {
  return std::unexpected(std::string(graph::code_text(kind)));
}

std::unexpected<std::string> export_error(const native::GrantError& error) {
  return std::unexpected(std::string(error.code()));
}

bool same_export(const TelegramExportDescriptor& a, const TelegramExportDescriptor& b) {
  return a.json_bytes == b.json_bytes && a.auxiliary_bytes == b.auxiliary_bytes &&
         a.location.kind == b.location.kind && a.location.relative_path == b.location.relative_path &&
         a.location.member_index == b.location.member_index && a.digest == b.digest &&
         a.auxiliary_files == b.auxiliary_files;
}

bool StopFlags::any() const {
  for (const auto& flag : flags) {
    if (flag && flag->load()) return true;
  }
  return false;
}

ExportProgress stop_checked_progress(StopFlags stops, std::function<void(std::uint64_t, std::uint64_t)> report) {
  return [stops = std::move(stops), report = std::move(report)](std::uint64_t done, std::uint64_t total) -> ExportStatus {
    if (stops.any()) return export_error(StoreErrorKind::cancelled);
    if (report) report(done, total);
    return {};
  };
}

ExportResult<TelegramExportDescriptor> check_telegram_export(const native::VerifiedGrant& grant,
                                                             const ExportProgress& progress) {
  if (auto step = progress(0, 0); !step) return std::unexpected(step.error());
  struct stat st{};
  if (::lstat(grant.canonical.c_str(), &st) != 0) return export_error(StoreErrorKind::io_error);
  if (S_ISDIR(st.st_mode)) return check_folder(grant, progress);
  if (S_ISREG(st.st_mode)) return check_file(grant, progress);
  return export_error(StoreErrorKind::invalid_selection);
}

ExportResult<native::UniqueFd> open_export_json(const native::VerifiedGrant& grant,
                                                const TelegramExportDescriptor& descriptor) {
  const auto open_failed = [](const native::GrantError& error) {
    return error.refused() ? export_error(error) : export_error(StoreErrorKind::io_error);
  };
  switch (descriptor.location.kind) {
    case ExportLocationKind::file: {
      auto fd = native::open_granted_file(grant);
      if (!fd) return open_failed(fd.error());
      return std::move(*fd);
    }
    case ExportLocationKind::folder_path: {
      auto dir = native::open_granted_directory(grant);
      if (!dir) return open_failed(dir.error());
      auto fd = native::open_relative_within_grant(*dir, descriptor.location.relative_path);
      if (!fd) return open_failed(fd.error());
      return std::move(*fd);
    }
    case ExportLocationKind::zip_member:
      break;
  }
  return export_error(StoreErrorKind::invalid_selection);
}

ExportResult<std::optional<std::string>> queued_telegram_account_key(const native::VerifiedGrant& grant,
                                                                     const TelegramExportDescriptor& descriptor) {
  ExportResult<std::string> prefix;
  if (descriptor.location.kind == ExportLocationKind::zip_member) {
    auto zip = open_export_zip(grant);
    if (!zip) return std::unexpected(zip.error());
    prefix = read_zip_member_prefix(*zip, descriptor.location.member_index, kAccountKeyProbeBytes);
  } else {
    auto fd = open_export_json(grant, descriptor);
    if (!fd) return std::unexpected(fd.error());
    prefix = read_prefix(descriptor_reader(fd->get()), kAccountKeyProbeBytes);
  }
  if (!prefix) return std::unexpected(prefix.error());
  // Only the owner object, as the export reader's owner rule reads it.
  const auto owner = graph::import_sink::detect_export_owner(
      std::span(reinterpret_cast<const std::uint8_t*>(prefix->data()), prefix->size()));
  if (!owner) return std::optional<std::string>();
  return std::optional<std::string>(graph::queued_source_account_key("telegram", owner->external_id));
}

bool has_mbox_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.size() - dot == 5 && ends_with_ascii_nocase(name, ".mbox");
}

}  // namespace velk::desktop::telegram_archive
