#include "ZorviCommonBridgePlugin.h"

#include "platform/channel/channel.h"
#include "platform/notifications/launcher_badge.h"
#include "platform/notifications/window_attention.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <csignal>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodResult;
using platform::channel::Registrar;

namespace {

constexpr qint64 kMd5Chunk = 1 << 20;
const char* const kFrameKey = "VantleMainWindow/frame";

// Debug lines go to standard output only.
void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

struct BridgeState {
  long long enterNum = 0;
  QPointer<QWidget> vantleWindow;
  std::optional<MethodChannel> commonMethodChannel;
  long long attentionRequestId = 0;
  QSystemTrayIcon* statusItem = nullptr;
  Registrar* registrar = nullptr;  // the first one, for its view's window
  QObject* frameKeeper = nullptr;
};

BridgeState& state() {
  static BridgeState s;
  return s;
}

bool startedByWindowHub() {
  const char* hub = std::getenv("ZORVI_WINDOW_HUB");
  return hub && *hub;
}

QWidget* registrarWindow() {
  Registrar* r = state().registrar;
  if (!r || !r->view())
    return nullptr;
  return r->view()->window();
}

// The frames file and its folder are the user's alone, whatever the umask: missing folders are
// made 0700, the file 0600 (narrowed when it is wider) before the settings write it; their
// rewrite keeps the mode.
void preparePrivateFile(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  QStringList missing;
  for (QString at = folder; !QFileInfo::exists(at);) {
    missing.prepend(at);
    const QString up = QFileInfo(at).absolutePath();
    if (up == at)
      break;
    at = up;
  }
  for (const QString& dir : missing)
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
  struct stat st {};
  if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & 077))
    ::chmod(QFile::encodeName(folder).constData(), 0700);
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077))
    ::fchmod(fd, 0600);
  ::close(fd);
}

// Keeps the window's frame in the settings file whenever it moves or resizes.
class FrameKeeper : public QObject {
 public:
  explicit FrameKeeper(QWidget* window) : QObject(window) { window->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
      auto* w = static_cast<QWidget*>(watched);
      preparePrivateFile(ZorviCommonBridgePlugin::frameSettingsPath());
      QSettings settings(ZorviCommonBridgePlugin::frameSettingsPath(), QSettings::IniFormat);
      settings.setValue(kFrameKey, w->geometry());
    }
    return false;
  }
};

void restoreFrame(QWidget* window) {
  QSettings settings(ZorviCommonBridgePlugin::frameSettingsPath(), QSettings::IniFormat);
  const QRect frame = settings.value(kFrameKey).toRect();
  if (!frame.isValid())
    return;
  // A frame on a screen that is gone would hide the window.
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().intersects(frame)) {
      window->setGeometry(frame);
      return;
    }
}

bool isInteger(const QVariant& v) {
  const int id = v.metaType().id();
  return id == QMetaType::Int || id == QMetaType::LongLong;
}

void setWindowSize(const QVariant& arguments) {
  if (arguments.metaType().id() != QMetaType::QVariantMap)
    return;
  const QVariantMap args = arguments.toMap();
  const QVariant resizable = args.value("resizeble"), width = args.value("width"),
                 height = args.value("height");
  if (resizable.metaType().id() != QMetaType::Bool || !isInteger(width) || !isInteger(height))
    return;
  auto& s = state();
  if (!s.vantleWindow)
    s.vantleWindow = registrarWindow();
  QWidget* window = s.vantleWindow;
  if (!window)
    return;
  const int w = width.toInt(), h = height.toInt();
  if (w <= 0 || h <= 0)
    return;
  const QRect old = window->geometry();
  // The lower-left corner stays where it is: a change of height moves the top.
  const QRect target(old.left(), old.top() + old.height() - h, w, h);
  if (resizable.toBool()) {
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setGeometry(target);
  } else {
    window->setFixedSize(w, h);
    window->setGeometry(target);
  }
}

