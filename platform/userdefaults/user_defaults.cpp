#include "platform/userdefaults/user_defaults.h"
#include "platform/jsontext/json_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace platform::userdefaults {
namespace {

// The file is written by hand too: comments are read and kept.
platform::jsontext::Limits readLimits() {
  platform::jsontext::Limits limits;
  limits.comments = true;
  return limits;
}

// Makes every missing folder of `dir` (mode 0700: the settings are the user's alone).
bool makeFolders(const std::string& dir) {
  if (dir.empty())
    return true;
  size_t at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    std::string part = dir.substr(0, at);
    if (part.empty())
      continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

bool writeAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies what `from` holds into `to`, a new file of the user's alone (mode 0600).
bool copyInto(int from, const std::string& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0)
    return false;
  bool ok = ::fchmod(out, 0600) == 0 && ::lseek(from, 0, SEEK_SET) == 0;
  char chunk[64 * 1024];
  while (ok) {
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = writeAll(out, std::string_view(chunk, static_cast<size_t>(n)));
  }
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  if (!ok)
    ::unlink(to.c_str());
  return ok;
}

}  // namespace

std::string settingsPath(const std::string& app, const char* override_env) {
  if (override_env) {
    const char* named = std::getenv(override_env);
    if (named && *named)
      return named;
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.config";
  else
    base = ".config";
  return base + "/" + app + "/settings.json";
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

bool UserDefaults::load() {
  doc_ = Json::Value(Json::objectValue);
  malformed_ = false;
  load_error_.clear();
  const auto unreadable = [this](const std::string& why) {
    load_error_ = why;
    return false;
  };
  // Not blocking: a FIFO in the file's place would hold the start until someone writes to it.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return true;  // absent is fine; present but unreadable not
    return unreadable(std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable("not a regular file");
  }
  // One byte past the bound is enough to refuse a file that is too large.
  const size_t bound = platform::jsontext::Limits{}.max_bytes;
  std::string text;
  char chunk[64 * 1024];
  while (text.size() <= bound) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, bound + 1 - text.size()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return unreadable(std::string("read failed: ") + std::strerror(err));
    }
    if (n == 0)
      break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  Json::Value parsed;
  if (!platform::jsontext::parseObject(text, parsed, &load_error_, "settings file", readLimits())) {
    malformed_ = true;
    return false;
  }
  doc_ = parsed;
  return true;
}

std::string UserDefaults::keepBrokenCopy() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string target = path_ + ".broken-" + stamp;
  // A second broken file within the same second gets a number of its own.
  for (int n = 2; ::access(target.c_str(), F_OK) == 0; ++n)
    target = path_ + ".broken-" + stamp + "-" + std::to_string(n);
  // The file itself, never what a link in its place points to: a link is moved as it is.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat held {};
  if (fd >= 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 1) {
    // A file with other names (a hard link elsewhere) is copied: renaming it and making it
    // private would change the mode of a file outside this folder.
    const bool copied = copyInto(fd, target) && ::unlink(path_.c_str()) == 0;
    ::close(fd);
    if (!copied) {
      ::unlink(target.c_str());
      return std::string();
    }
    return target;
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    if (fd >= 0)
      ::close(fd);
    return std::string();
  }
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      ::fchmod(fd, 0600);
    ::close(fd);
  }
  return target;
}

std::string UserDefaults::brokenCopyBeside() const {
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const std::string prefix =
      (slash == std::string::npos ? path_ : path_.substr(slash + 1)) + ".broken-";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return std::string();
  std::string newest;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) == 0 && name > newest)
      newest = name;
  }
  ::closedir(dir);
  if (newest.empty())
    return std::string();
  return slash == std::string::npos ? newest : folder + newest;
}

bool UserDefaults::save(const std::function<bool()>& beforeRename) {
  save_error_.clear();
  const auto failed = [this](const std::string& why) {
    save_error_ = why;
    return false;
  };
  size_t slash = path_.rfind('/');
  if (slash != std::string::npos && !makeFolders(path_.substr(0, slash)))
    return failed(std::string("its folder cannot be made: ") + std::strerror(errno));
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  std::string text = Json::writeString(builder, doc_) + "\n";
  // What is written must load again, as it is, read as load() reads it: a text past the
  // reader's bounds, or one that reads back otherwise (the writer spells a byte that is no UTF-8
  // another way), is not written at all.
  Json::Value back;
  std::string why;
  if (!platform::jsontext::parseObject(text, back, &why, "settings text to be written",
                                       readLimits()))
    return failed("the text would not load again: " + why);
  if (back != doc_)
    return failed("the text would not load again as it is (a text that is no UTF-8)");
  std::string temp = path_ + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return failed(std::string("no temporary file: ") + std::strerror(errno));
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && beforeRename && !beforeRename())
    return failed("stopped before its rename");  // as a crash would: both files stay
  if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return failed(std::string("not written: ") + std::strerror(err));
  }
  return true;
}

bool UserDefaults::contains(const std::string& key) const {
  return doc_.isMember(key);
}

std::string UserDefaults::stringValue(const std::string& key, const std::string& fallback) const {
  const Json::Value* v = doc_.find(key.data(), key.data() + key.size());
  return v && v->isString() ? v->asString() : fallback;
}

bool UserDefaults::boolValue(const std::string& key, bool fallback) const {
  const Json::Value* v = doc_.find(key.data(), key.data() + key.size());
  return v && v->isBool() ? v->asBool() : fallback;
}

int64_t UserDefaults::intValue(const std::string& key, int64_t fallback) const {
  const Json::Value* v = doc_.find(key.data(), key.data() + key.size());
  return v && v->isInt64() ? v->asInt64() : fallback;
}

Json::Value UserDefaults::value(const std::string& key) const {
  const Json::Value* v = doc_.find(key.data(), key.data() + key.size());
  return v ? *v : Json::Value();
}

void UserDefaults::setValue(const std::string& key, const Json::Value& value) {
  doc_[key] = value;
}

void UserDefaults::remove(const std::string& key) {
  doc_.removeMember(key);
}

bool UserDefaults::setDefault(const std::string& key, const Json::Value& value) {
  if (doc_.isMember(key))
    return false;
  doc_[key] = value;
  return true;
}

}  // namespace platform::userdefaults
