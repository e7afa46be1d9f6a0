#include "peers/harness/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace peers {
namespace {
// "PORT <digits>" with optional trailing blanks; 0 for any other line.
int parsePortLine(const std::string& line) {
  if (line.rfind("PORT ", 0) != 0)
    return 0;
  size_t i = 5;
  long value = 0;
  size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 6) {
    value = value * 10 + (line[i] - '0');
    ++i;
    ++digits;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\r' || line[i] == '\t'))
    ++i;
  if (digits == 0 || i != line.size() || value > 65535)
    return 0;
  return static_cast<int>(value);
}
}  // namespace

std::unique_ptr<PeerProcess> PeerProcess::start(std::vector<std::string> argv) {
  Options o;
  o.argv = std::move(argv);
  return start(std::move(o));
}

std::unique_ptr<PeerProcess> PeerProcess::start(Options options) {
  if (options.argv.empty())
    throw std::runtime_error("peer: empty command");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("peer: pipe failed");

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos && options.env.count(kv.substr(0, eq)))
      continue;
    envStore.push_back(kv);
  }
  for (const auto& [k, v] : options.env)
    envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStore)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : options.argv)
    args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("peer: fork failed");
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    setpgid(0, 0);
    // A test that crashes or is killed takes its peers with it, so nothing keeps
    // listening on its ports or holds ctest's output pipe open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(0);
    execvpe(args[0], args.data(), envp.data());
    std::fprintf(stderr, "peer: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  close(fds[1]);

  std::unique_ptr<PeerProcess> p(new PeerProcess());
  p->pid_ = pid;
  p->outFd_ = fds[0];
  // Reads happen only under the lock and never block there; the reader thread waits in poll().
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  p->reader_ = std::thread([raw = p.get()] { raw->drain(); });

  if (!options.waitForPort)
    return p;

  const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(p->mu_);
      for (const auto& line : p->lines_) {
        int port = parsePortLine(line);
        if (port > 0) {
          p->port_ = port;
          return p;
        }
      }
    }
    if (!p->running())
      throw std::runtime_error("peer: " + options.argv[0] + " exited before it listened");
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("peer: " + options.argv[0] + " printed no port in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PeerProcess::drain() {
  for (;;) {
    pollfd pfd{outFd_, POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0 && errno != EINTR)
      break;
    std::lock_guard<std::mutex> lock(mu_);
    if (readAvailableLocked())
      break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  if (!partial_.empty())
    lines_.push_back(partial_);
  partial_.clear();
}

bool PeerProcess::readAvailableLocked() const {
  if (ended_ || outFd_ < 0)
    return true;
  char buf[4096];
  for (;;) {
    ssize_t n = read(outFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    if (n <= 0)
      return true;
    partial_.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, pos));
      partial_.erase(0, pos + 1);
    }
  }
}

std::vector<std::string> PeerProcess::output() const {
  std::lock_guard<std::mutex> lock(mu_);
  readAvailableLocked();
  return lines_;
}

void PeerProcess::forgetOutput() {
  std::lock_guard<std::mutex> lock(mu_);
  readAvailableLocked();
  lines_.clear();
  lines_.shrink_to_fit();
}

bool PeerProcess::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos)
          return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool PeerProcess::running() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return r == 0;
}

int PeerProcess::stop() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = status;
      pid_ = -1;
    }
  }
  if (reader_.joinable())
    reader_.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (outFd_ >= 0) {
    close(outFd_);
    outFd_ = -1;
  }
  return status_;
}

PeerProcess::~PeerProcess() {
  stop();
}

}  // namespace peers
