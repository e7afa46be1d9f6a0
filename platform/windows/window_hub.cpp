#include "platform/windows/window_hub.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/windows/hub_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace platform::windows {
namespace {

void logLine(const QString& line) {
  std::fprintf(stderr, "window hub: %s\n", qPrintable(line));
}

bool sameBytes(const QByteArray& a, const QByteArray& b) {
  // Compared in time that does not depend on where they differ.
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The socket of a main window that is ended by a signal goes with it: no
// destructor runs then, and the file would be left for ever.
char g_socketToRemove[4096] = {};

void removeSocketAndDie(int signal) {
  if (g_socketToRemove[0])
    ::unlink(g_socketToRemove);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void removeSocketOnTermination(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  if (std::size_t(p.size()) >= sizeof g_socketToRemove)
    return;
  std::memcpy(g_socketToRemove, p.constData(), std::size_t(p.size()) + 1);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // Only where nobody else handles it.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      std::signal(signal, removeSocketAndDie);
  }
}

// Sockets that hubs of ended processes left behind ("hub-<pid>.sock" of a pid
// that no longer runs); the folder is this user's own.
void removeStaleSockets(const QString& dir) {
  const QStringList names = QDir(dir).entryList({QStringLiteral("hub-*.sock")},
                                                QDir::System | QDir::Files | QDir::Hidden);
  for (const QString& name : names) {
    bool ok = false;
    const qint64 pid = name.mid(4, name.size() - 9).toLongLong(&ok);
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
      continue;
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) {
      QFile::remove(QDir(dir).filePath(name));
      logLine(QStringLiteral("removed the socket of ended process %1").arg(pid));
    }
  }
}

QByteArray newToken() {
  QByteArray raw(32, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                       reinterpret_cast<quint32*>(raw.data() + raw.size()));
  return raw.toHex();
}

bool checkedDirectory(const QString& path, QString* error) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(p.constData(), 0700) != 0) {
      if (error)
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    if (::lstat(p.constData(), &st) != 0)
      return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700) {
    if (error)
      *error = QStringLiteral("%1 is not a private folder of this user").arg(path);
    return false;
  }
  return true;
}

}  // namespace

WindowMethodError::WindowMethodError(QString code, const QString& message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
      code_(std::move(code)) {}

bool isHubChild() {
  return !qEnvironmentVariableIsEmpty(kHubSocketEnv);
}

QString socketDirectory(QString* error) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QString base;
  if (!runtime.isEmpty() && QDir(runtime).exists()) {
    base = runtime + QStringLiteral("/zorvi");
  } else {
    base = QStringLiteral("/tmp/zorvi-%1").arg(::getuid());
  }
  return checkedDirectory(base, error) ? base : QString();
}

struct WindowHub::Peer {
  QByteArray buffer;
  bool proven = false;  // gave the token
  bool welcomed = false;
  std::int64_t windowId = 0;
  platform::async::Timer helloTimer;
};

WindowHub::WindowHub(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), token_(newToken()) {}

WindowHub::~WindowHub() {
  spareTimer_.reset();
  // The instance's windows end with its main window.
  for (auto it = pendingByPid_.begin(); it != pendingByPid_.end(); ++it) {
    QProcess* p = it->process;
    p->disconnect(this);
    if (p->state() != QProcess::NotRunning) {
      p->terminate();
      if (!p->waitForFinished(2000)) {
        p->kill();
        p->waitForFinished(2000);
      }
    }
  }
  peers_.clear();
  if (server_) {
    server_->close();
    QFile::remove(path_);
    if (QFile::encodeName(path_) == QByteArray(g_socketToRemove))
      g_socketToRemove[0] = '\0';
  }
}

