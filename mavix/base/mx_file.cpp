#include "base/mx_file.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

#include "mavix/src/mavix_types.h"

bool mx_file_exists(const char* path) {
  return path && access(path, F_OK) == 0;
}

bool mx_file_is_regular(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool mx_file_is_dir(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool mx_file_rename(const char* from, const char* to) {
  return from && to && rename(from, to) == 0;
}

bool mx_file_remove(const char* path) {
  return path && *path && remove(path) == 0;
}

FILE* mx_file_open(const char* path, const char* mode) {
  if (!path || !mode)
    return nullptr;
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (strchr(mode, '+'))
    flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
  // Made 0600 whatever the umask, and a file of ours made wider before is narrowed again.
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0)
    return nullptr;
  struct stat st;
  if ((flags & (O_WRONLY | O_RDWR)) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    fchmod(fd, 0600);
  FILE* file = fdopen(fd, mode);
  if (!file)
    close(fd);
  return file;
}

int mx_mkdirs_mode(const char* path, unsigned mode) {
  if (!path || !*path)
    return MX_EFAIL;
  char buf[512];
  strncpy(buf, path, sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  size_t n = strlen(buf);
  for (size_t i = 1; i <= n; ++i) {
    if (buf[i] != '/' && buf[i] != 0)
      continue;
    char saved = buf[i];
    buf[i] = 0;
    if (mkdir(buf, mode) != 0 && errno != EEXIST) {
      buf[i] = saved;
      return MX_EFAIL;
    }
    if (!mx_file_is_dir(buf))
      return MX_EFAIL;
    buf[i] = saved;
  }
  return 0;
}

int mx_mkdirs(const char* path) {
  return mx_mkdirs_mode(path, 0755);
}

char* mx_path_to_slashes(char* text) {
  for (char* p = text; p && *p; ++p)
    if (*p == '\\')
      *p = '/';
  return text;
}

bool mx_documents_dir_resolve(const char* home, const char* config_home, char* out, size_t size) {
  if (!out || size == 0)
    return false;
  out[0] = 0;
  std::string h = home ? home : "";
  std::string cfg = config_home && *config_home ? config_home : (h.empty() ? "" : h + "/.config");
  std::string result;
  if (!cfg.empty()) {
    std::ifstream f(cfg + "/user-dirs.dirs");
    std::string line;
    while (std::getline(f, line)) {
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (line.compare(0, key.size(), key) != 0)
        continue;
      std::string v = line.substr(key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
      if (v.compare(0, 5, "$HOME") == 0)
        v = h + v.substr(5);
      if (!v.empty() && v[0] == '/')
        result = v;
    }
  }
  if (result.empty() && !h.empty())
    result = h + "/Documents";
  if (result.empty() || result.size() >= size)
    return false;
  memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

const char* mx_documents_dir() {
  static char dir[256];
  static std::once_flag once;
  std::call_once(once, [] {
    if (!mx_documents_dir_resolve(getenv("HOME"), getenv("XDG_CONFIG_HOME"), dir, sizeof dir))
      dir[0] = 0;
  });
  return dir;
}

const char* mx_documents_dir_copy(char* buffer) {
  const char* dir = mx_documents_dir();
  if (!buffer)
    return dir;
  memcpy(buffer, dir, strlen(dir));
  return buffer;
}

const char* mx_resource_dir() {
  static char dir[256];
  static std::once_flag once;
  std::call_once(once, [] {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
      return;
    exe[n] = 0;
    char* slash = strrchr(exe, '/');
    if (slash)
      *slash = 0;
    snprintf(dir, sizeof dir, "%.255s", exe);
  });
  return dir;
}

int32_t mx_version_int() {
  return 0x01050037;
}
int32_t mx_client_version_code() {
  return 26608739;
}
const char* mx_version_build_text() {
  static char text[64];
  static std::once_flag once;
  std::call_once(once, [] {
    snprintf(text, sizeof text, "%s.%d.%s", "KVB_v1.0.5", 813,
             "2db78702d892644909d5741e43372899e3b29ef2");
  });
  return text;
}
int32_t mx_sys_terminal_type() {
  return 12;
}
int32_t mx_sys_platform() {
  return 7;
}
int32_t mx_sys_net_type() {
  return 0;
}
const char* mx_sys_apn_type() {
  return "UNKNOWN";
}

namespace {
std::mutex g_app_mutex;
char g_app_version[64];
}  // namespace

void mx_app_version_set(const char* short_version, const char* build) {
  std::lock_guard<std::mutex> lock(g_app_mutex);
  if (short_version && *short_version && build && *build)
    snprintf(g_app_version, sizeof g_app_version, "%s.%s", short_version, build);
  else
    g_app_version[0] = 0;
}

const char* mx_app_version() {
  std::lock_guard<std::mutex> lock(g_app_mutex);
  return g_app_version[0] ? g_app_version : mx_version_build_text();
}

// The screen comes from X11 when a display can be opened; the library is loaded on demand so
// that the engine does not depend on a display server.
int mx_screen_size(uint32_t* width, uint32_t* height) {
  if (width)
    *width = 0;
  if (height)
    *height = 0;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!x11)
    return 0;
  using open_fn = void* (*)(const char*);
  using int_fn = int (*)(void*, int);
  using screen_fn = int (*)(void*);
  using close_fn = int (*)(void*);
  auto open = reinterpret_cast<open_fn>(dlsym(x11, "XOpenDisplay"));
  auto def = reinterpret_cast<screen_fn>(dlsym(x11, "XDefaultScreen"));
  auto w = reinterpret_cast<int_fn>(dlsym(x11, "XDisplayWidth"));
  auto h = reinterpret_cast<int_fn>(dlsym(x11, "XDisplayHeight"));
  auto close = reinterpret_cast<close_fn>(dlsym(x11, "XCloseDisplay"));
  void* dpy = open && def && w && h && close ? open(nullptr) : nullptr;
  if (dpy) {
    int s = def(dpy);
    if (width)
      *width = static_cast<uint32_t>(w(dpy, s));
    if (height)
      *height = static_cast<uint32_t>(h(dpy, s));
    close(dpy);
  }
  dlclose(x11);
  return 0;
}

mx_os_version mx_os_version_parse(const char* text) {
  mx_os_version v{0, 0, 0};
  if (!text)
    return v;
  static const std::regex re("version[ ]+([0-9]+)\\.([0-9]+)(\\.([0-9]+))?", std::regex::icase);
  std::cmatch m;
  if (std::regex_search(text, m, re)) {
    v.major = atoi(m[1].str().c_str());
    v.minor = atoi(m[2].str().c_str());
    v.patch = m[4].matched ? atoi(m[4].str().c_str()) : 0;
  }
  return v;
}

mx_os_version mx_os_version_numbers() {
  static mx_os_version v;
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream f("/proc/version");
    std::stringstream ss;
    ss << f.rdbuf();
    v = mx_os_version_parse(ss.str().c_str());
  });
  return v;
}

// No Metal devices exist on this platform, so rendering always takes the OpenGL path.
bool mx_metal_available() {
  return false;
}
