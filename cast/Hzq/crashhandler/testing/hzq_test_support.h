// Shared helpers of the crash module's tests: a scratch folder and a log capture. Header-only,
// so the module's library never carries test code.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/hzq_log.h"

namespace hzqtest {

// A fresh folder under the temporary directory, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hzq-test-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Collects the module's console lines while it lives, at the given level.
class LogCapture {
 public:
  explicit LogCapture(int level = 4) {
    hzq::setLogLevel(level);
    hzq::setLogSink([this](const std::string& l) { lines.push_back(l); });
  }
  ~LogCapture() {
    hzq::setLogSink(nullptr);
    hzq::setLogLevel(0);
  }
  bool contains(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos)
        return true;
    return false;
  }
  std::vector<std::string> lines;
};

// A hostile process of the same user: on a thread of its own it keeps exchanging `folder` with a
// link to `target` (one atomic exchange each, so the name is never missing) until stopped, and
// then leaves the folder back at its name.
class FolderSwapper {
 public:
  FolderSwapper(std::string folder, const std::string& target)
      : folder_(std::move(folder)), link_(folder_ + ".swap-link") {
    if (::symlink(target.c_str(), link_.c_str()) != 0)
      return;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (exchange())
          ++swaps_;
        std::this_thread::yield();
      }
    });
  }
  ~FolderSwapper() { stop(); }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    std::error_code ec;
    if (std::filesystem::is_symlink(folder_, ec))
      exchange();
    ::unlink(link_.c_str());
  }
  long swaps() const { return swaps_.load(); }

 private:
  bool exchange() {
    return ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0;
  }

  std::string folder_;
  std::string link_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

inline std::vector<char> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace hzqtest
