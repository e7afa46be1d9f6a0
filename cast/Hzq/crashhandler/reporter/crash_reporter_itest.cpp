// The reporter's start-up in a program of its own (crash_child), as the casting app makes it.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "testing/hzq_test_support.h"

namespace {

// Runs crash_child in `mode`; with `traced` the test is its tracer. Returns the exit code, or
// -1 when it did not exit normally.
int runReporterChild(const std::string& mode, const std::string& folder, bool traced) {
  pid_t pid = fork();
  if (pid == 0) {
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(90);
    execl(HZQ_CRASH_CHILD, HZQ_CRASH_CHILD, mode.c_str(), folder.c_str(), HZQ_CRASH_SAVER,
          static_cast<char*>(nullptr));
    _exit(91);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == pid) {
    if (WIFSTOPPED(status)) {
      // The stop at exec is the tracer's; any other signal goes on to the child.
      int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
      continue;
    }
    break;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(CrashReporterStart, InstallOnceWithAValidKeyAndUserChanges) {
  hzqtest::ScratchDir dir;
  EXPECT_EQ(runReporterChild("reporter", dir.path(), false), 0);
}

TEST(CrashReporterStart, ATracedProgramRefusesToInstall) {
  hzqtest::ScratchDir dir;
  EXPECT_EQ(runReporterChild("reporter-install", dir.path(), false), 10);
  EXPECT_EQ(runReporterChild("reporter-install", dir.path(), true), 11);
}

TEST(CrashReporterStart, CleaningTheHandlersWorksOnlyBeforeTheInstall) {
  hzqtest::ScratchDir dir;
  EXPECT_EQ(runReporterChild("reporter-clean", dir.path(), false), 0);
}

TEST(CrashReporterStart, PlainInstallReadsTheInformationValuesAndReportsExceptions) {
  hzqtest::ScratchDir dir;
  EXPECT_EQ(runReporterChild("reporter-info", dir.path(), false), 0);
}

TEST(CrashReporterStart, TheCurrentExceptionIsTheReportedOneWhileItsRecordIsMade) {
  hzqtest::ScratchDir dir;
  int code = runReporterChild("reporter-current", dir.path(), false);
  // A child that crashed left a record of its own: its stack tells where.
  std::string crashes;
  HzqFilePersistHandler persist(dir.path() + "/crashchild");
  persist.loadAllDatas();
  for (const auto& r : persist.getAllCrashed(100))
    crashes += r->exceptionType.value_or("") + "\n" + r->callStack.value_or("") + "\n";
  EXPECT_EQ(code, 0) << crashes;
}
