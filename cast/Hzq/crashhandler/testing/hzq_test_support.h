// Shared helpers of the crash module's tests: a scratch folder and a log capture. Header-only,
// so the module's library never carries test code.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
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

inline std::vector<char> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace hzqtest