bool WindowHub::listen(QString* error) {
  QString dir = options_.socketDirectory;
  if (dir.isEmpty()) {
    dir = socketDirectory(error);
    if (dir.isEmpty())
      return false;
  } else if (!checkedDirectory(dir, error)) {
    return false;
  }
  removeStaleSockets(dir);
  path_ = QDir(dir).filePath(QStringLiteral("hub-%1.sock").arg(QCoreApplication::applicationPid()));
  QFile::remove(path_);
  server_ = std::make_unique<QLocalServer>();
  // Nobody else may even connect: 0600 on top of the private folder.
  const mode_t old = ::umask(0177);
  const bool ok = server_->listen(path_);
  ::umask(old);
  if (!ok) {
    if (error)
      *error = server_->errorString();
    server_.reset();
    return false;
  }
  ::chmod(QFile::encodeName(path_).constData(), 0600);
  removeSocketOnTermination(path_);
  connect(server_.get(), &QLocalServer::newConnection, this, &WindowHub::onNewConnection);
  scheduleSpare();
  return true;
}

QString WindowHub::socketPath() const {
  return path_;
}

qint64 WindowHub::startProcess(std::int64_t windowId, const QVariantMap& initData, QString* error) {
  auto* process = new QProcess(this);
  QProcessEnvironment env = options_.environment;
  env.insert(QString::fromLatin1(kHubSocketEnv), path_);
  process->setProcessEnvironment(env);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  const QString program =
      options_.program.isEmpty() ? QCoreApplication::applicationFilePath() : options_.program;
  process->start(program, options_.arguments);
  if (!process->waitForStarted(10000)) {
    if (error)
      *error = process->errorString();
    delete process;
    return 0;
  }
  // The token travels on the child's standard input, never in argv or the
  // environment, where other tools could read it.
  process->write(token_ + '\n');
  process->closeWriteChannel();
  const qint64 pid = process->processId();
  pendingByPid_.insert(pid, Pending{windowId, initData, process});
  connect(process, &QProcess::finished, this, [this, pid, process] {
    pendingByPid_.remove(pid);
    if (pid == sparePid_) {
      sparePid_ = 0;
      spareSocket_ = nullptr;
    }
    process->deleteLater();
  });
  return pid;
}

void WindowHub::scheduleSpare() {
  if (!options_.spareAfterMs || !server_ || sparePid_ || (spareTimer_ && spareTimer_->isActive()))
    return;
  if (!spareTimer_)
    spareTimer_ = std::make_unique<platform::async::Timer>();
  spareTimer_->start(*options_.spareAfterMs, [this] {
    if (sparePid_ || !server_)
      return;
    QString error;
    sparePid_ = startProcess(0, {}, &error);
    if (!sparePid_)
      logLine(QStringLiteral("no spare window process: ") + error);
  });
}

bool WindowHub::spareReady() const {
  return sparePid_ && spareSocket_;
}

std::int64_t WindowHub::createWindow(const QVariantMap& initData, QString* error) {
  if (!server_) {
    if (error)
      *error = QStringLiteral("the hub is not listening");
    return -1;
  }
  const std::int64_t id = nextId_++;
  auto spare = sparePid_ ? pendingByPid_.find(sparePid_) : pendingByPid_.end();
  if (spare != pendingByPid_.end()) {
    // Still starting or already waiting: either way it is further on than a
    // new process would be.
    spare->windowId = id;
    spare->initData = initData;
    QLocalSocket* waiting = spareSocket_;
    sparePid_ = 0;
    spareSocket_ = nullptr;
    if (waiting)
      welcome(waiting, *spare);
  } else if (!startProcess(id, initData, error)) {
    return -1;
  }
  scheduleSpare();
  return id;
}

QList<std::int64_t> WindowHub::connectedWindows() const {
  QList<std::int64_t> out;
  for (const auto& p : peers_)
    if (p->welcomed)
      out << p->windowId;
  return out;
}

void WindowHub::refuse(QLocalSocket* socket, const QString& reason) {
  ++refused_;
  logLine(QStringLiteral("refused a connection: ") + reason);
  socket->write(encodeFrame(QVariantMap{{"ok", false}, {"error", "refused"}}));
  socket->flush();
  peers_.remove(socket);
  socket->disconnectFromServer();
  socket->deleteLater();
  emit connectionRefused(reason);
}

