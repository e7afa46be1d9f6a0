// Helpers of the platform services' tests: a private data folder, the log lines written
// during a test, the cast-platform test server with its control line, and a main-thread
// pump that waits for posted work instead of sleeping.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log/logger.h"
#include "base/util/base_util.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "platform/mainthread/main_thread.h"
#include "suite_test_path.h"

namespace lumora::testing {

// Points the platform's data folders (cache, configuration, logs) at a fresh folder.
class ScopedDataHome {
 public:
  ScopedDataHome() : dir_("dkw-home") {
    const char* old = std::getenv("XDG_CACHE_HOME");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
  }
  ~ScopedDataHome() {
    if (had_)
      setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }
  const std::string& path() const { return dir_.path(); }

 private:
  peers::TempDir dir_;
  bool had_ = false;
  std::string old_;
};

// Everything the logger wrote into `dir` so far.
inline std::string ReadLogs(const std::string& dir) {
  log::FlushLog();
  std::string all;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      std::ifstream in(dir + "/" + name, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    closedir(d);
  }
  return all;
}

// The main thread's queue, filled by a poster the test installs: Wait runs posted tasks on
// the test's thread as they arrive, until the condition holds or the time-out passes.
class MainPump {
 public:
  MainPump() {
    ::platform::mainthread::setPoster([this](::platform::mainthread::Task t) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        tasks_.push_back(std::move(t));
      }
      cv_.notify_all();
    });
  }
  ~MainPump() {
    ::platform::mainthread::setPoster({});
    ::platform::mainthread::discardPending();
  }
  bool Wait(const std::function<bool()>& done,
            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      ::platform::mainthread::Task t;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_until(lock, until, [this] { return !tasks_.empty(); }))
          return done();
        t = std::move(tasks_.front());
        tasks_.pop_front();
      }
      t();
    }
    return true;
  }
  // Runs the tasks already posted (and what they post) without waiting.
  void Drain() {
    for (;;) {
      ::platform::mainthread::Task t;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (tasks_.empty())
          return;
        t = std::move(tasks_.front());
        tasks_.pop_front();
      }
      t();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<::platform::mainthread::Task> tasks_;
};

// The cast-platform test server (TLS with the test CA's leaf from `certdir`).
class CastPlatformPeer {
 public:
  explicit CastPlatformPeer(const std::string& certdir) {
    peer_ = peers::PeerProcess::start(
        {"/usr/bin/python3",
         std::string(SUITE_SOURCE_DIR) + "/peers/cast_platform/cast_platform_server.py", "--tls",
         certdir});
    for (const std::string& line : peer_->output()) {
      if (line.rfind("CONTROL ", 0) == 0)
        control_port_ = std::atoi(line.c_str() + 8);
      if (line.rfind("PUBKEY ", 0) == 0)
        base::Base64Decode(line.substr(7), public_key_);
    }
    if (control_port_ == 0 || public_key_.empty())
      throw std::runtime_error("cast platform peer printed no control port or key");
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(control_port_));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("no control connection");
  }
  ~CastPlatformPeer() {
    if (fd_ >= 0)
      close(fd_);
  }

  // Sends one control line; true when the peer answered "OK".
  bool Control(const std::string& line) {
    std::string out = line + "\n";
    if (write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
      return false;
    std::string answer;
    char c = 0;
    while (read(fd_, &c, 1) == 1 && c != '\n')
      answer += c;
    return answer == "OK";
  }

  // Returns once every line the peer printed so far has been read.
  bool Sync() {
    std::string mark = std::to_string(++marks_);
    return Control("mark " + mark) && WaitFor("MARK " + mark);
  }

  int port() const { return peer_->port(); }
  std::string Url(const std::string& path = "") const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
  }
  const std::string& public_key() const { return public_key_; }
  // Printed lines that start with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : peer_->output())
      if (line.rfind(prefix, 0) == 0)
        out.push_back(line);
    return out;
  }
  bool WaitFor(const std::string& needle) {
    return peer_->waitForOutput(needle, std::chrono::seconds(10));
  }

 private:
  std::unique_ptr<peers::PeerProcess> peer_;
  int control_port_ = 0;
  std::string public_key_;
  int fd_ = -1;
  int marks_ = 0;
};

}  // namespace lumora::testing