// The X screen that holds the pointer (-1 when it cannot be told). With
// several X screens each is a desktop of its own whose screens start at the
// origin, so the pointer's coordinates alone do not say where it is.
int pointerXScreen() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c)
    return -1;
  int n = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++n) {
    xcb_query_pointer_reply_t* r =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, it.data->root), nullptr);
    const bool here = r && r->same_screen;
    std::free(r);
    if (here)
      return n;
  }
  return -1;
}

// Each screen's desktop, numbered in the order Qt lists them: one per X screen.
QList<int> screenDesktops(const QList<QScreen*>& screens) {
  QList<QScreen*> firsts;
  QList<int> out;
  for (QScreen* s : screens) {
    int d = 0;
    while (d < firsts.size() && !s->virtualSiblings().contains(firsts[d]))
      ++d;
    if (d == firsts.size())
      firsts << s;
    out << d;
  }
  return out;
}

// The screens and the desktop of the pointer, read together.
struct PointerScreens {
  QList<QRect> geometries;
  QList<int> desktops;
  int pointerDesktop = -1;
};

PointerScreens pointerScreens() {
  PointerScreens out;
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* s : screens)
    out.geometries << s->geometry();
  out.desktops = screenDesktops(screens);
  // One desktop: its screens share one coordinate space, nothing to choose.
  if (!out.desktops.isEmpty() && *std::max_element(out.desktops.begin(), out.desktops.end()) > 0)
    out.pointerDesktop = pointerXScreen();
  return out;
}

int currentScreenIndex() {
  const PointerScreens s = pointerScreens();
  return ZorviCommonBridgePlugin::screenIndexAt(QCursor::pos(), s.geometries, s.desktops,
                                                s.pointerDesktop);
}

QVariantList currentMouseP() {
  const PointerScreens all = pointerScreens();
  QList<QRectF> screens;
  for (int i = 0; i < all.geometries.size(); ++i) {
    if (all.pointerDesktop >= 0 && all.desktops[i] != all.pointerDesktop)
      continue;
    const QRect g = all.geometries[i];
    screens << QRectF(g);
    say(QStringLiteral("screen origin (%1, %2) size (%3, %4)")
            .arg(g.x())
            .arg(g.y())
            .arg(g.width())
            .arg(g.height()));
  }
  const QPointF p = ZorviCommonBridgePlugin::lowerLeftOrigin(QPointF(QCursor::pos()), screens);
  say(QStringLiteral("mouse (%1, %2)").arg(p.x()).arg(p.y()));
  return {p.x(), p.y()};
}

// A client that another one started (多开, "AUTO_LOGIN=OFF") shares the first one's settings.
bool startedAsAnotherClient() {
  return QCoreApplication::arguments().contains(QStringLiteral("AUTO_LOGIN=OFF"));
}

void setVantleWindow() {
  auto& s = state();
  if (s.vantleWindow)
    return;
  QWidget* window = registrarWindow();
  if (!window)
    return;
  s.vantleWindow = window;
  // The kept frame is the first client's: another client took it and opened exactly over the
  // first window, and its own moves would send the first one's next start to where it was.
  // It opens beside the first window instead (the client places it).
  if (startedAsAnotherClient())
    return;
  restoreFrame(window);
  s.frameKeeper = new FrameKeeper(window);
}

