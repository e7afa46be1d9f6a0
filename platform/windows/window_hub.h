// The window hub of one client instance. The main window's process listens on
// a private local socket (0600, in $XDG_RUNTIME_DIR or a checked 0700 folder of
// the user's own) and starts every secondary window as a new process, handing
// it a per-instance token on its standard input (never in argv). A child
// connects, proves the token and is answered with its window id and initial
// data; a peer of another user, without the token, or that the hub did not
// start, is refused and disconnected.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <sys/types.h>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QLocalServer;
class QLocalSocket;
class QProcess;

namespace platform::async {
class Timer;
}

namespace platform::windows {

// Set in the environment of every window process the hub starts: the socket.
inline constexpr const char* kHubSocketEnv = "ZORVI_WINDOW_HUB";

// The code of a window-method call whose name has no handler in the main window.
inline constexpr const char* kNoHandler = "no-handler";

// A window-method call that failed: its code ("no-handler", "error" for a
// handler's failure, "disconnected" when the hub went away) and message.
class WindowMethodError : public std::runtime_error {
 public:
  WindowMethodError(QString code, const QString& message);
  const QString& code() const { return code_; }

 private:
  QString code_;
};

// Whether this process was started by a hub as a secondary window.
bool isHubChild();

// The folder of the hub sockets: $XDG_RUNTIME_DIR/zorvi, or /tmp/zorvi-<uid>.
// Created 0700 when missing; an existing folder must be a real folder (no link)
// of this user with mode 0700, else it is refused (empty result, `error` set).
QString socketDirectory(QString* error = nullptr);

class WindowHub : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString socketDirectory;  // empty: socketDirectory()
    // The program of new windows (empty: this program) and its arguments.
    QString program;
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The user a peer must run as; this process's user unless told otherwise.
    std::optional<uid_t> expectedUid;
    // A peer that has not proven itself by then is dropped (chat client's clock).
    std::int64_t helloTimeoutMs = 5000;
    // Keeps one window process started ahead, without a window: the next
    // createWindow hands it its initial data instead of starting a process,
    // whose start dominates a new window's time. It is started this long (chat
    // client's clock) after listen() and after each one is taken; none: no spare.
    std::optional<std::int64_t> spareAfterMs;
  };

  explicit WindowHub(Options options, QObject* parent = nullptr);
  WindowHub() : WindowHub(Options{}) {}
  ~WindowHub() override;

  // The main window's window methods: the handler of a name, or an empty
  // function when it has none. A handler takes the call's one argument.
  using MethodHandler = std::function<QCoro::Task<QVariant>(QVariant argument)>;
  using MethodLookup = std::function<MethodHandler(const QString& name)>;
  // Calls are answered only once this is set, and only to windows that proved
  // the token; before, every name answers "no-handler".
  void setMethodLookup(MethodLookup lookup) { lookup_ = std::move(lookup); }

  bool listen(QString* error = nullptr);
  QString socketPath() const;

  // Starts a new window process with `initData`; its window id (> 0), or -1
  // when the process does not start.
  std::int64_t createWindow(const QVariantMap& initData, QString* error = nullptr);

  // Asks the window to close; a process that has not ended after
  // `graceMs` (on the chat client's clock) is terminated. False for an id
  // the hub does not know.
  bool closeWindow(std::int64_t windowId, std::int64_t graceMs = 3000);
  // Closes every window the hub started (at logout); a spare has no window
  // and stays.
  void closeAllWindows();
  // Asks the window to take the keyboard again (its link reports
  // activateRequested). False for an id without a connected window.
  bool activateWindow(std::int64_t windowId);
  // The window whose method call is being started: valid while a handler runs
  // up to its first wait, 0 at any other time.
  std::int64_t callingWindow() const { return calling_; }

  // Whether a spare process has proven itself and waits for a window.
  bool spareReady() const;
  // The spare's process id, 0 while there is none.
  qint64 spareProcessId() const { return sparePid_; }

  // Window ids whose process has connected and holds its connection.
  QList<std::int64_t> connectedWindows() const;
  int refusedCount() const { return refused_; }

  // The token, for processes that start windows by other means (tests).
  QByteArray tokenForTest() const { return token_; }

 signals:
  void windowConnected(std::int64_t windowId);
  void windowClosed(std::int64_t windowId);
  void connectionRefused(const QString& reason);

 private:
  struct Peer;
  struct Pending {
    std::int64_t windowId;  // 0 for the spare until it is taken
    QVariantMap initData;
    QProcess* process;
  };
  qint64 startProcess(std::int64_t windowId, const QVariantMap& initData, QString* error);
  void welcome(QLocalSocket* socket, const Pending& pending);
  void scheduleSpare();
  void onNewConnection();
  void onReadable(QLocalSocket* socket);
  void refuse(QLocalSocket* socket, const QString& reason);
  void answerCall(QLocalSocket* socket, const QVariantMap& call);

  Options options_;
  QByteArray token_;
  std::unique_ptr<QLocalServer> server_;
  QString path_;
  std::int64_t nextId_ = 2;  // 1 is the main window itself
  QHash<qint64, Pending> pendingByPid_;
  QHash<QLocalSocket*, std::shared_ptr<Peer>> peers_;
  int refused_ = 0;
  MethodLookup lookup_;
  std::int64_t calling_ = 0;
  qint64 sparePid_ = 0;
  QLocalSocket* spareSocket_ = nullptr;  // the spare's proven connection
  std::unique_ptr<platform::async::Timer> spareTimer_;
};

// The child's side: what the hub answered.
struct HubWelcome {
  std::int64_t windowId = 0;
  QVariantMap initData;
  // What came after the welcome in the same read (a close request sent right
  // after it): the link goes on from there.
  QByteArray unread;
};

// Reads the hub token, one line of at most 128 bytes, from standard input.
QByteArray readHubToken();

// Connects to the hub at `socketPath`, proves `token` and waits (in real time,
// before the window's event loop runs) for the answer. A process the hub keeps
// as its spare is told so and then waits without a time limit until it is
// given a window or the hub goes away. The connection stays
// open for the life of `*keep` when that is given. nullopt with `error` set
// when the hub refuses or cannot be reached.
std::optional<HubWelcome> joinHub(const QString& socketPath,
                                  const QByteArray& token,
                                  int timeoutMs,
                                  QString* error,
                                  std::unique_ptr<QLocalSocket>* keep = nullptr);

// A secondary window's link to its hub, over the connection joinHub kept: it
// calls window methods of the main window and hears the hub's close request.
class HubLink : public QObject {
  Q_OBJECT
 public:
  // `unread`: what joinHub read past the welcome (HubWelcome::unread).
  explicit HubLink(std::unique_ptr<QLocalSocket> socket,
                   QObject* parent = nullptr,
                   QByteArray unread = {});
  ~HubLink() override;

  // The main window's answer; throws WindowMethodError when the call fails.
  QCoro::Task<QVariant> callMethod(QString name, QVariant argument);
  bool isConnected() const;

 signals:
  void closeRequested();
  // The hub asks this window to take the keyboard again.
  void activateRequested();
  void disconnected();

 private:
  struct Pending;
  struct Awaiter;
  void onReadable();
  void failAll(const QString& code, const QString& message);

  std::unique_ptr<QLocalSocket> socket_;
  QByteArray buffer_;
  std::int64_t nextCall_ = 1;
  QHash<qint64, std::shared_ptr<Pending>> pending_;
};

}  // namespace platform::windows