void WindowHub::onNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const uid_t expected = options_.expectedUid.value_or(::getuid());
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                     &len) != 0) {
      refuse(socket, QStringLiteral("peer credentials unavailable"));
      continue;
    }
    if (cred.uid != expected) {
      refuse(socket, QStringLiteral("peer runs as user %1").arg(cred.uid));
      continue;
    }
    auto peer = std::make_shared<Peer>();
    peers_.insert(socket, peer);
    peer->helloTimer.start(options_.helloTimeoutMs, [this, socket] {
      if (peers_.contains(socket) && !peers_[socket]->welcomed)
        refuse(socket, QStringLiteral("no token in time"));
    });
    // The peer's pid, to find the window this process was started for.
    socket->setProperty("zorviPeerPid", static_cast<qint64>(cred.pid));
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      if (socket == spareSocket_)
        spareSocket_ = nullptr;
      auto it = peers_.find(socket);
      if (it == peers_.end())
        return;
      const std::int64_t id = (*it)->welcomed ? (*it)->windowId : 0;
      peers_.erase(it);
      socket->deleteLater();
      if (id)
        emit windowClosed(id);
    });
    if (socket->bytesAvailable() > 0)
      onReadable(socket);
  }
}

void WindowHub::onReadable(QLocalSocket* socket) {
  auto it = peers_.find(socket);
  if (it == peers_.end())
    return;
  std::shared_ptr<Peer> peer = *it;
  peer->buffer += socket->readAll();
  if (peer->proven && !peer->welcomed) {
    // A spare has nothing to say until it has a window.
    peer->buffer.clear();
    return;
  }
  if (peer->welcomed) {
    // A proven window speaks window-method calls only.
    while (true) {
      std::optional<QVariant> frame;
      try {
        frame = takeFrame(peer->buffer);
      } catch (const std::exception& e) {
        logLine(QStringLiteral("dropped window %1: %2").arg(peer->windowId).arg(e.what()));
        socket->disconnectFromServer();
        return;
      }
      if (!frame)
        return;
      const QVariantMap call = frame->toMap();
      if (call.contains("call"))
        answerCall(socket, call);
    }
  }
  std::optional<QVariant> hello;
  try {
    hello = takeFrame(peer->buffer);
  } catch (const std::exception& e) {
    refuse(socket, QString::fromUtf8(e.what()));
    return;
  }
  if (!hello)
    return;
  const QVariantMap m = hello->toMap();
  if (!sameBytes(m.value("token").toByteArray(), token_)) {
    refuse(socket, QStringLiteral("wrong token"));
    return;
  }
  const qint64 pid = socket->property("zorviPeerPid").toLongLong();
  auto pending = pendingByPid_.find(pid);
  if (pending == pendingByPid_.end()) {
    refuse(socket, QStringLiteral("no window waits for process %1").arg(pid));
    return;
  }
  peer->proven = true;
  peer->helloTimer.stop();
  if (pending->windowId == 0) {
    // The spare: proven, told to wait, welcomed once a window is asked for.
    spareSocket_ = socket;
    socket->write(encodeFrame(QVariantMap{{"ok", true}, {"spare", true}}));
    socket->flush();
    return;
  }
  welcome(socket, *pending);
}

void WindowHub::welcome(QLocalSocket* socket, const Pending& pending) {
  auto it = peers_.find(socket);
  if (it == peers_.end())
    return;
  (*it)->welcomed = true;
  (*it)->windowId = pending.windowId;
  socket->write(encodeFrame(QVariantMap{{"ok", true},
                                        {"windowId", QVariant::fromValue<qint64>(pending.windowId)},
                                        {"initData", pending.initData}}));
  socket->flush();
  emit windowConnected(pending.windowId);
}