bool locateFile(const QVariant& argument) {
  if (argument.metaType().id() != QMetaType::QString)
    return false;
  // A URL, not a path: text that is no valid URL (an unescaped space) fails.
  const QUrl url(argument.toString(), QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile() || url.path().isEmpty())
    return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
  call.setAutoStartService(false);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

QWidget* attentionWindow() {
  auto& s = state();
  return s.vantleWindow ? s.vantleWindow.data() : registrarWindow();
}

bool startDetached(const QString& what, const QString& program, const QStringList& arguments) {
  const QFileInfo info(program);
  if (!info.isFile() || !info.isExecutable()) {
    say(QStringLiteral("%1: %2 not found").arg(what, program));
    return false;
  }
  if (!QProcess::startDetached(program, arguments)) {
    say(QStringLiteral("%1: %2 did not start").arg(what, program));
    return false;
  }
  return true;
}

// Another client instance, as a child of this one: it ends when this client
// ends, however that happens (the kernel tells it when its parent is gone), and
// its console is this one's. It learns where this client's window is now
// ($ZORVI_OPENED_BESIDE, "x,y" of its content), so that it opens beside it.
void startChildClient(const QString& program, const QStringList& arguments) {
  const QFileInfo info(program);
  if (!info.isFile() || !info.isExecutable()) {
    say(QStringLiteral("multipleOpen: %1 not found").arg(program));
    return;
  }
  auto* child = new QProcess(QCoreApplication::instance());
  child->setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ZORVI_OPENED_BESIDE"));
  if (const QWidget* first = attentionWindow()) {
    const QPoint at = first->geometry().topLeft();
    env.insert(QStringLiteral("ZORVI_OPENED_BESIDE"),
               QStringLiteral("%1,%2").arg(at.x()).arg(at.y()));
  }
  child->setProcessEnvironment(env);
  child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  QObject::connect(child, &QProcess::finished, child, &QObject::deleteLater);
  QObject::connect(child, &QProcess::errorOccurred, child, [child](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      say(QStringLiteral("multipleOpen: %1 did not start").arg(child->program()));
      child->deleteLater();
    }
  });
  // On a regular quit the child is asked to end first, not killed.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, child, [child] {
    child->terminate();
    child->waitForFinished(3000);
  });
  child->start(program, arguments);
}

void mouseClickHandler(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger) {
    say(QStringLiteral("right"));
    return;
  }
  say(QStringLiteral("left"));
  QWidget* window = state().vantleWindow;
  if (!window)
    return;
  if (window->isMinimized())
    window->showNormal();
  else
    window->show();
  window->raise();
  window->activateWindow();
}

void onInit() {
  const QString icon = ZorviCommonBridgePlugin::resourceDir() + "/image/StatusIcon@2x.png";
  if (!QFileInfo(icon).isFile()) {
    say(QStringLiteral("ZorviCommonBridgePlugin: no status icon at ") + icon);
    return;
  }
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return;
  auto* item = new QSystemTrayIcon(QIcon(icon), QCoreApplication::instance());
  QObject::connect(item, &QSystemTrayIcon::activated, item, &mouseClickHandler);
  item->show();
  state().statusItem = item;
}

void clearBadge() {
  platform::notifications::LauncherBadge().setCount(0);
}

void handle(const MethodCall& call, MethodResult result) {
  const QString& m = call.method;
  auto& s = state();
  if (m == QLatin1String("setCookies")) {
    // Accepted without effect.
  } else if (m == QLatin1String("setWindowSize")) {
    setWindowSize(call.arguments);
  } else if (m == QLatin1String("getCurrentScreenIndex")) {
    result.success(currentScreenIndex());
  } else if (m == QLatin1String("getCurrentMouseP")) {
    result.success(currentMouseP());
  } else if (m == QLatin1String("getFileMd5")) {
    std::optional<QString> digest;
    if (call.arguments.metaType().id() == QMetaType::QString)
      digest = ZorviCommonBridgePlugin::md5File(call.arguments.toString());
    result.success(digest ? QVariant(*digest) : QVariant());
  } else if (m == QLatin1String("setVantleWindow")) {
    setVantleWindow();
  } else if (m == QLatin1String("locateFile")) {
    result.success(locateFile(call.arguments));
  } else if (m == QLatin1String("requestUserAttention")) {
    if (platform::notifications::requestAttention(attentionWindow()))
      ++s.attentionRequestId;
  } else if (m == QLatin1String("cancelUserAttentionRequest")) {
    platform::notifications::cancelAttention(attentionWindow());
  } else if (m == QLatin1String("openmivro")) {
    // The answer tells the casting dialog whether the program is there to start.
    result.success(startDetached(QStringLiteral("openmivro"),
                                 ZorviCommonBridgePlugin::castingProgram(),
                                 {QStringLiteral("/bin")}));
  } else if (m == QLatin1String("multipleOpen")) {
    const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    startChildClient(
        ZorviCommonBridgePlugin::clientProgram(),
        {QStringLiteral("AUTO_LOGIN=OFF"),
         QStringLiteral("PUSH_IDENTIFIER_") + ZorviCommonBridgePlugin::shortestSeconds(seconds)});
  } else if (m == QLatin1String("enumProcess")) {
    result.success(QStringLiteral("macosProcess"));
  }
  // Any other name ends without a reply.
}

}  // namespace

