#include "apps/desktop/src/telegram_archive/telegram_export.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "apps/desktop/src/telegram_archive/export_import.h"
#include "apps/desktop/src/telegram_archive/export_zip.h"
#include "apps/desktop/tests/support/zip_builder.h"
#include "test-support/src/telegram_export_generator.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/sources/queued_source_account.h"
#include "velk-graph/src/storage/content_digest.h"

namespace velk::desktop::telegram_archive {
namespace {

using testing::ZipEntry;

native::VerifiedGrant grant_for(const std::filesystem::path& path, bool directory) {
  const auto built = native::build_file_grant(path, directory, std::chrono::steady_clock::now());
  EXPECT_TRUE(built.has_value());
  return *native::reopen_file_grant(*built);
}

ExportResult<TelegramExportDescriptor> check(const std::filesystem::path& path, bool directory) {
  return check_telegram_export(grant_for(path, directory), [](std::uint64_t, std::uint64_t) { return ExportStatus{}; });
}

std::string small_export() { return testing::generate_telegram_export({}).json; }

TEST(TelegramExportCheck, FoldersFilesAndZipsLocateTheOneJson) {
  const testing::TempDir tmp;
  const std::string json = small_export();
  const auto root = tmp.file("export");
  std::filesystem::create_directories(root / "photos" / "2020");
  testing::write_file(root / "result.json", json);
  testing::write_file(root / "photos" / "a.jpg", "12345");
  testing::write_file(root / "photos" / "2020" / "b.jpg", "123");
  testing::write_file(root / "photos" / "._a.jpg", "litter");  // neither counted nor an error
  testing::write_file(tmp.file("lone.json"), json);
  testing::write_file(tmp.file("export.zip"),
                      testing::build_zip({{"Export/", ""}, {"Export/result.json", json}, {"Export/photo.jpg", "12345"},
                                          {"__MACOSX/Export/._result.json", "x"}}));

  const auto folder = check(root, true);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->location.kind, ExportLocationKind::folder_path);
  EXPECT_EQ(folder->location.relative_path, "result.json");
  EXPECT_EQ(folder->auxiliary_files, 2u);
  EXPECT_EQ(folder->auxiliary_bytes, 8u);
  EXPECT_EQ(folder->json_bytes, json.size());
  EXPECT_EQ(folder->digest, graph::blake3_hex(json));

  const auto lone = check(tmp.file("lone.json"), false);
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(lone->location.kind, ExportLocationKind::file);
  EXPECT_EQ(lone->auxiliary_files, 0u);
  EXPECT_EQ(lone->digest, folder->digest);

  const auto zipped = check(tmp.file("export.zip"), false);
  ASSERT_TRUE(zipped.has_value()) << zipped.error();
  EXPECT_EQ(zipped->location.kind, ExportLocationKind::zip_member);
  EXPECT_EQ(zipped->location.member_index, 1u);
  EXPECT_EQ(zipped->auxiliary_files, 1u);
  EXPECT_EQ(zipped->digest, folder->digest);
}

TEST(TelegramExportCheck, RefusesExportsThatAreNotOneClearJson) {
  const std::string json = R"({"chats":{"list":[]}})";
  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    testing::ZipOptions options;
    std::string code;
  };
  const std::string big(1024, 'z');
  const std::vector<Case> cases = {
      {"two json, any case", {{"a/result.json", json}, {"b/OTHER.JSON", json}}, {}, "unsupported_export"},
      {"no json", {{"photo.jpg", "1"}}, {}, "unsupported_export"},
      {"climbing name", {{"a/../b.json", json}}, {}, "invalid_selection"},
      {"rooted name", {{"/x.json", json}}, {}, "invalid_selection"},
      {"backslash", {{"a\\b.json", json}}, {}, "invalid_selection"},
      {"colon", {{"a:b.json", json}}, {}, "invalid_selection"},
      {"empty component", {{"a//b.json", json}}, {}, "invalid_selection"},
      {"duplicate name", {{"result.json", json}, {"result.json", json}}, {}, "invalid_selection"},
      {"a link member", {{"result.json", json}, {"l", "result.json", 0, std::nullopt, 0120777}}, {}, "invalid_selection"},
      {"zip64 entry count", {{"result.json", json}}, testing::ZipOptions::total(0xFFFF), "invalid_selection"},
      {"zip64 directory offset", {{"result.json", json}}, testing::ZipOptions::offset(0xFFFFFFFFu), "invalid_selection"},
      {"directory outside the file", {{"result.json", json}}, testing::ZipOptions::offset(0x7FFFFFF0u), "invalid_selection"},
      {"a byte after the end record", {{"result.json", json}}, testing::ZipOptions::trailing_bytes("x"), "invalid_selection"},
      {"2 MiB over 1 KiB", {{"result.json", json}, {"v.bin", big, 8, 2u << 20}}, {}, "record_limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir tmp;
    testing::write_file(tmp.file("e.zip"), testing::build_zip(c.entries, c.options));
    const auto checked = check(tmp.file("e.zip"), false);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.code);
  }
  // 1 MiB over 10 bytes may expand.
  const testing::TempDir tmp;
  testing::write_file(tmp.file("e.zip"),
                      testing::build_zip({{"result.json", json}, {"v.bin", std::string(10, 'z'), 8, 1u << 20}}));
  const auto allowed = check(tmp.file("e.zip"), false);
  ASSERT_TRUE(allowed.has_value()) << allowed.error();
  EXPECT_EQ(allowed->auxiliary_bytes, 1u << 20);