namespace {

QCoro::Task<void> runCall(QPointer<QLocalSocket> socket,
                          qint64 id,
                          WindowHub::MethodHandler handler,
                          QString name,
                          QVariant argument) {
  QVariantMap reply{{"reply", id}};
  if (!handler) {
    reply.insert("ok", false);
    reply.insert("code", QString::fromLatin1(kNoHandler));
    reply.insert("message", QStringLiteral("no handler for ") + name);
  } else {
    try {
      QCoro::Task<QVariant> call = handler(std::move(argument));
      QVariant result = co_await std::move(call);
      reply.insert("ok", true);
      reply.insert("result", result);
    } catch (const WindowMethodError& e) {
      reply.insert("ok", false);
      reply.insert("code", e.code());
      reply.insert("message", QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
      reply.insert("ok", false);
      reply.insert("code", QStringLiteral("error"));
      reply.insert("message", QString::fromUtf8(e.what()));
    }
  }
  // The caller may have gone while the handler worked.
  if (socket && socket->state() == QLocalSocket::ConnectedState) {
    socket->write(encodeFrame(reply));
    socket->flush();
  }
}

}  // namespace

void WindowHub::answerCall(QLocalSocket* socket, const QVariantMap& call) {
  const qint64 id = call.value("call").toLongLong();
  const QString name = call.value("method").toString();
  MethodHandler handler = lookup_ ? lookup_(name) : MethodHandler();
  // A task starts at once: its handler reads the caller before it first waits.
  const std::shared_ptr<Peer> peer = peers_.value(socket);
  calling_ = peer ? peer->windowId : 0;
  QCoro::Task<void> task =
      runCall(QPointer<QLocalSocket>(socket), id, std::move(handler), name, call.value("argument"));
  calling_ = 0;
  platform::async::spawn(std::move(task));
}

bool WindowHub::activateWindow(std::int64_t windowId) {
  bool asked = false;
  for (auto it = peers_.begin(); windowId > 0 && it != peers_.end(); ++it) {
    if ((*it)->welcomed && (*it)->windowId == windowId) {
      it.key()->write(encodeFrame(QVariantMap{{"activate", true}}));
      it.key()->flush();
      asked = true;
    }
  }
  return asked;
}

bool WindowHub::closeWindow(std::int64_t windowId, std::int64_t graceMs) {
  if (windowId <= 0)
    return false;
  QProcess* process = nullptr;
  for (const Pending& p : std::as_const(pendingByPid_))
    if (p.windowId == windowId)
      process = p.process;
  if (!process)
    return false;
  bool asked = false;
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    if ((*it)->welcomed && (*it)->windowId == windowId) {
      it.key()->write(encodeFrame(QVariantMap{{"close", true}}));
      it.key()->flush();
      asked = true;
    }
  }
  if (!asked || graceMs <= 0) {
    process->terminate();
    return true;
  }
  // A window that does not hear the request is ended all the same.
  QPointer<QProcess> guarded(process);
  platform::async::Clock::current().schedule(graceMs, [guarded] {
    if (guarded && guarded->state() != QProcess::NotRunning)
      guarded->terminate();
  });
  return true;
}

void WindowHub::closeAllWindows() {
  QList<std::int64_t> ids;
  for (const Pending& p : std::as_const(pendingByPid_))
    if (p.windowId > 0)
      ids << p.windowId;
  for (std::int64_t id : ids)
    closeWindow(id);
}

struct HubLink::Pending {
  bool done = false;
  QVariant result;
  std::optional<WindowMethodError> error;
  std::coroutine_handle<> waiter;
};

