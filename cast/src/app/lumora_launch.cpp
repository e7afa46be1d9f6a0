#include "app/lumora_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTranslator>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/app_log.h"

namespace lumora::app {

namespace {

const char kLaunchSource[] = "src/app/mac/Lumora/Lumora/AppDelegate";
const char kPrefix[] = "lumora://bind";

bool PrivateFolder(const std::string& path, bool create) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (!create || errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0 ||
        ::lstat(path.c_str(), &st) != 0)
      return false;
  }
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Reads one line (without its end) within `timeout_ms`; false on a time-out, an error or the
// peer's end before the line ended.
bool ReadLine(int fd, std::string* line, int timeout_ms, size_t limit = 8192) {
  line->clear();
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= timeout_ms)
      return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(timeout_ms - spent));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    if (c == '\n')
      return true;
    if (line->size() >= limit)
      return false;
    line->push_back(c);
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SocketAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path)
    return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

std::string DecodeSchemeParam(const std::string& value) {
  const QByteArray unescaped = QByteArray::fromPercentEncoding(QByteArray::fromStdString(value));
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(unescaped, QByteArray::AbortOnBase64DecodingErrors);
  if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
    return std::string();
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(*decoded);
  if (utf8.hasError())
    return std::string();
  return QByteArray::fromPercentEncoding(text.toUtf8()).toStdString();
}

std::optional<LinkParams> ParseBindLink(const std::string& url) {
  if (url.rfind(kPrefix, 0) != 0)
    return std::nullopt;
  LinkParams params;
  const size_t q = url.find('?');
  if (q == std::string::npos)
    return params;
  const std::string query = url.substr(q + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    const std::string piece = query.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos)
      params[piece.substr(0, eq)] = DecodeSchemeParam(piece.substr(eq + 1));
    start = end + 1;
  }
  return params;
}

void InstallToolkitTexts() {
  static QTranslator* installed = nullptr;
  if (installed)
    return;
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
    APP_LOG(4, kLaunchSource) << "toolkit texts not found: qtbase_zh_CN in "
                              << folder.toStdString();
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
}

std::string InstanceSocketDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && PrivateFolder(runtime, false))
    return runtime;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-" + std::to_string(::getuid());
  return PrivateFolder(dir, true) ? dir : std::string();
}

SingleInstance::SingleInstance(std::string dir, QObject* parent)
    : QObject(parent), dir_(dir.empty() ? InstanceSocketDir() : std::move(dir)) {
  if (!dir_.empty())
    path_ = dir_ + "/lumora";
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

SingleInstance::Outcome SingleInstance::Claim(const std::string& link) {
  sockaddr_un addr{};
  if (path_.empty() || !PrivateFolder(dir_, false) || !SocketAddress(path_, &addr)) {
    APP_LOG(3, kLaunchSource) << "single instance: no private folder for the socket";
    return Outcome::failed;
  }
  // A running instance first.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Outcome::failed;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string answer;
    const bool ok = WriteAll(fd, link.empty() ? std::string("reopen\n") : "link " + link + "\n") &&
                    ReadLine(fd, &answer, kAnswerTimeoutMs) && answer == "ok";
    ::close(fd);
    if (ok) {
      APP_LOG(5, kLaunchSource) << "handed over to the running instance";
      return Outcome::handedOver;
    }
    APP_LOG(5, kLaunchSource) << "the running instance did not answer";
    return Outcome::stuck;
  }
  const int connect_error = errno;
  ::close(fd);
  if (connect_error == ECONNREFUSED) {
    // Nobody listens: the socket of an ended instance.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      ::unlink(path_.c_str());
      APP_LOG(5, kLaunchSource) << "removed a stale instance socket";
    }
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0)
    return Outcome::failed;
  const mode_t old = ::umask(0177);
  const int bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listen_fd_, 8) != 0) {
    APP_LOG(3, kLaunchSource) << "single instance: cannot listen: " << std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return Outcome::failed;
  }
  notifier_ = new QSocketNotifier(listen_fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SingleInstance::Serve);
  return Outcome::first;
}

void SingleInstance::Serve() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      APP_LOG(3, kLaunchSource) << "single instance: refused a peer of another user";
      ::close(fd);
      continue;
    }
    std::string line;
    if (!ReadLine(fd, &line, 500)) {
      ::close(fd);
      continue;
    }
    if (line == "reopen") {
      WriteAll(fd, "ok\n");
      ::close(fd);
      emit reopenRequested();
    } else if (line.rfind("link ", 0) == 0) {
      WriteAll(fd, "ok\n");
      ::close(fd);
      emit linkReceived(QString::fromStdString(line.substr(5)));
    } else {
      ::close(fd);
    }
  }
}

bool RelaunchAfterDelay(const std::string& program, double seconds) {
  const pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    // The middle process ends at once, so the new instance belongs to nobody here.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0)
      ::_exit(grandchild < 0 ? 1 : 0);
    timespec wait{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    for (int fd = 3; fd < 1024; ++fd)
      ::close(fd);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace lumora::app
