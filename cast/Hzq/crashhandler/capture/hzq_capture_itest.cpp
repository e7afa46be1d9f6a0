// Child processes that install the capture layer and crash; the records they leave are read
// back through the file persistence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "testing/hzq_test_support.h"

extern char** environ;

namespace {

struct ChildRun {
  int status = 0;
  bool ended = true;  // false: killed at its time limit
  std::string err;    // the child's console
};

// A child that has not ended by `limitMs` is killed: a handler that waits for a lock can not
// hold the test up.
ChildRun runCrashChild(const std::string& mode,
                       const std::string& folder,
                       const std::string& marker = "",
                       int limitMs = 120000) {
  std::string errPath = folder + "/child-" + mode + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> args = {HZQ_CRASH_CHILD, mode, folder, HZQ_CRASH_SAVER};
  if (!marker.empty())
    args.push_back(marker);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ChildRun run;
  if (posix_spawn(&pid, HZQ_CRASH_CHILD, &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ADD_FAILURE() << "crash_child did not start";
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  for (int waited = 0;; waited += 20) {
    pid_t got = waitpid(pid, &run.status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR))
      break;
    if (waited >= limitMs) {
      run.ended = false;
      kill(pid, SIGKILL);
      waitpid(pid, &run.status, 0);
      break;
    }
    usleep(20000);
  }
  std::ifstream in(errPath);
  std::stringstream s;
  s << in.rdbuf();
  run.err = s.str();
  return run;
}

std::vector<std::shared_ptr<HzqExpObj>> childRecords(const std::string& folder) {
  HzqFilePersistHandler persist(folder + "/crashchild");
  persist.loadAllDatas();
  return persist.getAllCrashed(100);
}

std::string crashLogOf(const HzqExpObj& r) {
  for (const auto& a : r.attachmentList)
    if (a && a->fileName == "crash.log" && a->data)
      return std::string(a->data->begin(), a->data->end());
  return "";
}

std::string readelfBuildId(const std::string& path) {
  std::string cmd = "readelf -n '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return "";
  char line[512];
  std::string id;
  while (fgets(line, sizeof(line), p)) {
    std::string l = line;
    auto at = l.find("Build ID: ");
    if (at != std::string::npos)
      id = l.substr(at + 10, l.find_last_not_of(" \n") - at - 9);
  }
  pclose(p);
  return id;
}

void expectSignal(const ChildRun& run, int sig) {
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.err;
  EXPECT_EQ(WTERMSIG(run.status), sig) << run.err;
}

struct SignalCase {
  const char* mode;
  int sig;
  const char* type;
  const char* error;
  const char* function;  // a frame of the crashed thread
};

class CrashChildSignalTest : public testing::TestWithParam<SignalCase> {};

}  // namespace

TEST_P(CrashChildSignalTest, EndsByItsSignalAndLeavesTheRecord) {
  const SignalCase& c = GetParam();
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild(c.mode, dir.path());
  expectSignal(run, c.sig);
  auto records = childRecords(dir.path());
  ASSERT_EQ(records.size(), 1u) << run.err;
  const HzqExpObj& r = *records[0];
  EXPECT_EQ(r.exceptionType.value_or(""), c.type);
  EXPECT_EQ(r.causedBy.value_or(""), c.error);
  EXPECT_EQ(r.crashType.value_or(""), "100");
  // "%#018llx": a zero address has no 0x.
  EXPECT_TRUE(std::regex_match(r.excepitonAddress.value_or(""), std::regex("0x[0-9a-f]{16}|0{18}")))
      << r.excepitonAddress.value_or("");
  EXPECT_NE(r.callStack.value_or("").find(c.function), std::string::npos)
      << r.callStack.value_or("");
  ASSERT_TRUE(r.valueMap.count("A35"));
  EXPECT_NE(r.valueMap.at("A35").find("crashed with X86_64 Thread State:"), std::string::npos);
  EXPECT_NE(r.valueMap.at("A35").find("rflags"), std::string::npos);
  std::string log = crashLogOf(r);
  EXPECT_NE(log.find("Handler: Signal Handler"), std::string::npos);
  EXPECT_NE(log.find("Exception Type: " + std::string(c.type)), std::string::npos);
  EXPECT_NE(log.find(" Crashed: \n"), std::string::npos);
  EXPECT_EQ(r.userMap.count("child"), 1u);
  ASSERT_TRUE(r.sessionInfo);
  EXPECT_EQ(r.sessionInfo->events.front(), "child started");
  EXPECT_NE(r.sessionInfo->events.back().find("handle signal: " + std::to_string(c.sig)),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    CrashChildSignalTest,
    testing::Values(
        SignalCase{"segv", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", "hzq_child_crash_segv"},
        SignalCase{"bus", SIGBUS, "SIGBUS", "BUS_ADRERR", "hzq_child_crash_bus"},
        SignalCase{"abort", SIGABRT, "SIGABRT", "-6", "hzq_child_crash_abort"},
        SignalCase{"fpe", SIGFPE, "SIGFPE", "FPE_INTDIV", "hzq_child_crash_fpe"},
        SignalCase{"exception", SIGABRT, "std::runtime_error(SIGABRT)", "child reason",
                   "hzq_child_throw"},
        // The reporter's own triggers.
        SignalCase{"test_signal", SIGSEGV, "SIGSEGV", "-6", "CrashReporter::testSignalError"},
        SignalCase{"test_exception", SIGABRT, "std::out_of_range(SIGABRT)",
                   "vector::_M_range_check: __n (which is 2) >= this->size() (which "
                   "is 1)",
                   "CrashReporter::testThrowNSException"},
        SignalCase{"overflow", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", "hzq_child_recurse"},
        // A started thread's stack ends at a guard page, not unmapped memory.
        SignalCase{"thread_overflow", SIGSEGV, "SIGSEGV", "SEGV_ACCERR", "hzq_child_recurse"}),
    [](const testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.mode); });

TEST(CrashChildTest, ModulesCarryTheBuildIdsReadelfShows) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("segv", dir.path());
  expectSignal(run, SIGSEGV);
  auto records = childRecords(dir.path());
  ASSERT_EQ(records.size(), 1u);
  std::string log = crashLogOf(*records[0]);
  std::regex line(R"(0x[0-9a-f]+ - +0x[0-9a-f]+ [+ ](\S+) x86_64 <([0-9a-f]+)> (\S+))");
  int checked = 0;
  std::set<std::string> names;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    EXPECT_EQ((*it)[2].str(), readelfBuildId((*it)[3].str())) << (*it)[3].str();
    names.insert((*it)[1].str());
    ++checked;
  }
  EXPECT_GE(checked, 2) << log;
  EXPECT_TRUE(names.count("crash_child")) << log;
  bool libc = false;
  for (const auto& a : records[0]->appInfoList)
    libc = libc || a->processName.value_or("").rfind("libc.so", 0) == 0;
  EXPECT_TRUE(libc);
}

TEST(CrashChildTest, CrashInASecondThreadMarksThatThreadAndListsEveryThread) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("thread", dir.path());
  expectSignal(run, SIGSEGV);
  auto records = childRecords(dir.path());
  ASSERT_EQ(records.size(), 1u);
  std::string log = crashLogOf(*records[0]);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Crashed Thread: (\d+))"))) << log;
  std::string index = m[1].str();
  EXPECT_EQ(records[0]->threadName.value_or(""), index);
  EXPECT_NE(log.find("Thread " + index + " Name: crasher\nThread " + index + " Crashed: \n"),
            std::string::npos)
      << log;
  int threads = 0;
  std::regex header(R"(\nThread \d+( Crashed)?: )");
  for (std::sregex_iterator it(log.begin(), log.end(), header), end; it != end; ++it)
    ++threads;
  EXPECT_EQ(threads, 5) << log;  // main, three idle ones, the crashed one
  // The idle threads handed over their stacks: each waits in its own function, the first lambda
  // in crashInThread (GCC names it "{lambda()#1}", clang "$_0"), whose own frame each lists (an
  // optimised build folds it into the thread's start function, which is named by it).
  std::regex idleFrame(R"(crashInThread\(\)::(\{lambda\(\)#1\}|\$_0)[^\n]* \+ \d+\n)");
  auto waits = std::distance(std::sregex_iterator(log.begin(), log.end(), idleFrame),
                             std::sregex_iterator());
  EXPECT_GE(waits, 3) << log;
  EXPECT_NE(records[0]->callStack.value_or("").find("hzq_child_crash_segv"), std::string::npos);
}

