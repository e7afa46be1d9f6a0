// A test program for the per-test time limit's own test: one quick test, then two that take as
// long as PROBE_SLOW_MS says each.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

TEST(Probe, Quick) {
  SUCCEED();
}

void sleepAsTold() {
  const char* ms = getenv("PROBE_SLOW_MS");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms ? atoi(ms) : 0));
}

TEST(Probe, Slow) {
  sleepAsTold();
}

TEST(Probe, AlsoSlow) {
  sleepAsTold();
}
