#include "peers/harness/temp_dir.h"
#include "peers/harness/unprivileged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace {

using peers::Unprivileged;
using peers::UnprivilegedRun;

constexpr Unprivileged kWays[] = {Unprivileged::kAsNobody, Unprivileged::kInUserNamespace};

// Root's writes into a read-only folder of its own succeed; in the child,
// whichever way it gave up root's rights, they are refused.
TEST(UnprivilegedTest, EachWayTakesAwayRootsPassOverPermissions) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the tests run as an ordinary user: there are no rights to give up";
  peers::TempDir tmp("unprivileged-test");
  const std::string locked = tmp.file("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
  const std::string probe = locked + "/probe";
  const int own = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(own, 0) << "root itself is refused: the check below would prove nothing";
  ::close(own);
  ASSERT_EQ(::unlink(probe.c_str()), 0);

  std::string skipped;
  bool any = false;
  for (const Unprivileged way : kWays) {
    const UnprivilegedRun run = peers::runUnprivileged(
        [&] {
          if (::geteuid() == 0)
            return 1;
          const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
          if (fd >= 0)
            return 2;
          return errno == EACCES ? 0 : 3;
        },
        way);
    SCOPED_TRACE(run.way);
    if (!run.ran) {
      skipped += run.way + ": " + run.why + "; ";
      continue;
    }
    any = true;
    EXPECT_EQ(run.exitCode, 0) << "1: still root, 2: the write went through, 3: another error";
    EXPECT_NE(::access(probe.c_str(), F_OK), 0) << "the child's write left a file";
  }
  if (!any)
    GTEST_SKIP() << skipped;
  if (!skipped.empty())
    std::printf("not run %s\n", skipped.c_str());
}

// The body's return value, also one equal to the child's own "could not drop"
// code, and its death by a signal come back as the run's exit code.
TEST(UnprivilegedTest, TheBodysEndComesBack) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the tests run as an ordinary user: there are no rights to give up";
  struct Case {
    const char* name;
    int (*body)();
    int exitCode;
  } cases[] = {
      {"success", [] { return 0; }, 0},
      {"a failure", [] { return 7; }, 7},
      {"the code that also means \"not dropped\"", [] { return 125; }, 125},
      {"killed", [] { return ::raise(SIGKILL); }, 128 + SIGKILL},
  };
  bool any = false;
  for (const Unprivileged way : kWays) {
    for (const Case& c : cases) {
      const UnprivilegedRun run = peers::runUnprivileged(c.body, way);
      SCOPED_TRACE(run.way + ", " + c.name);
      if (!run.ran)
        break;
      any = true;
      EXPECT_EQ(run.exitCode, c.exitCode);
      EXPECT_TRUE(run.why.empty()) << run.why;
    }
  }
  if (!any)
    GTEST_SKIP() << "neither way is allowed on this machine";
}

// Run each way, the result names the first failing run, or every way when
// all of them passed.
TEST(UnprivilegedTest, EachWayReportsTheFirstFailingRun) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the tests run as an ordinary user: there are no rights to give up";
  const UnprivilegedRun probe = peers::runUnprivilegedEachWay([] { return 0; });
  if (probe.way != "as \"nobody\" and in a user namespace")
    GTEST_SKIP() << "both ways are needed here; " << probe.why;
  EXPECT_TRUE(probe.ran);
  EXPECT_EQ(probe.exitCode, 0);
  EXPECT_TRUE(probe.why.empty()) << probe.why;
  struct Case {
    const char* name;
    int (*body)();
    int exitCode;
    const char* way;
  } cases[] = {
      // Inside the namespace the user is 1000; "nobody" is not.
      {"only in the namespace", [] { return ::getuid() == 1000 ? 9 : 0; }, 9,
       "in a user namespace"},
      {"only as nobody", [] { return ::getuid() == 1000 ? 0 : 4; }, 4, "as \"nobody\""},
      {"both, differently", [] { return ::getuid() == 1000 ? 5 : 6; }, 6, "as \"nobody\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UnprivilegedRun run = peers::runUnprivilegedEachWay(c.body);
    EXPECT_TRUE(run.ran);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.way, c.way);
  }
}

}  // namespace
