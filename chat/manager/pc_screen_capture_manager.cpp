#include "manager/pc_screen_capture_manager.h"

#include "manager/common_bridge_manager.h"
#include "manager/vantle_klipset.h"
#include "tools/file_util.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "window/desktop_window.h"
#include "window/window_states.h"

#include "platform/async/clock.h"
#include "platform/screengrab/screen_grab.h"
#include "platform/windows/window_shell.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// How long the window manager is given to take a hidden main window off the
// screen before the grab.
constexpr std::int64_t kScmHideSettleMs = 150;

QCoro::Task<void> scmHideMainWindow() {
  if (platform::windows::WindowShell* shell = desktop_window::shell()) {
    shell->hide();
    co_await platform::async::sleepFor(kScmHideSettleMs);
  }
}

void scmShowMainWindow() {
  if (platform::windows::WindowShell* shell = desktop_window::shell()) {
    shell->show();
    shell->activate();
  }
}

std::int64_t scmCreateWindow(const QVariantMap& initData, std::function<void()> onClosed) {
  const std::int64_t id = MultipleWindowUtils::createWindow(initData);
  if (id >= 0)
    MultipleWindowUtils::addCloseListener(id, std::move(onClosed));
  return id;
}

QString scmText(const QJsonValue& v) {
  if (v.isString())
    return v.toString();
  if (v.isDouble()) {
    const double d = v.toDouble();
    return d == std::floor(d) && std::fabs(d) < 1e15 ? QString::number(static_cast<qint64>(d))
                                                     : QString::number(d);
  }
  if (v.isBool())
    return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.isNull() || v.isUndefined())
    return QStringLiteral("null");
  return QString::fromUtf8(v.isArray()
                               ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

}  // namespace

std::optional<CapturedData> captureDesktopDisplay(int number, const QString& path) {
  const QList<platform::windows::ScreenInfo> screens = platform::windows::desktopScreens();
  if (number < 1 || number > screens.size())
    return std::nullopt;
  const platform::windows::ScreenInfo& s = screens[number - 1];
  // The frame is in points with its origin where the screen sits on the X
  // screen; its pixels are the points times the scale.
  platform::screengrab::GrabRect rect;
  rect.x = static_cast<int>(std::lround(s.frame.x()));
  rect.y = static_cast<int>(std::lround(s.frame.y()));
  rect.width = static_cast<int>(std::lround(s.frame.width() * s.scale));
  rect.height = static_cast<int>(std::lround(s.frame.height() * s.scale));
  std::string error;
  // One connection and shared segment for the process's captures: opening them
  // anew (and faulting in a fresh segment) cost more than the grab itself. It
  // is opened again for another display, for a root that has grown since (a
  // screen added: the grab would be cut to the old size) and once when a grab
  // fails (a server that restarted).
  static std::unique_ptr<platform::screengrab::ScreenGrabber> grabber;
  static QByteArray grabberDisplay;
  const QByteArray display = qgetenv("DISPLAY");
  if (grabber && (display != grabberDisplay || rect.x + rect.width > grabber->screenWidth() ||
                  rect.y + rect.height > grabber->screenHeight()))
    grabber.reset();
  platform::screengrab::GrabbedImage grabbed;
  bool grabbedOk = grabber && grabber->grab(rect, &grabbed, &error);
  grabberDisplay = display;
  if (!grabbedOk) {
    grabber = platform::screengrab::ScreenGrabber::open(nullptr, &error);
    grabbedOk = grabber && grabber->grab(rect, &grabbed, &error);
  }
  if (!grabbedOk) {
    Log::w(QStringLiteral("截图失败: ") + QString::fromStdString(error));
    return std::nullopt;
  }
  const QImage image(grabbed.bytes.data(), grabbed.width, grabbed.height, grabbed.bytesPerRow,
                     QImage::Format_RGB32);
  QDir().mkpath(QFileInfo(path).absolutePath());
  // Stored without compression: the file is read once, by the editor, right
  // away, and compressing a whole screen costs more than writing it.
  if (!image.save(path, "PNG", 100) || !QFileInfo::exists(path))
    return std::nullopt;
  return CapturedData{path, grabbed.width, grabbed.height};
}

PCScreenCaptureManager& PCScreenCaptureManager::instance() {
  static PCScreenCaptureManager m;
  return m;
}

PCScreenCaptureManager::PCScreenCaptureManager() : services_(defaultServices()) {}