// The crash comes while another thread holds the allocator's lock, or the dynamic loader's
// (inside dlopen): whatever the handler does must take neither, or the child never ends.
TEST(CrashChildTest, ACrashWhileAnotherThreadHoldsTheAllocatorOrTheLoaderIsStillRecorded) {
  for (const char* mode : {"alloc-held", "loader-held"}) {
    SCOPED_TRACE(mode);
    hzqtest::ScratchDir dir;
    ChildRun run = runCrashChild(mode, dir.path(), "", 20000);
    ASSERT_TRUE(run.ended) << "the handler did not finish within 20 s\n" << run.err;
    expectSignal(run, SIGSEGV);
    auto records = childRecords(dir.path());
    ASSERT_EQ(records.size(), 1u) << run.err;
    // The crashed thread's frames are named from the program, up to main.
    std::string stack = records[0]->callStack.value_or("");
    EXPECT_NE(stack.find("hzq_child_crash_segv"), std::string::npos) << stack;
    EXPECT_NE(stack.find("main"), std::string::npos) << stack;
    // The holding thread answered too, with frames of its own.
    std::string log = crashLogOf(*records[0]);
    std::string holder = std::string(mode) == "alloc-held" ? "alloc-holder" : "loader-holder";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Thread (\\d+) Name: " + holder + "\n")))
        << log;
    EXPECT_NE(log.find("Thread " + m[1].str() + ": \n0 "), std::string::npos) << log;
  }
}