struct HubLink::Awaiter {
  std::shared_ptr<Pending> pending;
  bool await_ready() const noexcept { return pending->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
  void await_resume() const noexcept {}
};

HubLink::HubLink(std::unique_ptr<QLocalSocket> socket, QObject* parent, QByteArray unread)
    : QObject(parent), socket_(std::move(socket)), buffer_(std::move(unread)) {
  connect(socket_.get(), &QLocalSocket::readyRead, this, &HubLink::onReadable);
  connect(socket_.get(), &QLocalSocket::disconnected, this, [this] {
    failAll(QStringLiteral("disconnected"), QStringLiteral("the main window went away"));
    emit disconnected();
  });
  // What came in while joinHub waited without the event loop, and what it read
  // past the welcome, is handled at the loop's start.
  QMetaObject::invokeMethod(this, &HubLink::onReadable, Qt::QueuedConnection);
}

HubLink::~HubLink() {
  socket_->disconnect(this);
  failAll(QStringLiteral("disconnected"), QStringLiteral("the window is closing"));
}

bool HubLink::isConnected() const {
  return socket_->state() == QLocalSocket::ConnectedState;
}

QCoro::Task<QVariant> HubLink::callMethod(QString name, QVariant argument) {
  auto pending = std::make_shared<Pending>();
  if (!isConnected())
    throw WindowMethodError(QStringLiteral("disconnected"), QStringLiteral("no main window"));
  const qint64 id = nextCall_++;
  pending_.insert(id, pending);
  socket_->write(encodeFrame(QVariantMap{{"call", id}, {"method", name}, {"argument", argument}}));
  socket_->flush();
  Awaiter reply{pending};
  co_await reply;
  if (pending->error)
    throw *pending->error;
  QVariant result = pending->result;
  co_return result;
}

void HubLink::onReadable() {
  buffer_ += socket_->readAll();
  std::vector<std::shared_ptr<Pending>> ready;
  bool close = false;
  bool activate = false;
  while (true) {
    std::optional<QVariant> frame;
    try {
      frame = takeFrame(buffer_);
    } catch (const std::exception& e) {
      logLine(QStringLiteral("the hub sent a bad frame: ") + QString::fromUtf8(e.what()));
      socket_->disconnectFromServer();
      break;
    }
    if (!frame)
      break;
    const QVariantMap m = frame->toMap();
    if (m.value("close").toBool()) {
      close = true;
      continue;
    }
    if (m.value("activate").toBool()) {
      activate = true;
      continue;
    }
    auto it = pending_.find(m.value("reply").toLongLong());
    if (it == pending_.end())
      continue;
    std::shared_ptr<Pending> p = *it;
    pending_.erase(it);
    p->done = true;
    if (m.value("ok").toBool())
      p->result = m.value("result");
    else
      p->error.emplace(m.value("code").toString(), m.value("message").toString());
    ready.push_back(std::move(p));
  }
  // Resumed after the frames are read: a caller may end this link.
  QPointer<HubLink> self(this);
  for (auto& p : ready)
    if (p->waiter)
      p->waiter.resume();
  if (activate && self && !close)
    emit self->activateRequested();
  if (close && self)
    emit self->closeRequested();
}

void HubLink::failAll(const QString& code, const QString& message) {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) {
    p->done = true;
    p->error.emplace(code, message);
    if (p->waiter)
      p->waiter.resume();
  }
}

QByteArray readHubToken() {
  QByteArray token;
  char c = 0;
  while (token.size() < 128) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0 || c == '\n')
      break;
    token += c;
  }
  return token;
}

std::optional<HubWelcome> joinHub(const QString& socketPath,
                                  const QByteArray& token,
                                  int timeoutMs,
                                  QString* error,
                                  std::unique_ptr<QLocalSocket>* keep) {
  auto socket = std::make_unique<QLocalSocket>();
  auto fail = [&](const QString& why) -> std::optional<HubWelcome> {
    if (error)
      *error = why;
    return std::nullopt;
  };
  socket->connectToServer(socketPath);
  if (!socket->waitForConnected(timeoutMs))
    return fail(QStringLiteral("cannot reach the window hub: ") + socket->errorString());
  socket->write(encodeFrame(QVariantMap{{"token", token}}));
  if (!socket->waitForBytesWritten(timeoutMs))
    return fail(QStringLiteral("cannot talk to the window hub"));
  QByteArray buffer;
  std::optional<QVariant> answer;
  while (!answer) {
    if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(timeoutMs))
      return fail(QStringLiteral("the window hub did not answer"));
    buffer += socket->readAll();
    try {
      answer = takeFrame(buffer);
    } catch (const std::exception& e) {
      return fail(QString::fromUtf8(e.what()));
    }
  }
  QVariantMap m = answer->toMap();
  if (!m.value("ok").toBool())
    return fail(QStringLiteral("the window hub refused this process"));
  if (m.value("spare").toBool()) {
    // Kept ahead for a window to come: as long as it takes.
    answer.reset();
    while (!answer) {
      try {
        answer = takeFrame(buffer);
      } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
      }
      if (answer)
        break;
      if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(-1))
        return fail(QStringLiteral("the window hub went away"));
      buffer += socket->readAll();
    }
    m = answer->toMap();
    if (!m.value("ok").toBool() || m.value("spare").toBool() || !m.contains("windowId"))
      return fail(QStringLiteral("the window hub sent no window"));
  }
  HubWelcome w;
  w.windowId = m.value("windowId").toLongLong();
  w.initData = m.value("initData").toMap();
  w.unread = buffer;
  if (keep)
    *keep = std::move(socket);
  return w;
}

}  // namespace platform::windows
