#include "native/src/workspace_copy_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "test-support/src/temp_dir.h"

namespace velk::native {
namespace {

namespace fs = std::filesystem;

struct Layout {
  velk::testing::TempDir root;
  fs::path home = root.path() / "home";
  fs::path data = home / ".local/share/ai.fenmar.velk.dev";
  fs::path copies = home / "copies";
  fs::path copy = copies / "copy.db";

  Layout() {
    fs::create_directories(data);
    fs::create_directories(copies);
    for (const auto& d : {home, copies, data}) ::chmod(d.c_str(), 0700);
    write(copy, "bytes");
    write(data / "workspace.db", "live");
  }
  static void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0600);
  }
};

struct CopyCase {
  const char* name;
  std::function<std::string(Layout&)> arrange;  // returns the path given on the command line
  std::optional<WorkspaceCopyRefusal> want;     // nullopt: accepted
};

class CopyCheckTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyCheckTable, RefusesAnythingButAPrivateQuietCopy) {
  const auto& c = GetParam();
  Layout layout;
  const std::string given = c.arrange(layout);
  const fs::path dirs[] = {layout.home / ".local/share/ai.fenmar.velk", layout.data};
  const auto outcome = check_workspace_copy(given, layout.home, dirs);
  if (!c.want) {
    ASSERT_TRUE(std::holds_alternative<AcceptedWorkspaceCopy>(outcome));
    EXPECT_EQ(std::get<AcceptedWorkspaceCopy>(outcome).canonical_path, fs::canonical(given));
  } else {
    ASSERT_TRUE(std::holds_alternative<WorkspaceCopyRefusal>(outcome));
    EXPECT_EQ(std::get<WorkspaceCopyRefusal>(outcome), *c.want);
  }
}

using R = WorkspaceCopyRefusal;

INSTANTIATE_TEST_SUITE_P(
    Copies, CopyCheckTable,
    ::testing::Values(
        CopyCase{"private_copy_with_empty_wal",
                 [](Layout& l) {
                   Layout::write(l.copy.string() + "-wal", "");
                   return l.copy.string();
                 },
                 std::nullopt},
        CopyCase{"relative_path", [](Layout&) { return std::string("copies/copy.db"); }, R::not_usable},
        CopyCase{"missing", [](Layout& l) { return (l.copies / "none.db").string(); }, R::not_usable},
        CopyCase{"directory", [](Layout& l) { return l.copies.string(); }, R::not_usable},
        CopyCase{"symbolic_link",
                 [](Layout& l) {
                   fs::create_symlink(l.copy, l.copies / "link.db");
                   return (l.copies / "link.db").string();
                 },
                 R::unsafe_file},
        CopyCase{"hard_link_of_live_workspace",
                 [](Layout& l) {
                   fs::create_hard_link(l.data / "workspace.db", l.copies / "live.db");
                   return (l.copies / "live.db").string();
                 },
                 R::unsafe_file},
        CopyCase{"hard_linked_elsewhere",
                 [](Layout& l) {
                   fs::create_hard_link(l.copy, l.copies / "second.db");
                   return l.copy.string();
                 },
                 R::unsafe_file},
        CopyCase{"inside_data_directory",
                 [](Layout& l) {
                   Layout::write(l.data / "old.db", "x");
                   return (l.data / "old.db").string();
                 },
                 R::inside_data_directory},
        CopyCase{"group_readable",
                 [](Layout& l) {
                   ::chmod(l.copy.c_str(), 0640);
                   return l.copy.string();
                 },
                 R::ownership_or_permissions},
        CopyCase{"open_parent_directory",
                 [](Layout& l) {
                   ::chmod(l.copies.c_str(), 0755);
                   return l.copy.string();
                 },
                 R::ownership_or_permissions},
        CopyCase{"non_empty_wal",
                 [](Layout& l) {
                   Layout::write(l.copy.string() + "-wal", "frames");
                   return l.copy.string();
                 },
                 R::side_files_present},
        CopyCase{"shm_without_wal",
                 [](Layout& l) {
                   Layout::write(l.copy.string() + "-shm", "");
                   return l.copy.string();
                 },
                 R::side_files_present},
        CopyCase{"journal",
                 [](Layout& l) {
                   Layout::write(l.copy.string() + "-journal", "");
                   return l.copy.string();
                 },
                 R::side_files_present}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::native