// From just before the fault an allocation, backtrace() or a walk of the loader's list ends the
// child with its own code (97): the handler and the threads' rendezvous make none of them.
TEST(CrashChildTest, TheFatalPathMakesNoUnsafeCall) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("guarded", dir.path(), "", 20000);
  ASSERT_TRUE(run.ended) << run.err;
  EXPECT_EQ(run.err.find("unsafe call in the fatal path"), std::string::npos) << run.err;
  expectSignal(run, SIGSEGV);
  EXPECT_EQ(childRecords(dir.path()).size(), 1u) << run.err;
}

// A crash in main, whose frame holds words that point just after a call in another function:
// the stack goes from main straight into the C library that called it.
TEST(CrashChildTest, ACrashInMainShowsNoFrameOfACallThatDidNotHappen) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("main-planted", dir.path());
  expectSignal(run, SIGSEGV);
  auto records = childRecords(dir.path());
  ASSERT_EQ(records.size(), 1u) << run.err;
  std::string stack = records[0]->callStack.value_or("");
  EXPECT_EQ(stack.find("hzq_child_unrelated_caller"), std::string::npos) << stack;
  std::istringstream lines(stack);
  std::vector<std::string> frames;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      frames.push_back(line);
  ASSERT_GE(frames.size(), 2u) << stack;
  EXPECT_NE(frames[0].find("main"), std::string::npos) << stack;
  EXPECT_NE(frames[1].find("libc.so"), std::string::npos) << stack;
}

TEST(CrashChildTest, ForeignHandlerIsCalledAfterTheRecordAndTheSignalStillEnds) {
  hzqtest::ScratchDir dir;
  std::string marker = dir.file("marker");
  ChildRun run = runCrashChild("foreign", dir.path(), marker);
  expectSignal(run, SIGSEGV);
  EXPECT_EQ(childRecords(dir.path()).size(), 1u);
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "foreign\n");
}