ScreenCaptureServices PCScreenCaptureManager::defaultServices() {
  ScreenCaptureServices s;
  // X11 asks no permission to read the screen.
  s.hasRecordPermission = [] { return true; };
  s.requestRecordPermission = [] {};
  s.hideMainWindow = scmHideMainWindow;
  s.showMainWindow = scmShowMainWindow;
  s.currentScreenIndex = [] { return CommonBridgeManager::getCurrentScreenIndex(); };
  s.currentMousePosition = [] { return CommonBridgeManager::getCurrentMouseP(); };
  s.captureDisplay = captureDesktopDisplay;
  s.createWindow = scmCreateWindow;
  s.setClipboard = [](QVariantList entries) { return VantleKlipset::setData(std::move(entries)); };
  s.userFolder = [] { return FileUtil::localPath(); };
  return s;
}

void PCScreenCaptureManager::setServicesForTest(ScreenCaptureServices services) {
  services_ = std::move(services);
}

void PCScreenCaptureManager::resetForTest() {
  services_ = defaultServices();
  captureWindow_.reset();
  counter_ = 0;
  hideLast_ = false;
}

QCoro::Task<std::optional<CapturedData>> PCScreenCaptureManager::capture(QWidget*, bool hide) {
  hideLast_ = hide;
  if (!services_.hasRecordPermission()) {
    services_.requestRecordPermission();
    co_return std::nullopt;
  }
  if (hide) {
    auto hiding = services_.hideMainWindow();
    co_await std::move(hiding);
  }
  auto indexTask = services_.currentScreenIndex();
  const int index = co_await std::move(indexTask);
  const QString path = services_.userFolder() + QStringLiteral("/screen_capture/capture") +
                       QString::number(counter_) + QStringLiteral(".png");
  ++counter_;
  const std::optional<CapturedData> data = services_.captureDisplay(index + 1, path);
  Log::d(QStringLiteral("lp = ") + path + QStringLiteral(" CapturedData = ") +
         (data ? data->imagePath : QStringLiteral("null")));
  Log::f(data ? QStringLiteral("%1 %2").arg(data->imageHeight).arg(data->imageWidth)
              : QStringLiteral("null null"));
  MultipleWindowUtils::addWindowHandle(QString::fromLatin1(ScreenCaptureWindowState::className));

  const QList<platform::windows::ScreenInfo> screens = platform::windows::desktopScreens();
  // The captured screen's own scale: the screen at (0, 0) may be another.
  double scale = MultipleWindowUtils::getCaptureScreenScaleForMuti();
  if (index >= 0 && index < screens.size())
    scale = screens[index].scale;
  Log::f(QStringLiteral("scale = %1 width = %2 height = %3")
             .arg(scale)
             .arg(data ? QString::number(data->imageWidth) : QStringLiteral("null"))
             .arg(data ? QString::number(data->imageHeight) : QStringLiteral("null")));

  auto mouseTask = services_.currentMousePosition();
  const QPointF mouse = co_await std::move(mouseTask);
  QVariant screenId;
  for (const platform::windows::ScreenInfo& s : screens)
    if (s.frame.contains(mouse))
      screenId = s.id;

  QVariantMap init{
      {"captureImgPath", path},
      {"captureImgWidth", data ? QVariant(data->imageWidth) : QVariant()},
      {"captureImgHeight", data ? QVariant(data->imageHeight) : QVariant()},
      {"captureImgScalingFactor", scale},
      {"captureScreenId", screenId},
  };
  const std::int64_t window =
      services_.createWindow(ScreenCaptureWindowState::toInitData(init), [this, hide]() {
        captureWindow_.reset();
        Log::d(QStringLiteral("capture window close close = null"));
        if (hide)
          services_.showMainWindow();
      });
  if (window >= 0)
    captureWindow_ = window;
  Log::d(QStringLiteral("capture window = %1").arg(window));
  co_return data;
}

QCoro::Task<QVariant> PCScreenCaptureManager::clipBoardSetDataInMainWindow(QVariant argument) {
  if (argument.typeId() != QMetaType::QString)
    co_return QVariant();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray())
    throw std::invalid_argument("CLIPBOARD_SETDATA: the argument is not a JSON list");
  QVariantList entries;
  for (const QJsonValue& element : doc.array()) {
    if (!element.isObject())
      throw std::invalid_argument("CLIPBOARD_SETDATA: an entry is not a map");
    QVariantMap entry;
    const QJsonObject object = element.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
      entry.insert(it.key(), scmText(it.value()));
    entries << entry;
  }
  auto set = services_.setClipboard(entries);
  co_await std::move(set);
  co_return QVariant();
}

QCoro::Task<QVariant> PCScreenCaptureManager::copyImageToEditorInMainWindow(QVariant) {
  EventBus::instance().commit(QStringLiteral("copy_image_to_editor"), QString());
  co_return QVariant();
}

QCoro::Task<QVariant> PCScreenCaptureManager::captureWindowClose(QVariant) {
  std::fputs("captureWindowClosecaptureWindowClosecaptureWindowClose\n", stdout);
  std::fflush(stdout);
  if (hideLast_)
    services_.showMainWindow();
  co_return QVariant();
}