  // Folders: two JSON at any depth; a link inside.
  const auto root = tmp.file("f");
  std::filesystem::create_directories(root / "deep" / "er");
  testing::write_file(root / "result.json", json);
  testing::write_file(root / "deep" / "er" / "Copy.JSON", json);
  EXPECT_EQ(check(root, true).error(), "unsupported_export");
  std::filesystem::remove(root / "deep" / "er" / "Copy.JSON");
  std::filesystem::create_symlink(root / "result.json", root / "deep" / "link");
  EXPECT_EQ(check(root, true).error(), "invalid_selection");
}

TEST(TelegramExportCheck, TheQueuedAccountKeyComesFromTheFirstMebibyteOnly) {
  const testing::TempDir tmp;
  const auto generated = testing::generate_telegram_export({});
  ASSERT_FALSE(generated.owner_external_id.empty());
  testing::write_file(tmp.file("a.json"), generated.json);
  testing::write_file(tmp.file("a.zip"), testing::build_zip({{"r/result.json", generated.json}}));
  const auto expected = graph::queued_source_account_key("telegram", generated.owner_external_id);
  for (const auto* name : {"a.json", "a.zip"}) {
    const auto grant = grant_for(tmp.file(name), false);
    const auto described = check(tmp.file(name), false);
    ASSERT_TRUE(described.has_value());
    const auto key = queued_telegram_account_key(grant, *described);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, expected) << name;
  }
  // The same owner after more than 1 MiB of other members names no owner.
  std::string late = "{\"pad\":\"";
  late.append(std::size_t{1} << 20, 'p');
  late.append("\",");
  late.append(generated.json, 1);
  testing::write_file(tmp.file("late.json"), late);
  const auto described = check(tmp.file("late.json"), false);
  ASSERT_TRUE(described.has_value());
  const auto key = queued_telegram_account_key(grant_for(tmp.file("late.json"), false), *described);
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(key->has_value());
}

TEST(TelegramExportCheck, ProgressRefusalsEndTheDigestWithTheirCode) {
  const testing::TempDir tmp;
  std::string spaced(3 * kDigestBlockBytes + 5, ' ');
  spaced.append("{}");
  testing::write_file(tmp.file("a.json"), spaced);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::uint64_t> seen;
  const auto progress = stop_checked_progress(StopFlags{{stop}}, [&](std::uint64_t done, std::uint64_t) {
    seen.push_back(done);
    if (done >= kDigestBlockBytes) stop->store(true);
  });
  const auto checked = check_telegram_export(grant_for(tmp.file("a.json"), false), progress);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "cancelled");
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, kDigestBlockBytes}));
}

}  // namespace
}  // namespace velk::desktop::telegram_archive