TEST(CrashChildTest, ASecondInstallIsRefused) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("install-twice", dir.path());
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_NE(run.err.find("<ERROR> <HZQ> signal handler already installed"), std::string::npos);
}

TEST(CrashChildTest, TheCheckTakesTheSignalBackAndForwardsToTheNewHandler) {
  hzqtest::ScratchDir dir;
  std::string marker = dir.file("marker");
  ChildRun run = runCrashChild("takeover", dir.path(), marker);
  expectSignal(run, SIGSEGV);
  EXPECT_NE(run.err.find("<INFO> <HZQ> Resume [ Signal Handler ]"), std::string::npos);
  EXPECT_EQ(childRecords(dir.path()).size(), 1u);
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "foreign\n");
}

TEST(CrashChildTest, UninstallRestoresTheForeignHandler) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("uninstall", dir.path());
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
}

TEST(CrashChildTest, WithTheSaverKilledTheRecordAppearsAtTheNextStart) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("saver-killed", dir.path());
  expectSignal(run, SIGSEGV);
  EXPECT_TRUE(childRecords(dir.path()).empty());
  ChildRun next = runCrashChild("recover", dir.path());
  ASSERT_TRUE(WIFEXITED(next.status)) << next.err;
  auto records = childRecords(dir.path());
  ASSERT_EQ(records.size(), 1u) << next.err;
  EXPECT_EQ(records[0]->exceptionType.value_or(""), "SIGSEGV");
  EXPECT_EQ(records[0]->causedBy.value_or(""), "SEGV_MAPERR");
  EXPECT_NE(records[0]->callStack.value_or("").find("hzq_child_crash_segv"), std::string::npos);
  // A third start finds nothing left to turn into a record.
  runCrashChild("recover", dir.path());
  EXPECT_EQ(childRecords(dir.path()).size(), 1u);
}

TEST(CrashChildTest, ASecondUncaughtExceptionIsNotRecorded) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("second-exception", dir.path());
  expectSignal(run, SIGABRT);
  auto records = childRecords(dir.path());
  ASSERT_EQ(records.size(), 1u) << run.err;
  EXPECT_EQ(records[0]->exceptionType.value_or(""), "std::runtime_error(SIGABRT)");
  EXPECT_EQ(records[0]->causedBy.value_or(""), "child reason");
  EXPECT_NE(run.err.find("there is another uncaught exception handler exist"), std::string::npos);
}

TEST(CrashChildTest, AnExceptionDuringTheCrashJoinsAsTheSdkStack) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("exception-in-crash", dir.path());
  expectSignal(run, SIGABRT);
  bool found = false;
  for (const auto& r : childRecords(dir.path())) {
    std::string log = crashLogOf(*r);
    if (log.find("Maybe SDK Crash:\n") != std::string::npos) {
      found = true;
      EXPECT_NE(log.find("Last Exception :\nException Type: SIGSEGV\n"), std::string::npos) << log;
    }
  }
  EXPECT_TRUE(found) << run.err;
}

TEST(CrashChildTest, TheSameSignalInformationTwiceIsNotCollectedAgain) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("twice", dir.path());
  expectSignal(run, SIGSEGV);
  EXPECT_NE(run.err.find("signal 11 info(11, 0, 1) already handled,uninstall"), std::string::npos)
      << run.err;
  EXPECT_EQ(childRecords(dir.path()).size(), 1u);
}

