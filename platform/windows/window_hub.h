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

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QProcess;

namespace platform::windows {

// Set in the environment of every window process the hub starts: the socket.
inline constexpr const char* kHubSocketEnv = "ZORVI_WINDOW_HUB";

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
  };

  explicit WindowHub(Options options, QObject* parent = nullptr);
  WindowHub() : WindowHub(Options{}) {}
  ~WindowHub() override;

  bool listen(QString* error = nullptr);
  QString socketPath() const;

  // Starts a new window process with `initData`; its window id (> 0), or -1
  // when the process does not start.
  std::int64_t createWindow(const QVariantMap& initData, QString* error = nullptr);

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
    std::int64_t windowId;
    QVariantMap initData;
    QProcess* process;
  };
  void onNewConnection();
  void onReadable(QLocalSocket* socket);
  void refuse(QLocalSocket* socket, const QString& reason);

  Options options_;
  QByteArray token_;
  std::unique_ptr<QLocalServer> server_;
  QString path_;
  std::int64_t nextId_ = 1;
  QHash<qint64, Pending> pendingByPid_;
  QHash<QLocalSocket*, std::shared_ptr<Peer>> peers_;
  int refused_ = 0;
};

// The child's side: what the hub answered.
struct HubWelcome {
  std::int64_t windowId = 0;
  QVariantMap initData;
};

// Reads the hub token, one line of at most 128 bytes, from standard input.
QByteArray readHubToken();

// Connects to the hub at `socketPath`, proves `token` and waits (in real time,
// before the window's event loop runs) for the answer. The connection stays
// open for the life of `*keep` when that is given. nullopt with `error` set
// when the hub refuses or cannot be reached.
std::optional<HubWelcome> joinHub(const QString& socketPath,
                                  const QByteArray& token,
                                  int timeoutMs,
                                  QString* error,
                                  std::unique_ptr<QLocalSocket>* keep = nullptr);

}  // namespace platform::windows
