// A session bus that never answers: a Unix socket that listens and never
// accepts, so a D-Bus client connects and then waits for ever for the bus's
// first word, as with a keyring whose session was started on demand and hangs.
// Points DBUS_SESSION_BUS_ADDRESS at it for the life of the object.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

class SilentSessionBus {
 public:
  SilentSessionBus() {
    previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray path = QFile::encodeName(dir_.filePath(QStringLiteral("bus")));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                 ::listen(fd_, 16) == 0;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
  }
  ~SilentSessionBus() {
    if (fd_ >= 0)
      ::close(fd_);
    qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
  }
  SilentSessionBus(const SilentSessionBus&) = delete;
  SilentSessionBus& operator=(const SilentSessionBus&) = delete;

  bool listening() const { return listening_; }

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
  int fd_ = -1;
  bool listening_ = false;
};

// Runs `body` and writes its failures to stderr instead of the test's result: how many failed.
template <typename Body>
int failuresToStderr(Body& body) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  int failed = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (r.failed()) {
      ++failed;
      std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                   r.message());
    }
  }
  return failed;
}

// The session bus a process first connected to stays its bus for life (GIO shares one
// connection per process, whatever the address says later), so a silent bus is heard only by a
// process that has not connected yet: `body` runs in a fresh run of this test binary (this test
// alone); its failures are written to stderr there and fail the test here. The fixture's
// set-up runs there too, before `body`: it must not reach the session bus (no keyring call).
template <typename Body>
void inAFreshProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(failuresToStderr(body) == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
