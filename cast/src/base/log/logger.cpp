#include "base/log/logger.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>

#include "base/fs/fs.h"
#include "base/log/log_writer.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "platform/jsontext/json_text.h"

namespace lumora::log {
namespace {

const char* const kLevelTags[] = {"", "P", "P", "E", "F", "I", "W", "D"};
constexpr size_t kLineBuffer = 8192;
constexpr size_t kBatchBytes = 1024;
// Lines logged before a directory is set wait in memory, up to this much.
constexpr size_t kMaxHeldBytes = 1 << 20;
const char kFlushMarker[] = "*************log flush***************\n";

std::atomic<LogClock> g_clock{nullptr};

int64_t NowMicros() {
  if (LogClock c = g_clock.load())
    return c();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

struct tm LocalTime(int64_t micros) {
  time_t secs = static_cast<time_t>(micros / 1000000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return tm;
}

std::string FormatLine(const char* src_path, int line, int level, const std::string& text) {
  char buf[kLineBuffer];
  std::string safe = RedactSecrets(text);
  int n = std::snprintf(buf, sizeof buf, "|%s|%s|%s|%s:%d|%s\n", GenerateLogTime().c_str(),
                        kLevelTags[level], GenerateLogThreadId().c_str(),
                        GenerateLogSrcPath(src_path ? src_path : "").c_str(), line, safe.c_str());
  if (n < 0)
    return {};
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

std::string Banner() {
  return std::string(72, '*') + " dkw new proccess " + std::string(72, '*') + "\n";
}

}  // namespace

class Logger {
 public:
  Logger() : file_lock_(base::CreateMutexLock(true)), looper_(base::CreateLooper()) {
    group_id_ = looper_->CreateTaskGroup(0);
  }

  void SetLogLevel(int level) {
    Post([this, level] {
      if (level >= 1 && level <= 7)
        level_ = level;
    });
  }
  void SetLogPrintf(bool console) {
    Post([this, console] { console_ = console; });
  }
  void SetLogDuration(uint64_t value) {
    Post([this, value] { retention_ = value; });
  }
  void SetLogDir(const char* dir) {
    if (!dir)
      return;
    std::string d = dir;
    if (d.empty())
      return;
    if (!fs::IsExist(d) && !fs::CreatePath(d))
      return;
    Post([this, d] {
      if (!dir_.empty() && dir_ == d)
        return;
      base::MutexGuard g(*file_lock_);
      dir_ = d;
      Open();
    });
  }

  bool Passes(int level) const { return level >= 1 && level <= level_.load(); }

  void PrintLog(int level, const std::string& tag, const std::string& line) {
    if (!Passes(level))
      return;
    if (console_) {
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
    Post([this, tag, line] {
      base::MutexGuard g(*file_lock_);
      pending_ += line;
      if (pending_.size() > kBatchBytes)
        WritePending(tag);
    });
  }

  void Flush() {
    Barrier();
    base::MutexGuard g(*file_lock_);
    pending_ += kFlushMarker;
    WritePending("dkw");
  }

  void Close() {
    Barrier();
    base::MutexGuard g(*file_lock_);
    if (!pending_.empty())
      WritePending("dkw");
    if (file_) {
      std::fflush(file_);
      std::fclose(file_);
      file_ = nullptr;
    }
  }

 private:
  template <typename F>
  void Post(F&& task) {
    looper_->PostRunnable(std::make_unique<base::Runnable>(std::forward<F>(task)), group_id_);
  }

  // Lets every task posted before the call run, so Flush and Close see every line logged
  // before them (on the logger's own thread there is nothing to wait for).
  void Barrier() {
    if (looper_->IsCurrentLooper())
      return;
    std::shared_ptr<base::MutexSignal> done = base::CreateMutexSignal();
    Post([done] { done->Signal(); });
    done->Wait(5000);
  }

  // Under the file lock. Keeps the text while no directory is set (bounded), drops it when
  // the file cannot be opened.
  void WritePending(const std::string& tag) {
    if (!Write(tag, pending_) && pending_.size() <= kMaxHeldBytes)
      return;
    pending_.clear();
  }

  // False when there is no directory yet: nothing is ever written outside the set directory.
  bool Write(const std::string& /*tag*/, const std::string& text) {
    if (dir_.empty())
      return false;
    if (!file_ || IsNewDay())
      Open();
    if (!file_)
      return true;
    if (banner_pending_) {
      std::string banner = Banner();
      std::fwrite(banner.data(), 1, banner.size(), file_);
      banner_pending_ = false;
    }
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
    return true;
  }

  // Always appends: a day's file that exists already keeps what it holds.
  void Open() {
    std::string name = GenerateName();
    if (file_) {
      if (name == file_name_)
        return;
      std::fclose(file_);
      file_ = nullptr;
    }
    file_ = fs::OpenPrivateFile(name, "a+");
    if (file_)
      std::fseek(file_, 0, SEEK_END);
    file_name_ = name;
  }

  std::string GenerateName() {
    int64_t now = NowMicros();
    struct tm tm = LocalTime(now);
    file_day_ = tm.tm_mday;
    struct tm midnight = tm;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    int64_t midnight_ms = static_cast<int64_t>(mktime(&midnight)) * 1000;
    return dir_ + "/lumora_" + std::to_string(tm.tm_year + 1900) + "_" +
           std::to_string(tm.tm_mon + 1) + "_" + std::to_string(tm.tm_mday) + "_" +
           std::to_string(midnight_ms) + ".cache";
  }

  bool IsNewDay() { return LocalTime(NowMicros()).tm_mday != file_day_; }

  std::atomic<bool> console_{true};
  bool banner_pending_ = true;
  FILE* file_ = nullptr;
  int group_id_ = 0;
  std::atomic<int> level_{7};
  uint64_t retention_ = 300;
  int file_day_ = 0;
  std::string dir_;
  std::string pending_;
  std::string file_name_;
  std::unique_ptr<base::Mutex> file_lock_;
  std::shared_ptr<base::Looper> looper_;
};

Logger* GetLogger() {
  static Logger* logger = new Logger;  // lives as long as the process
  return logger;
}

void SetLogLevel(int level) {
  GetLogger()->SetLogLevel(level);
}
void SetLogPrintf(bool console) {
  GetLogger()->SetLogPrintf(console);
}
void SetLogDir(const char* dir) {
  GetLogger()->SetLogDir(dir);
}
void SetLogDuration(uint64_t value) {
  GetLogger()->SetLogDuration(value);
}

bool LogLevelPasses(int level) {
  return level >= 1 && level <= 7 && GetLogger()->Passes(level);
}

void PrintLog(const char* src_path, int line, int level, const std::string& text) {
  if (level < 1 || level > 7)
    return;
  Logger* logger = GetLogger();
  if (!logger->Passes(level))
    return;  // formatting a line nobody reads costs more than the check
  logger->PrintLog(level, "dkw", FormatLine(src_path, line, level, text));
}

void PrintLogConsole(const char* src_path, int line, int level, const std::string& text) {
  if (level < 1 || level > 7)
    return;
  std::string l = FormatLine(src_path, line, level, text);
  std::fputs(l.c_str(), stdout);
  std::fflush(stdout);
}

void FlushLog() {
  GetLogger()->Flush();
}
void CloseLog() {
  GetLogger()->Close();
}

void Printf(int /*level*/, const std::string& /*tag*/, const std::string& text) {
  std::string safe = RedactSecrets(text);
  std::fputs(safe.c_str(), stdout);
}

std::string GenerateLogTime() {
  int64_t now = NowMicros();
  struct tm tm = LocalTime(now);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03u", static_cast<unsigned>((now % 1000000) / 1000));
  return buf;
}

std::string GenerateLogThreadId() {
  return std::to_string(static_cast<unsigned>(::syscall(SYS_gettid)));
}

std::string GenerateLogProcessId() {
  return std::to_string(static_cast<unsigned>(getpid()));
}

std::string GenerateLogSrcPath(const std::string& src_path) {
  size_t pos = src_path.rfind('/');
  if (pos == std::string::npos)
    pos = src_path.rfind('\\');
  return pos == std::string::npos ? src_path : src_path.substr(pos + 1);
}

void SetLogClock(LogClock clock) {
  g_clock = clock;
}

namespace {

const char* const kSecretWords[] = {
    "password",  "passwd",        "pwd",        "token",    "ticket",   "secret",
    "sign",      "signature",     "cookie",     "pin",      "key",      "session",
    "sessionid", "authorization", "credential", "confsign", "kestosig", "corpticket"};

bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Whole word, or the last part of a name (access_token, X-Auth-Token, accessToken).
bool IsSecretKey(const std::string& key) {
  std::string lower;
  for (char c : key)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* w : kSecretWords) {
    std::string word = w;
    if (lower == word)
      return true;
    if (lower.size() > word.size() &&
        lower.compare(lower.size() - word.size(), word.size(), word) == 0) {
      size_t at = key.size() - word.size();
      char before = key[at - 1];
      if (before == '_' || before == '-' || before == '.' ||
          (std::isupper(static_cast<unsigned char>(key[at])) &&
           std::islower(static_cast<unsigned char>(before))))
        return true;
    }
  }
  return false;
}

}  // namespace

std::string RedactSecrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    if (!IsKeyChar(text[i]) || (i > 0 && IsKeyChar(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    size_t k = i;
    while (k < n && IsKeyChar(text[k]))
      ++k;
    size_t start = i;
    std::string key = text.substr(start, k - start);
    out.append(text, start, k - start);
    i = k;
    bool quoted = i < n && text[i] == '"' && start > 0 && text[start - 1] == '"';
    size_t j = quoted ? i + 1 : i;
    while (j < n && text[j] == ' ')
      ++j;
    if (j >= n || (text[j] != '=' && text[j] != ':') || !IsSecretKey(key))
      continue;
    char sep = text[j];
    size_t v = j + 1;
    while (v < n && text[v] == ' ')
      ++v;
    size_t end = v;
    if (v < n && text[v] == '"') {  // quoted value: up to the closing quote
      end = v + 1;
      while (end < n && text[end] != '"') {
        if (text[end] == '\\' && end + 1 < n)
          ++end;
        ++end;
      }
      out.append(text, i, v + 1 - i);
      if (end > v + 1)
        out += "***";
      i = end;
      continue;
    }
    if (sep == '=' || quoted) {
      while (end < n && std::string_view("&; \t\r\n\"',}]").find(text[end]) == std::string::npos)
        ++end;
    } else {  // "Name: value" header or text: the rest of the line
      while (end < n && text[end] != '\r' && text[end] != '\n')
        ++end;
    }
    out.append(text, i, v - i);
    if (end > v)
      out += "***";
    i = end;
  }
  return out;
}

namespace {
// Refused outside JSON texts are logged with the platform's own lines, from the library's
// load on.
[[maybe_unused]] const bool kJsonRefusalsLogged = [] {
  ::platform::jsontext::setLogSink(
      [](const std::string& line) { PrintLog(__FILE__, __LINE__, 6, line); });
  return true;
}();
}  // namespace

}  // namespace lumora::log

std::string lumora::log::CutSourcePath(const char* src_path) {
  std::string path = src_path ? src_path : "";
  size_t name = path.rfind('/');
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > name)
    path.erase(dot);
  for (const char* segment : {"src/", "include/"}) {
    size_t len = std::char_traits<char>::length(segment);
    if (path.compare(0, len, segment) == 0)
      return path;
    size_t at = path.find(std::string("/") + segment);
    if (at != std::string::npos)
      return path.substr(at + 1);
  }
  return path;
}

__logwriter::~__logwriter() {
  try {
    if (console_)
      lumora::log::PrintLogConsole(src_path_.c_str(), line_, level_, stream_.str());
    else
      lumora::log::PrintLog(src_path_.c_str(), line_, level_, stream_.str());
  } catch (...) {
    // A log line never ends the program.
  }
}
