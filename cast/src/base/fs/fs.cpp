#include "base/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log/log_writer.h"

namespace lumora::fs {

bool IsExist(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool CreatePath(const std::string& path) {
  if (IsExist(path))
    return true;
  if (path.empty())
    return false;
  std::string buf = path;
  if (buf.back() != '/')
    buf.push_back('/');
  for (size_t i = 1; i < buf.size(); ++i) {
    if (buf[i] != '/')
      continue;
    std::string prefix = buf.substr(0, i);
    if (IsExist(prefix))
      continue;
    if (mkdir(prefix.c_str(), 0700) != 0) {
      if (errno == EEXIST)
        continue;
      DKW_LOG_E << "CreateDirectory failed:" << prefix;
      return false;
    }
    // The umask may narrow the mode further than the owner's own access.
    chmod(prefix.c_str(), 0700);
  }
  return true;
}

namespace {

int OpenPrivate(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return -1;
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FILE* OpenPrivateFile(const std::string& path, const char* mode) {
  const bool append = mode && mode[0] == 'a';
  const bool read = mode && std::strchr(mode, '+') != nullptr;
  const int flags = (read ? O_RDWR : O_WRONLY) | (append ? O_APPEND : O_TRUNC);
  const int fd = OpenPrivate(path, flags);
  if (fd < 0)
    return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (!f)
    ::close(fd);
  return f;
}

bool MakePrivateFile(const std::string& path) {
  const int fd = OpenPrivate(path, O_RDWR);
  if (fd < 0)
    return false;
  return ::close(fd) == 0;
}

bool RemovePath(const std::string& path) {
  if (path.empty())
    return false;
  struct stat st;
  // lstat: a symbolic link is removed itself, never followed out of the tree.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return true;
    DKW_LOG_E << "remove path failed:" << path << " stat errno:" << errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      DKW_LOG_E << "remove path failed:" << path << " opendir errno:" << errno;
      return false;
    }
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
        continue;
      std::string child = path;
      if (child.back() != '/')
        child.push_back('/');
      child += entry->d_name;
      if (!RemovePath(child)) {
        DKW_LOG_E << "remove path failed.";
        ok = false;
      }
    }
    closedir(dir);
    if (rmdir(path.c_str()) != 0) {
      DKW_LOG_E << "remove path failed:" << path << " rmdir errno:" << errno;
      return false;
    }
    return ok;
  }
  // Files, links, sockets, pipes and devices: the directory entry goes, nothing else.
  int rt = unlink(path.c_str());
  if (rt != 0) {
    DKW_LOG_E << "remove path failed:" << path << " rt:" << rt;
    DKW_LOG_E << "remove path failed:" << rt;
    return false;
  }
  return true;
}

std::string GetParentDir(const std::string& path) {
  std::string p = path;
  if (!p.empty() && (p.back() == '\\' || p.back() == '/'))
    p.pop_back();
  size_t pos = p.rfind('/');
  if (pos != std::string::npos)
    return p.substr(0, pos);
  pos = p.rfind('\\');
  if (pos != std::string::npos)
    return p.substr(0, pos);
  return {};
}

uint64_t GetFileSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    DKW_LOG_E << "lstat failed:" << path;
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace lumora::fs
