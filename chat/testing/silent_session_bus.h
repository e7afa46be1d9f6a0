// A session bus that never answers: a Unix socket that listens and never
// accepts, so a D-Bus client connects and then waits for ever for the bus's
// first word, as with a keyring whose session was started on demand and hangs.
// Points DBUS_SESSION_BUS_ADDRESS at it for the life of the object.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
