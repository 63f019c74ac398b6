#include "velk-graph/src/storage/core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk::graph {
namespace {

// Run in a child, so the test process keeps its own settings.
TEST(CoreDumps, TurnedOffLeaveNeitherACoreFileNorAnAttachableProcess) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit generous {RLIM_INFINITY, RLIM_INFINITY};
    (void)::setrlimit(RLIMIT_CORE, &generous);
    (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (!disable_core_dumps()) ::_exit(1);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(2);
    struct rlimit now {};
    if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) ::_exit(3);
    // Nothing turns them on again from inside the process's own limit.
    struct rlimit raise {1 << 20, 1 << 20};
    if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &raise) == 0) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velk::graph