TEST(CrashChildTest, AThirdSignalEndsTheProcessAtOnce) {
  // Also when the thread had a small alternate stack of its own before the install.
  for (const char* mode : {"third", "third-small-stack"}) {
    SCOPED_TRACE(mode);
    hzqtest::ScratchDir dir;
    ChildRun run = runCrashChild(mode, dir.path());
    expectSignal(run, SIGFPE);
    EXPECT_NE(run.err.find("Trap a fatal signal 7 [7, 0, 2] again"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Trap a fatal singal 8 once more, terminate the app now!!!"),
              std::string::npos)
        << run.err;
    bool onceMore = false;
    for (const auto& r : childRecords(dir.path()))
      onceMore = onceMore || crashLogOf(*r).find("Last Exception :\n") != std::string::npos;
    EXPECT_TRUE(onceMore);
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A link planted at the raw file's name, or a pending folder that is a link: nothing is written
// through either, and the saver still makes the record.
TEST(CrashChildTest, APlantedLinkIsNeitherTruncatedNorWrittenThrough) {
  {
    hzqtest::ScratchDir dir;
    std::string target = dir.file("target");
    std::ofstream(target) << "keep\n";
    ChildRun run = runCrashChild("raw-link", dir.path(), target);
    expectSignal(run, SIGSEGV);
    EXPECT_EQ(fileText(target), "keep\n");
    EXPECT_EQ(childRecords(dir.path()).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("raw crash file"), std::string::npos) << run.err;
  }
  {
    hzqtest::ScratchDir dir;
    std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("pending").c_str()), 0);
    ChildRun run = runCrashChild("saver-killed", dir.path());
    expectSignal(run, SIGSEGV);
    EXPECT_NE(run.err.find("is not a private folder of this user, no raw crash file"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
  {
    // A folder others may enter is refused the same way.
    hzqtest::ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("pending").c_str(), 0755), 0);
    chmod(dir.file("pending").c_str(), 0755);
    ChildRun run = runCrashChild("segv", dir.path());
    expectSignal(run, SIGSEGV);
    EXPECT_NE(run.err.find("is not a private folder of this user"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("pending")));
  }
}

// A module folder reached through a link: the module starts nothing there, so neither the
// user info, the settings file nor the raw record lands in the link's target.
TEST(CrashChildTest, AModuleFolderThatIsALinkTakesNothing) {
  hzqtest::ScratchDir dir;
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("module").c_str()), 0);
  ChildRun run = runCrashChild("segv", dir.file("module"));
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
  EXPECT_NE(run.err.find("crash folder " + dir.file("module") +
                         " is a link, no folder or not this user's own"),
            std::string::npos)
      << run.err;
  // The test's own capture of the child's console lands there, nothing else.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(elsewhere))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"child-segv.err"});
}

// A stored crash of 1 GiB (sparse: nothing of it is on disk) is dropped at the next start
// without being read.
TEST(CrashChildTest, AStoredRecordLargerThanAnyCollectionIsDroppedUnread) {
  hzqtest::ScratchDir dir;
  std::string pending = dir.file("pending");
  ASSERT_EQ(mkdir(pending.c_str(), 0700), 0);
  std::string big = pending + "/crashchild.4194000.raw";
  int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
  close(fd);
  ChildRun run = runCrashChild("recover", dir.path());
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_NE(run.err.find("pending crash crashchild.4194000.raw of 1073741824 bytes is larger "
                         "than any collection, dropped"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(big));
  EXPECT_TRUE(childRecords(dir.path()).empty());
}

// A process of the same user keeps exchanging the records folder with a link while the program
// starts, crashes and its saver writes the record: nothing lands in the link's target, and the
// crash is kept, by the saver or, when its write met the link, by the raw copy the next start
// turns into the record (the saver used to write through the link, or answer a failed write as
// saved and empty the raw copy, and the crash was lost).
TEST(CrashChildTest, ARecordsFolderSwappedForALinkDuringTheCrashTakesNothingAndLosesNoCrash) {
  hzqtest::ScratchDir dir;
  int keptRaw = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = dir.file("module" + std::to_string(round));
    const std::string target = dir.file("elsewhere" + std::to_string(round));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/crashchild").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ChildRun run;
    {
      hzqtest::FolderSwapper swapper(folder + "/crashchild", target);
      run = runCrashChild("segv", folder);
      swapper.stop();
      EXPECT_GT(swapper.swaps(), 0);
    }
    expectSignal(run, SIGSEGV);
    for (const auto& e : std::filesystem::directory_iterator(folder + "/pending"))
      keptRaw += e.file_size() > 0;
    ChildRun next = runCrashChild("recover", folder);
    ASSERT_TRUE(WIFEXITED(next.status)) << next.err;
    EXPECT_TRUE(std::filesystem::is_empty(target)) << run.err;
    EXPECT_EQ(childRecords(folder).size(), 1u) << run.err << next.err;
  }
  std::printf("crashes whose record only the raw copy kept: %d of 8\n", keptRaw);
}

