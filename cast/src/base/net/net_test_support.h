// Helpers of the network tests: an event recorder the observers write into
// and the test waits on, and the paths of the test peers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/log/logger.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "base/threading/timer.h"
#include "peers/harness/peer_process.h"
#include "suite_test_path.h"

namespace lumora::base::testing {

// The log lines written while `fn` runs (every level, as printed).
inline std::vector<std::string> LogLinesWhile(const std::function<void()>& fn) {
  lumora::log::SetLogLevel(7);
  lumora::log::SetLogPrintf(true);
  lumora::log::FlushLog();  // the settings are applied on the logger's thread
  ::testing::internal::CaptureStdout();
  fn();
  lumora::log::FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  lumora::log::SetLogPrintf(false);
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  for (std::string::size_type nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out.substr(at, nl - at));
  return lines;
}

// How many of `lines` hold `text` at the level whose tag is `tag` ("E", "W", "I", "D").
inline int LinesAt(const std::vector<std::string>& lines,
                   const char* tag,
                   const std::string& text) {
  const std::string mark = std::string("|") + tag + "|";
  int n = 0;
  for (const std::string& l : lines)
    n += l.find(mark) != std::string::npos && l.find(text) != std::string::npos;
  return n;
}

class EventLog {
 public:
  void Add(std::string event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  size_t Count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) {
      n += e == event ? 1 : 0;
    }
    return n;
  }

  // Waits until an event equal to `event` was recorded.
  bool WaitFor(const std::string& event, std::chrono::milliseconds timeout = kTimeout) {
    return WaitUntil(
        [&](const std::vector<std::string>& events) {
          for (const auto& e : events) {
            if (e == event) {
              return true;
            }
          }
          return false;
        },
        timeout);
  }

  // Waits until an event starting with `prefix` was recorded; returns it, or "".
  std::string WaitForPrefix(const std::string& prefix,
                            std::chrono::milliseconds timeout = kTimeout) {
    std::string found;
    WaitUntil(
        [&](const std::vector<std::string>& events) {
          for (const auto& e : events) {
            if (e.rfind(prefix, 0) == 0) {
              found = e;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& pred,
                 std::chrono::milliseconds timeout = kTimeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

  static constexpr std::chrono::milliseconds kTimeout{10000};

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Returns once the looper's own clock has run `ms` past now (a one-shot timer
// started now has fired): every timer of that loop due earlier has run, and so
// has every event the loop had already taken, however late its thread ran.
inline bool RunLooperFor(const std::shared_ptr<Looper>& looper, uint64_t ms) {
  std::shared_ptr<MutexSignal> done = CreateMutexSignal();
  auto sentinel = CreateTimer(looper, [done] { done->Signal(); });
  sentinel->Start(ms, false);
  return done->Wait(static_cast<uint64_t>(EventLog::kTimeout.count()));
}

// Returns once every task posted to the looper before the call has run (false if the looper
// dropped the marker task unrun or it did not run in time).
inline bool RunQueued(const std::shared_ptr<Looper>& looper) {
  std::shared_ptr<MutexSignal> done = CreateMutexSignal();
  looper->PostRunnable([done] { done->Signal(); }, kDefaultTaskGroup);
  return done->Wait(static_cast<uint64_t>(EventLog::kTimeout.count()));
}

inline int ListenLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, backlog);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Accepts one connection and echoes it; `close_after` > 0 hangs up after
// that many bytes.
class EchoServer {
 public:
  explicit EchoServer(size_t close_after = 0) : close_after_(close_after) {
    fd_ = ListenLoopback(8, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<size_t> reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

 private:
  void Run() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) {
      return;
    }
    char buf[65536];
    size_t total = 0;
    for (;;) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(static_cast<size_t>(n));
      }
      ssize_t off = 0;
      while (off < n) {
        ssize_t w = write(c, buf + off, static_cast<size_t>(n - off));
        if (w <= 0) {
          break;
        }
        off += w;
      }
      total += static_cast<size_t>(n);
      if (close_after_ > 0 && total >= close_after_) {
        break;
      }
    }
    close(c);
  }

  size_t close_after_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<size_t> reads_;
};

inline std::string PeerScript(const std::string& name) {
  return std::string(SUITE_SOURCE_DIR) + "/peers/cast_net/" + name;
}

// Starts one of the casting-network peers; `certdir` non-empty serves TLS.
inline std::unique_ptr<peers::PeerProcess> StartNetPeer(const std::string& script,
                                                        const std::string& certdir = "",
                                                        std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", PeerScript(script)};
  if (!certdir.empty()) {
    argv.push_back("--tls");
    argv.push_back(certdir);
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return peers::PeerProcess::start(argv);
}

}  // namespace lumora::base::testing
