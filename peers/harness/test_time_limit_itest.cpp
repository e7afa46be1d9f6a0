// The per-test time limit every test program links (SUITE_TEST_TIME_LIMIT): where the tests of a
// suite share a process, it is what holds each test to its own time.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "suite_test_path.h"

namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

// Runs the probe program with `env` (assignments in the shell's form) and its output merged.
ProbeRun probe(const std::string& env) {
  const std::string cmd = "env -u SUITE_TEST_TIME_LIMIT " + env + " '" +
                          std::string(SUITE_BINARY_DIR) +
                          "/peers/harness/suite_test_limit_probe' 2>&1";
  ProbeRun run;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    run.output.append(buf, n);
  run.status = pclose(p);
  return run;
}

TEST(TestTimeLimit, ATestPastTheLimitEndsItsProcessWithItsName) {
  const ProbeRun run = probe("SUITE_TEST_TIME_LIMIT=1 PROBE_SLOW_MS=10000");
  ASSERT_TRUE(WIFEXITED(run.status) || WIFSIGNALED(run.status)) << run.output;
  EXPECT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_NE(run.output.find("[       OK ] Probe.Quick"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Probe.Slow ran past its time limit"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[       OK ] Probe.Slow"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Probe.AlsoSlow"), std::string::npos) << "the process went on";
}

// The limit is each test's: two tests that together pass it but each stay inside it both pass;
// without the variable there is no limit.
TEST(TestTimeLimit, EachTestHasItsOwnTimeAndNoVariableMeansNoLimit) {
  for (const char* env : {"SUITE_TEST_TIME_LIMIT=2 PROBE_SLOW_MS=1500", "PROBE_SLOW_MS=1500"}) {
    SCOPED_TRACE(env);
    const ProbeRun run = probe(env);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 3 tests."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ran past"), std::string::npos) << run.output;
  }
}

}  // namespace