TEST(CrashChildTest, AProgramThatEndsNormallyLeavesNoRecord) {
  hzqtest::ScratchDir dir;
  ChildRun run = runCrashChild("exit", dir.path());
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  runCrashChild("recover", dir.path());
  EXPECT_TRUE(childRecords(dir.path()).empty());
}

#ifdef HZQ_LUMORA_BIN
// The program's test build run with LUMORA_TEST_CRASH=`ask` (start: a fault at the start), its
// settings file holding `settings` and its XDG folders in `dir`: its status, standard error and
// standard output.
struct ProgramRun {
  bool ended = false;
  int status = 0;
  std::string err;
  std::string out;
};

ProgramRun runLumoraTestBuild(const hzqtest::ScratchDir& dir,
                              const std::string& settings,
                              const std::string& ask = "start") {
  ProgramRun run;
  std::string settingsPath = dir.file("settings.json");
  std::ofstream(settingsPath) << settings;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0 && v.rfind("LUMORA_", 0) != 0 &&
        v.rfind("QT_QPA_PLATFORM=", 0) != 0)
      env.push_back(v);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The fault is the crash module's to catch, not the sanitizer's.
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":handle_segv=0");
  env.push_back("LUMORA_TEST_CRASH=" + ask);
  env.push_back("LUMORA_SETTINGS=" + settingsPath);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  for (const char* name : {"CONFIG", "DATA", "CACHE"}) {
    std::string folder = dir.file(std::string("xdg-") + name);
    mkdir(folder.c_str(), 0700);
    env.push_back(std::string("XDG_") + name + "_HOME=" + folder);
  }
  // A runtime folder of its own: a Lumora another run left in a shared one would take the start
  // over as the running instance.
  const std::string runtime = dir.file("xdg-RUNTIME");
  mkdir(runtime.c_str(), 0700);
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  std::vector<char*> envp;
  for (auto& v : env)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string bin = HZQ_LUMORA_BIN;
  char* argv[] = {bin.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string errPath = dir.file("lumora.err");
  std::string outPath = dir.file("lumora.out");
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "the program did not start";
    return run;
  }
  for (int waited = 0; waited < 120000 && !run.ended; waited += 20) {
    run.ended = waitpid(pid, &run.status, WNOHANG) == pid;
    if (!run.ended)
      usleep(20000);
  }
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  run.err = fileText(errPath);
  run.out = fileText(outPath);
  return run;
}

// The program's test build (the program as it ships and the test switch) faults in a function
// of its own code: the record names that function and its callers up to main.
TEST(CrashInTheProgram, TheRecordNamesTheProgramsFunctionAndItsCallersUpToMain) {
  hzqtest::ScratchDir dir;
  // The crash module's start report goes to a closed loopback port; the test build lies apart
  // from the saver installed beside the program.
  ProgramRun run = runLumoraTestBuild(
      dir, std::string(R"({"crash": {"uploadHost": "127.0.0.1:9", "crashSaverPath": ")") +
               HZQ_CRASH_SAVER + R"("}})");
  const std::string& err = run.err;
  ASSERT_TRUE(run.ended) << err;
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << "\n" << err;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV) << err;
  HzqFilePersistHandler persist(dir.file("xdg-DATA") + "/lumora/hzq/lumora");
  persist.loadAllDatas();
  auto records = persist.getAllCrashed(100);
  ASSERT_EQ(records.size(), 1u) << err;
  std::string stack = records[0]->callStack.value_or("");
  std::istringstream lines(stack);
  std::vector<std::string> frames;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      frames.push_back(line);
  ASSERT_GE(frames.size(), 3u) << stack;
  EXPECT_NE(frames[0].find("lumora::app::CrashAtStartForTesting()"), std::string::npos) << stack;
  EXPECT_NE(frames[1].find("lumora::app::LumoraApp::Start("), std::string::npos) << stack;
  EXPECT_NE(frames[2].find(" main + "), std::string::npos) << stack;
}

