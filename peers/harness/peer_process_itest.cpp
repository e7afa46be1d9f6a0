#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char* kEchoPeer = R"PY(
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print("ready to serve", flush=True)
print("PORT %d" % s.getsockname()[1], flush=True)
c, _ = s.accept()
data = c.recv(100)
c.sendall(data.upper())
c.close()
print("served", flush=True)
)PY";

TEST(PeerProcessTest, StartsReadsPortTalksAndStops) {
  auto peer = peers::PeerProcess::start({"python3", "-c", kEchoPeer});
  ASSERT_GT(peer->port(), 0);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(peer->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(fd, "ping", 4), 4);
  char buf[8] = {};
  ASSERT_EQ(read(fd, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "PING");
  close(fd);

  EXPECT_TRUE(peer->waitForOutput("served", std::chrono::seconds(5)));
  auto lines = peer->output();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ready to serve");
  peer->stop();
  EXPECT_FALSE(peer->running());
}

// Prints what it got, then answers: as the test peers record a request before they answer it.
const char* kRecordingPeer = R"PY(
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print("PORT %d" % s.getsockname()[1], flush=True)
c, _ = s.accept()
f = c.makefile("rb")
for line in f:
    print("GOT " + line.decode().strip(), flush=True)
    c.sendall(line)
)PY";

TEST(PeerProcessTest, ALinePrintedBeforeTheAnswerIsInTheOutputOnceTheAnswerArrives) {
  auto peer = peers::PeerProcess::start({"python3", "-c", kRecordingPeer});
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(peer->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int missing = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string sent = std::to_string(i) + "\n";
    ASSERT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string got;
    char c = 0;
    while (got.size() < sent.size() && read(fd, &c, 1) == 1)
      got += c;
    ASSERT_EQ(got, sent);
    // No waiting: the answer came after the line, so the line must be there already.
    const auto lines = peer->output();
    missing += lines.empty() || lines.back() != "GOT " + std::to_string(i);
  }
  close(fd);
  EXPECT_EQ(missing, 0);
}

TEST(PeerProcessTest, ReportsAPeerThatDiesOrStaysSilent) {
  EXPECT_THROW(peers::PeerProcess::start({"python3", "-c", "import sys; sys.exit(3)"}),
               std::runtime_error);
  peers::PeerProcess::Options silent;
  silent.argv = {"python3", "-c", "import time; time.sleep(30)"};
  silent.startTimeout = std::chrono::milliseconds(300);
  EXPECT_THROW(peers::PeerProcess::start(silent), std::runtime_error);
  EXPECT_THROW(peers::PeerProcess::start({"no-such-program-here"}), std::runtime_error);
}

TEST(PeerProcessTest, PassesEnvironment) {
  peers::PeerProcess::Options o;
  o.argv = {"python3", "-c", "import os; print('PORT', os.environ['PEER_PORT'], flush=True)"};
  o.env["PEER_PORT"] = "4321";
  auto peer = peers::PeerProcess::start(o);
  EXPECT_EQ(peer->port(), 4321);
}

// True while `pid` is a process that has not ended (a zombie has ended).
bool alive(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f)
    return false;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const char* close = std::strrchr(buf, ')');
  return n > 0 && close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

TEST(PeerProcessTest, APeerEndsWithTheProcessThatStartedIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The test process that dies without stopping its peer.
    close(fds[0]);
    auto peer = peers::PeerProcess::start(
        {"python3", "-c", "import os,time; print('PORT 1', flush=True); time.sleep(60)"});
    const pid_t pid = peer->pid();
    if (write(fds[1], &pid, sizeof pid) != sizeof pid)
      _exit(1);
    pause();
    _exit(0);
  }
  close(fds[1]);
  pid_t peerPid = 0;
  ASSERT_EQ(read(fds[0], &peerPid, sizeof peerPid), static_cast<ssize_t>(sizeof peerPid));
  close(fds[0]);
  ASSERT_TRUE(alive(peerPid));
  kill(test, SIGKILL);
  ASSERT_EQ(waitpid(test, nullptr, 0), test);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (alive(peerPid) && std::chrono::steady_clock::now() < deadline)
    usleep(10000);
  EXPECT_FALSE(alive(peerPid));
}

TEST(TempDirTest, PrivateAndRemoved) {
  std::string path;
  {
    peers::TempDir dir;
    path = dir.path();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::create_directories(dir.file("a/b"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
