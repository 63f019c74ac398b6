#include "native/gtk/src/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"

namespace velk::native::gtk {
namespace {

struct Inbox {
  std::mutex mutex;
  std::vector<std::string> messages;
  void add(std::string m) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(m));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

TEST(SingleInstance, SecondStartHandsOverAndTheFirstReceivesIt) {
  const testing::TempDir tmp;
  const auto dir = tmp.path() / "bundle";
  Inbox inbox;
  std::unique_ptr<SingleInstance> first;
  ASSERT_EQ(SingleInstance::claim(dir, "unused", [&](std::string m) { inbox.add(std::move(m)); }, first),
            InstanceClaim::primary);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  std::unique_ptr<SingleInstance> second;
  EXPECT_EQ(SingleInstance::claim(dir, R"({"args":["velk"]})", nullptr, second), InstanceClaim::handed_over);
  EXPECT_EQ(second, nullptr);
  // The hand-over is acknowledged only after the first took it.
  EXPECT_EQ(inbox.all(), std::vector<std::string>{R"({"args":["velk"]})"});

  // A message over the cap is refused by the sender and never delivered.
  EXPECT_EQ(SingleInstance::claim(dir, std::string(kMaxHandoverBytes + 1, 'x'), nullptr, second),
            InstanceClaim::failed);
  // A start that connects and closes without a message delivers nothing either.
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto socket_path = (dir / "instance.sock").string();
    ASSERT_LT(socket_path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  // The instance serves one connection at a time, so once the next hand-over
  // is acknowledged every earlier connection has been handled.
  EXPECT_EQ(SingleInstance::claim(dir, "next", nullptr, second), InstanceClaim::handed_over);
  EXPECT_EQ(inbox.all(), (std::vector<std::string>{R"({"args":["velk"]})", "next"}));

  // Once the first is gone its socket goes too, and a new start is primary.
  first.reset();
  EXPECT_EQ(SingleInstance::claim(dir, "m", nullptr, second), InstanceClaim::primary);
}

TEST(SingleInstance, RefusesADirectoryThatIsNotPrivate) {
  const testing::TempDir tmp;
  const auto open_dir = tmp.path() / "open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  std::unique_ptr<SingleInstance> out;
  EXPECT_EQ(SingleInstance::claim(open_dir, "m", nullptr, out), InstanceClaim::unsafe_place);

  const auto link = tmp.path() / "link";
  const auto target = tmp.path() / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(SingleInstance::claim(link, "m", nullptr, out), InstanceClaim::unsafe_place);
  EXPECT_EQ(out, nullptr);
}

TEST(SingleInstance, DirectoryFollowsTheRuntimeDirectory) {
  EXPECT_EQ(single_instance_directory("/run/user/1000", "ai.example.app"), "/run/user/1000/ai.example.app");
  const auto fallback = single_instance_directory(nullptr, "ai.example.app").string();
  EXPECT_EQ(fallback, "/tmp/ai.example.app-" + std::to_string(::geteuid()));
  EXPECT_EQ(single_instance_directory("relative", "b").string(), "/tmp/b-" + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace velk::native::gtk
