#include "utils/multiple_windows.h"

#include "main/window_host.h"
#include "routers_config/route_config.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "window/window_states.h"

#include "platform/windows/window_hub.h"
#include "platform/windows/window_shell.h"

#include <QList>
#include <QPair>

#include <memory>
#include <stdexcept>

namespace {

struct MwRegistry {
  QList<QPair<QString, std::int64_t>> windows;
  QStringList pending;  // names waiting for the next created window
  platform::windows::WindowHub* testHub = nullptr;
  platform::windows::HubLink* testLink = nullptr;
  bool testHubSet = false;
  bool testLinkSet = false;
};

MwRegistry& mwRegistry() {
  static MwRegistry r;
  return r;
}

platform::windows::WindowHub* mwHub() {
  if (mwRegistry().testHubSet)
    return mwRegistry().testHub;
  try {
    return app::windowHost().hub;
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

platform::windows::HubLink* mwLink() {
  if (mwRegistry().testLinkSet)
    return mwRegistry().testLink;
  try {
    return app::windowHost().hubLink;
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

}  // namespace

void MultipleWindowUtils::addWindowHandle(const QString& handle,
                                          std::optional<std::int64_t> window) {
  if (window)
    mwRegistry().windows.append({handle, *window});
  else
    mwRegistry().pending.append(handle);
}

std::int64_t MultipleWindowUtils::createWindow(const QVariantMap& initData) {
  MwRegistry& r = mwRegistry();
  const QStringList names = std::exchange(r.pending, QStringList());
  platform::windows::WindowHub* hub = mwHub();
  if (!hub) {
    // Only the main window serves the hub that starts window processes.
    Log::w(QStringLiteral("创建窗口失败: 此窗口不能创建窗口 ") +
           initData.value("class").toString());
    return -1;
  }
  // A window whose page is not built is not opened; the route table logs it.
  const WindowState state = chooseWindowState(QVariant(initData));
  if (const auto* secondary = std::get_if<SecondaryWindowState>(&state))
    if (!secondary->route.isEmpty() && !RouteConfig::ensureBuilt(secondary->route)) {
      ToastUtils::show(QStringLiteral("该功能尚未接入"));
      return -1;
    }
  QString error;
  const std::int64_t id = hub->createWindow(initData, &error);
  if (id < 0) {
    Log::w(QStringLiteral("创建窗口失败: ") + error);
    return -1;
  }
  for (const QString& name : names)
    r.windows.append({name, id});
  return id;
}

QCoro::Task<void> MultipleWindowUtils::closeWindowByHandle(QString handle) {
  MwRegistry& r = mwRegistry();
  QList<std::int64_t> targets;
  for (auto it = r.windows.begin(); it != r.windows.end();) {
    if (it->first == handle) {
      targets << it->second;
      it = r.windows.erase(it);
    } else {
      ++it;
    }
  }
  for (std::int64_t id : targets) {
    Log::f(QStringLiteral("targetWindow = %1").arg(id));
    platform::windows::WindowHub* hub = mwHub();
    if (id == kMainWindow || !hub || !hub->closeWindow(id))
      Log::f(QStringLiteral("closeWindowByHandle error window %1 is not a window of this instance")
                 .arg(id));
  }
  co_return;
}

QCoro::Task<QVariant> MultipleWindowUtils::callWindowMethod(QString name, QVariant argument) {
  platform::windows::HubLink* link = mwLink();
  if (!link)
    co_return QVariant();
  QCoro::Task<QVariant> call = link->callMethod(name, argument);
  QVariant answer = co_await std::move(call);
  co_return answer;
}

bool MultipleWindowUtils::hasParentWindow() {
  return mwLink() != nullptr;
}

std::int64_t MultipleWindowUtils::callingWindow() {
  platform::windows::WindowHub* hub = mwHub();
  return hub ? hub->callingWindow() : 0;
}

bool MultipleWindowUtils::activateWindow(std::int64_t window) {
  platform::windows::WindowHub* hub = mwHub();
  return hub && hub->activateWindow(window);
}

bool MultipleWindowUtils::addCloseListener(std::int64_t window, std::function<void()> onClosed) {
  platform::windows::WindowHub* hub = mwHub();
  if (!hub)
    return false;
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection =
      QObject::connect(hub, &platform::windows::WindowHub::windowClosed, hub,
                       [window, connection, onClosed = std::move(onClosed)](std::int64_t closed) {
                         if (closed != window)
                           return;
                         QObject::disconnect(*connection);
                         onClosed();
                       });
  return true;
}

double MultipleWindowUtils::getCaptureScreenScaleForMuti() {
  double scale = 1.0;
  for (const platform::windows::ScreenInfo& s : platform::windows::desktopScreens())
    if (s.frame.contains(QPointF(0, 0)))
      scale = s.scale;
  return scale;
}

QList<std::int64_t> MultipleWindowUtils::windowsOf(const QString& handle) {
  QList<std::int64_t> out;
  for (const auto& [name, id] : mwRegistry().windows)
    if (name == handle)
      out << id;
  return out;
}

void MultipleWindowUtils::setHubForTest(platform::windows::WindowHub* hub) {
  mwRegistry().testHub = hub;
  mwRegistry().testHubSet = true;
}

void MultipleWindowUtils::setLinkForTest(platform::windows::HubLink* link) {
  mwRegistry().testLink = link;
  mwRegistry().testLinkSet = true;
}

void MultipleWindowUtils::resetForTest() {
  mwRegistry() = MwRegistry();
}
