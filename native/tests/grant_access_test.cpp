#include "native/src/grant_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "test-support/src/temp_dir.h"

namespace velk::native {
namespace {

using Clock = std::chrono::steady_clock;

VerifiedGrant grant_for(const std::filesystem::path& path, bool directory) {
  const auto built = build_file_grant(path, directory, Clock::now());
  EXPECT_TRUE(built.has_value());
  const auto verified = reopen_file_grant(*built);
  EXPECT_TRUE(verified.has_value());
  return *verified;
}

void set_times(const std::filesystem::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(GrantAccess, AFileGrantOpensOnlyTheVeryFileThatWasGranted) {
  struct Case {
    const char* what;
    std::function<void(const testing::TempDir&)> change;
    bool opens;
  };
  const Case cases[] = {
      {"unchanged", [](const testing::TempDir&) {}, true},
      {"rewritten in place, same size",
       [](const testing::TempDir& t) {
         {
           std::FILE* f = std::fopen(t.file("a.json").c_str(), "r+");
           std::fputs("X", f);
           std::fclose(f);
         }
         set_times(t.file("a.json"), 2'000'000'000);
       },
       false},
      {"rewritten in place, new size", [](const testing::TempDir& t) { testing::write_file(t.file("a.json"), "{}{}"); },
       false},
      {"replaced by rename",
       [](const testing::TempDir& t) {
         testing::write_file(t.file("b.json"), "{}");
         std::filesystem::rename(t.file("b.json"), t.file("a.json"));
       },
       false},
      {"now a link to the granted file",
       [](const testing::TempDir& t) {
         std::filesystem::rename(t.file("a.json"), t.file("real.json"));
         std::filesystem::create_symlink(t.file("real.json"), t.file("a.json"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir tmp;
    testing::write_file(tmp.file("a.json"), "{}");
    set_times(tmp.file("a.json"), 1'000'000'000);
    const auto grant = grant_for(tmp.file("a.json"), false);
    c.change(tmp);
    const auto opened = open_granted_file(grant);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (!opened && !c.opens) {
      EXPECT_TRUE(opened.error().refused() || opened.error().error_number == ELOOP);
    }
  }
  // The kinds never cross.
  const testing::TempDir tmp;
  testing::write_file(tmp.file("a.json"), "{}");
  EXPECT_EQ(open_granted_directory(grant_for(tmp.file("a.json"), false)).error(), kGrantRefused);
  EXPECT_EQ(open_granted_file(grant_for(tmp.path(), true)).error(), kGrantRefused);
}

TEST(GrantAccess, AFolderGrantWalksPlainNamesOnlyAndAcceptsNewContent) {
  const testing::TempDir tmp;
  const auto root = tmp.file("export");
  std::filesystem::create_directories(root / "sub" / "deep");
  testing::write_file(root / "x", "x");
  testing::write_file(root / "sub" / "deep" / "y", "y");
  std::filesystem::create_directory_symlink(root / "sub", root / "linked");
  const auto grant = grant_for(root, true);

  testing::write_file(root / "added", "new");  // the folder is still the same object
  auto dir = open_granted_directory(grant);
  ASSERT_TRUE(dir.has_value());

  struct Case {
    std::filesystem::path path;
    bool opens;
  };
  const Case cases[] = {
      {root / "x", true},
      {root / "added", true},
      {root / "sub" / "deep" / "y", true},
      {root / "sub" / ".." / "x", false},  // would end inside, but climbs
      {root / "linked" / "deep" / "y", false},
      {root / "sub", false},            // a folder where a file is needed
      {root, false},                    // the folder itself
      {tmp.file("export2") / "x", false},
      {"relative/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened = open_file_within_grant(*dir, c.path);
    EXPECT_EQ(opened.has_value(), c.opens);
  }
  for (std::string_view relative : {"", "/x", "sub/../x", "sub//deep/y", "./x"}) {
    EXPECT_FALSE(open_relative_within_grant(*dir, relative).has_value()) << relative;
  }
  EXPECT_TRUE(open_relative_within_grant(*dir, "sub/deep/y").has_value());

  // Replacing the folder by rename ends the grant.
  std::filesystem::rename(root, tmp.file("old"));
  std::filesystem::create_directory(root);
  EXPECT_EQ(open_granted_directory(grant).error(), kGrantRefused);
}

TEST(GrantAccess, ListingsReportLinksAndSpecialFilesAsOtherWithoutFollowingThem) {
  const testing::TempDir tmp;
  const auto root = tmp.file("export");
  std::filesystem::create_directories(root / "photos");
  testing::write_file(root / "result.json", "{}");
  std::filesystem::create_symlink(root / "result.json", root / "link.json");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  const auto grant = grant_for(root, true);
  auto dir = open_granted_directory(grant);
  ASSERT_TRUE(dir.has_value());

  auto listing = read_dir_within_grant(*dir, root);
  ASSERT_TRUE(listing.has_value());
  std::set<std::pair<std::string, GrantEntryKind>> seen;
  while (true) {
    auto entry = listing->next();
    ASSERT_TRUE(entry.has_value());
    if (!*entry) break;
    seen.emplace((*entry)->name, (*entry)->kind);
    EXPECT_EQ((*entry)->path, root / (*entry)->name);
    if ((*entry)->name == "result.json") {
      EXPECT_EQ((*entry)->size, 2u);
    }
  }
  const std::set<std::pair<std::string, GrantEntryKind>> expected = {{"photos", GrantEntryKind::directory},
                                                                     {"result.json", GrantEntryKind::file},
                                                                     {"link.json", GrantEntryKind::other},
                                                                     {"pipe", GrantEntryKind::other}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(read_relative_dir_within_grant(*dir, "photos").has_value());
  EXPECT_FALSE(read_relative_dir_within_grant(*dir, "result.json").has_value());
}

TEST(GrantAccess, ModificationTimesBefore1970AreNoneAndCompareEqual) {
  const testing::TempDir tmp;
  testing::write_file(tmp.file("old.json"), "{}");
  set_times(tmp.file("old.json"), -86'400);
  struct stat st{};
  ASSERT_EQ(::stat(tmp.file("old.json").c_str(), &st), 0);
  const auto a = identity_of_stat(st, false);
  EXPECT_FALSE(a.modified_ns.has_value());
  EXPECT_TRUE(file_identity_matches(a, identity_of_stat(st, false), false));
  EXPECT_TRUE(open_granted_file(grant_for(tmp.file("old.json"), false)).has_value());
  // The stamp keeps the earlier time as a value.
  EXPECT_EQ(file_stamp(st).modified_seconds, -86'400);
  EXPECT_FALSE(file_stamps_differ(file_stamp(st), file_stamp(st)));
  auto later = st;
  later.st_mtim.tv_sec += 1;
  EXPECT_TRUE(file_stamps_differ(file_stamp(st), file_stamp(later)));
}

TEST(GrantAccess, IgnoredArchiveEntries) {
  struct Case {
    std::string_view path;
    bool ignored;
  };
  const Case cases[] = {{"__MACOSX/a.json", true}, {"a/.DS_Store", true},  {"a/._result.json", true},
                        {"._", true},              {"result.json", false}, {"a/_b", false},
                        {".", false},              {"a/.hidden", false},   {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_ignored_archive_entry(c.path), c.ignored) << c.path;
}

}  // namespace
}  // namespace velk::native
