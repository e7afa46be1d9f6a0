// Test helpers for the engine core: a core in the default mode whose cycles the test runs by
// hand (the main-thread queue is drained on the test's thread), a log capture, and a probe of
// what a datagram socket may bind.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_variant.h"
#include "core/mx_core.h"
#include "peers/harness/temp_dir.h"
#include "platform/mainthread/main_thread.h"

namespace mx_test {

// Collects every log line (level 5 and up) until lines() is called, which stops the log
// writer so that every queued line has arrived.
class LogCapture {
 public:
  // Captures what passes `level` (5: everything down to debug; 4: a plain run's).
  explicit LogCapture(int level = 5) {
    std::lock_guard<std::mutex> lock(mutex());
    store().clear();
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_str(d, "log_path", dir_.path().c_str());
    mx_vdict_set_ptr(d, "log_callback", reinterpret_cast<void*>(&collect));
    mx_vdict_set_int32(d, "log_level", level);
    mx_log_teardown();
    EXPECT_EQ(mx_log_setup(d), 0);
    mx_variant_release(d);
  }
  ~LogCapture() { mx_log_teardown(); }

  std::vector<std::string> lines() {
    mx_log_teardown();
    std::lock_guard<std::mutex> lock(mutex());
    return store();
  }
  bool contains(const std::string& text) {
    for (const std::string& l : lines()) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& store() {
    static std::vector<std::string> v;
    return v;
  }
  static void collect(int32_t, const char* text, uint32_t len) {
    std::lock_guard<std::mutex> lock(mutex());
    store().emplace_back(text, len);
  }
  peers::TempDir dir_;
};

// A core set up on the test's thread; cycles run when the test drains the main queue.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { start(nullptr); }
  void TearDown() override {
    mx_core_teardown();
    platform::mainthread::discardPending();
  }
  void start(mx_variant_s* startup) {
    platform::mainthread::discardPending();
    ASSERT_EQ(mx_core_setup(startup), 0);
  }
  // Runs the posted cycles until nothing is left (bounded).
  static size_t cycle() { return platform::mainthread::runUntilIdle(100); }
  static mx_cell* root() { return mx_core_get()->root; }
};

// 0 when a datagram socket binds ip:port (IPv4), else the error; nothing stays bound. A port
// another socket holds on that address, or on the any address, gives EADDRINUSE.
inline int udp_bind_error(const char* ip, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  int rt = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  close(fd);
  return rt;
}

}  // namespace mx_test
