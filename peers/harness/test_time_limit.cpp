// Linked into every test executable: with SUITE_TEST_TIME_LIMIT set (seconds), a test that
// runs longer ends its process with its name on stderr. ctest holds a process to its time-out,
// but where the tests of a suite share one process that time-out is the suite's; this keeps
// each test to its own limit there.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

class TestTimeLimit : public testing::EmptyTestEventListener {
 public:
  explicit TestTimeLimit(std::chrono::seconds limit) : limit_(limit) {}

  void OnTestStart(const testing::TestInfo& info) override {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.name = std::string(info.test_suite_name()) + "." + info.name();
    s.deadline = std::chrono::steady_clock::now() + limit_;
    s.running = true;
    if (!started_) {
      started_ = true;
      // Never joined: it sleeps until the next deadline and dies with the process.
      std::thread([target = &s] { watch(*target); }).detach();
    }
    s.changed.notify_one();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.running = false;
    s.changed.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    std::chrono::steady_clock::time_point deadline;
    bool running = false;
  };

  static void watch(State& state) {
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      if (!state.running) {
        state.changed.wait(lock);
        continue;
      }
      const auto deadline = state.deadline;
      if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout && state.running &&
          state.deadline == deadline) {
        fprintf(stderr, "\n%s ran past its time limit: the process ends here\n",
                state.name.c_str());
        fflush(stderr);
        abort();
      }
    }
  }

  std::chrono::seconds limit_;
  // Lives as long as the process: the watching thread is never stopped.
  static State& state() {
    static State* const s = new State;
    return *s;
  }
  bool started_ = false;
};

bool installTestTimeLimit() {
  const char* text = getenv("SUITE_TEST_TIME_LIMIT");
  const long seconds = text ? strtol(text, nullptr, 10) : 0;
  if (seconds <= 0)
    return false;
  // The listener list takes ownership.
  testing::UnitTest::GetInstance()->listeners().Append(
      new TestTimeLimit(std::chrono::seconds(seconds)));
  return true;
}

const bool g_test_time_limit = installTestTimeLimit();

}  // namespace