void ZorviCommonBridgePlugin::registerWith(Registrar* registrar) {
  auto& s = state();
  // A secondary window's process has had its first registration in the main window.
  s.enterNum += (s.enterNum == 0 && startedByWindowHub()) ? 2 : 1;
  say(QStringLiteral("ZorviCommonBridgePlugin register ") + QString::number(s.enterNum));
  if (s.enterNum != 1 || !registrar)
    return;
  s.registrar = registrar;
  onInit();
  MethodChannel channel(registrar->messenger(),
                        QStringLiteral("com.mbelmo.vantleZorvi/common_bridge"));
  if (!s.commonMethodChannel)
    s.commonMethodChannel = channel;
  say(QStringLiteral("ZorviCommonBridgePlugin.commonMethodChannel 注册"));
  channel.setMethodCallHandler(&handle);
  if (QCoreApplication::instance())
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     QCoreApplication::instance(), &clearBadge);
}

std::optional<QString> ZorviCommonBridgePlugin::md5File(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    say(QStringLiteral("Cannot open file:") + file.errorString());
    return std::nullopt;
  }
  QCryptographicHash md5(QCryptographicHash::Md5);
  for (;;) {
    const QByteArray chunk = file.read(kMd5Chunk);
    if (chunk.isEmpty())
      break;
    md5.addData(chunk);
  }
  return QString::fromLatin1(md5.result().toHex());
}

int ZorviCommonBridgePlugin::screenIndexAt(QPoint pointer,
                                           const QList<QRect>& screens,
                                           const QList<int>& desktops,
                                           int pointerDesktop) {
  for (int i = 0; i < screens.size(); ++i) {
    if (pointerDesktop >= 0 && (i >= desktops.size() || desktops[i] != pointerDesktop))
      continue;
    if (screens[i].contains(pointer))
      return i;
  }
  return -1;
}

QPointF ZorviCommonBridgePlugin::lowerLeftOrigin(QPointF pointer, const QList<QRectF>& screens) {
  if (screens.isEmpty())
    return pointer;
  const QRectF* reference = nullptr;
  for (const QRectF& r : screens)
    if (r.left() == 0 && r.top() == 0)
      reference = &r;
  if (!reference) {
    reference = &screens.front();
    for (const QRectF& r : screens)
      if (pointer.x() >= r.left() && pointer.x() < r.right())
        reference = &r;
  }
  return QPointF(pointer.x(), reference->bottom() - pointer.y());
}

QString ZorviCommonBridgePlugin::shortestSeconds(double seconds) {
  return QString::number(seconds, 'g', QLocale::FloatingPointShortest);
}

QString ZorviCommonBridgePlugin::resourceDir() {
  const QString set = qEnvironmentVariable("ZORVI_BRIDGE_RESOURCES");
  if (!set.isEmpty())
    return set;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ZorviCommonBridgePlugin::resourceDir), &info) &&
      info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() +
           "/zorvi_common_bridge";
  return QStringLiteral("zorvi_common_bridge");
}

namespace {
QString programDir() {
  const QString set = qEnvironmentVariable("ZORVI_PROGRAM_DIR");
  return set.isEmpty() ? QCoreApplication::applicationDirPath() : set;
}
}  // namespace

QString ZorviCommonBridgePlugin::castingProgram() {
  const QString set = qEnvironmentVariable("ZORVI_CASTING_PROGRAM");
  return set.isEmpty() ? programDir() + "/Lumora" : set;
}

QString ZorviCommonBridgePlugin::clientProgram() {
  return programDir() + "/zorvi";
}

QString ZorviCommonBridgePlugin::frameSettingsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/zorvi/window_frames.ini";
}

ZORVI_PLUGIN_EXPORT void zorvi_plugin_register(platform::channel::Registrar* registrar) {
  ZorviCommonBridgePlugin::registerWith(registrar);
}
