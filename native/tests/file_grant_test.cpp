#include "native/src/file_grant.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "test-support/src/temp_dir.h"

namespace velk::native {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A registry on a clock the test moves, with ids 00000000-0000-7000-8000-00000000000N.
struct Registry {
  Clock::time_point now = Clock::time_point(1000s);
  int next = 0;
  FileGrantRegistry registry{[this] { return std::optional<std::string>(fmt::format("00000000-0000-7000-8000-{:012}", ++next)); },
                             [this] { return now; }};
};

TEST(FileGrant, BuildsOnlyForTheKindAskedAndPinsTheFile) {
  const testing::TempDir tmp;
  testing::write_file(tmp.file("a.zip"), "zip");
  std::filesystem::create_directory(tmp.file("folder"));
  std::filesystem::create_symlink(tmp.file("a.zip"), tmp.file("link.zip"));

  struct Case {
    std::string name;
    bool directory;
    bool ok;
  };
  const Case cases[] = {
      {"a.zip", false, true},  {"folder", true, true},     {"a.zip", true, false}, {"folder", false, false},
      {"link.zip", false, false},  // a final link is never followed
      {"missing", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grant = build_file_grant(tmp.file(c.name), c.directory, Clock::now());
    EXPECT_EQ(grant.has_value(), c.ok);
    if (grant) {
      EXPECT_EQ(grant->canonical, std::filesystem::canonical(tmp.file(c.name)));
      EXPECT_EQ(grant->identity.size.has_value(), !c.directory);
    }
  }
  // A path through a linked folder resolves to the real place.
  std::filesystem::create_directory_symlink(tmp.path(), tmp.file("via"));
  const auto through = build_file_grant(tmp.file("via") / "a.zip", false, Clock::now());
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(through->canonical, std::filesystem::canonical(tmp.file("a.zip")));
}

TEST(FileGrant, AChangedOrReplacedFileIsNoLongerTheGrantedOne) {
  const testing::TempDir tmp;
  testing::write_file(tmp.file("a.zip"), "zip");
  const auto now = Clock::now();
  const auto grant = build_file_grant(tmp.file("a.zip"), false, now);
  ASSERT_TRUE(grant.has_value());
  EXPECT_TRUE(open_fresh_grant(*grant, now + 900s).has_value());
  EXPECT_EQ(open_fresh_grant(*grant, now + 901s), std::unexpected(FileGrantError::invalid_file_grant));

  testing::write_file(tmp.file("b.zip"), "zap");
  std::filesystem::rename(tmp.file("b.zip"), tmp.file("a.zip"));  // same path, another file
  EXPECT_EQ(open_fresh_grant(*grant, now), std::unexpected(FileGrantError::invalid_file_grant));
}

TEST(FileGrantRegistry, KeepsEightAndForgetsTheOldestAndTheExpired) {
  const testing::TempDir tmp;
  testing::write_file(tmp.file("a.zip"), "zip");
  Registry r;
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    r.now += 1s;
    auto id = r.registry.register_grant(tmp.file("a.zip"), false);
    ASSERT_TRUE(id.has_value());
    ids.push_back(*id);
  }
  EXPECT_EQ(r.registry.size(), 8u);
  EXPECT_EQ(r.registry.find(ids[0]), std::unexpected(FileGrantError::invalid_file_grant));
  ASSERT_TRUE(r.registry.find(ids[1]).has_value());

  // Held but older than 900 s: refused when opened, swept at the next registration.
  r.now += 901s;
  const auto old = r.registry.find(ids[8]);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(open_fresh_grant(*old, r.registry.now()), std::unexpected(FileGrantError::invalid_file_grant));
  ASSERT_TRUE(r.registry.register_grant(tmp.file("a.zip"), false).has_value());
  EXPECT_EQ(r.registry.size(), 1u);
}

TEST(FileGrantRegistry, IdsAreCheckedBeforeTheLookup) {
  Registry r;
  for (std::string_view id : {"", "not-a-uuid", "00000000-0000-7000-8000-0000000000011",
                              "00000000_0000-7000-8000-000000000001", "00000000-0000-7000-8000-000000000001"}) {
    EXPECT_EQ(r.registry.find(id), std::unexpected(FileGrantError::invalid_file_grant)) << id;
  }
  EXPECT_TRUE(is_uuid_text("0190A1B2-c3d4-7e5f-8a9b-0123456789ab"));
  EXPECT_EQ(file_grant_error_code(FileGrantError::invalid_file_grant), "invalid_file_grant");
}

TEST(GrantNoteMap, ANinthNoteEvictsTheOldestAndItsGrant) {
  const testing::TempDir tmp;
  testing::write_file(tmp.file("a.zip"), "zip");
  Registry r;
  GrantNoteMap<std::string> notes;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(*r.registry.register_grant(tmp.file("a.zip"), false));
    notes.note(r.registry, ids.back(), "facebook");
  }
  notes.note(r.registry, ids[3], "twitter");  // the same id keeps one note, the newer
  EXPECT_EQ(notes.find(ids[3]), "twitter");
  EXPECT_EQ(notes.size(), 8u);
  EXPECT_TRUE(r.registry.find(ids[0]).has_value()) << "replacing a note evicts nothing";

  notes.note(r.registry, "00000000-0000-7000-8000-999999999999", "facebook");
  EXPECT_EQ(notes.size(), 8u);
  EXPECT_FALSE(notes.find(ids[0]).has_value());
  EXPECT_EQ(r.registry.find(ids[0]), std::unexpected(FileGrantError::invalid_file_grant));
}

}  // namespace
}  // namespace velk::native