// An exit() on a thread other than the main one, the crash module's after a report that ends
// the program among them, ends the program there: no exit handler runs under the threads that
// still run (the test build registers one once the program runs, as the toolkit does for its
// caches), no crash is caught, and the program's log says how it ended.
TEST(CrashInTheProgram, AnExitOnAnotherThreadEndsWithoutATeardownOrACrash) {
  struct Case {
    const char* ask;
    bool reported;  // the crash module keeps the reported exception as its record
  } cases[] = {{"exit-thread", false}, {"report-quit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    hzqtest::ScratchDir dir;
    ProgramRun run = runLumoraTestBuild(
        dir,
        std::string(R"({"log_console": true, "crash": {"uploadHost": "127.0.0.1:9", )") +
            R"("crashSaverPath": ")" + HZQ_CRASH_SAVER + R"("}})",
        c.ask);
    ASSERT_TRUE(run.ended) << run.err;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status << "\n" << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.err.find("an exit handler ran under the running threads"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("the process ends by an exit outside the quit road (status 0)"),
              std::string::npos)
        << run.out;
    if (c.reported) {
      EXPECT_NE((run.out + run.err).find("Application quit because of TestBuildQuit"),
                std::string::npos)
          << run.out << run.err;
    }
    HzqFilePersistHandler persist(dir.file("xdg-DATA") + "/lumora/hzq/lumora");
    persist.loadAllDatas();
    auto records = persist.getAllCrashed(100);
    ASSERT_EQ(records.size(), c.reported ? 1u : 0u) << run.err;
    if (c.reported) {
      EXPECT_EQ(records[0]->crashType.value_or(""), "107");
    }
    // The signal handler's raw file holds nothing: no fatal signal came.
    const std::string pending = dir.file("xdg-DATA") + "/lumora/hzq/pending";
    if (std::filesystem::is_directory(pending)) {
      for (const auto& entry : std::filesystem::directory_iterator(pending))
        EXPECT_EQ(fileText(entry.path().string()), "") << entry.path();
    }
  }
}

// With data/lumora/hzq a link to another folder, the program keeps nothing there (the user
// info, the settings file and the raw record used to be made in the link's target), and the
// refusal is in the program's own log although the crash module's console lines are off.
TEST(CrashInTheProgram, ACrashFolderThatIsALinkTakesNothingAndTheProgramsLogSaysSo) {
  hzqtest::ScratchDir dir;
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("xdg-DATA").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("xdg-DATA/lumora").c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("xdg-DATA/lumora/hzq").c_str()), 0);
  ProgramRun run = runLumoraTestBuild(
      dir, std::string(R"({"log_console": true, "crash": {"uploadHost": "127.0.0.1:9", )") +
               R"("crashSaverPath": ")" + HZQ_CRASH_SAVER + R"("}})");
  ASSERT_TRUE(run.ended) << run.err;
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << "\n" << run.err;
  EXPECT_NE(run.out.find("crash folder " + dir.file("xdg-DATA/lumora/hzq") +
                         " is a link, no folder or not this user's own"),
            std::string::npos)
      << run.out << run.err;
  EXPECT_NE(run.out.find("crash report not installed"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}
#endif
