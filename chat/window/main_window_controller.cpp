#include "window/main_window_controller.h"

#include "manager/global_store.h"
#include "network/pb_message_parser.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/storage_util.h"
#include "window/about_window.h"
#include "window/main_window_menu.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/windows/window_shell.h"

#include <QEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QResizeEvent>
#include <QVariantMap>
#include <QWidget>

#include <any>

namespace {

MainWindowController* g_mainWindow = nullptr;

std::int64_t mwcStored(const char* key) {
  try {
    return StorageUtil::_ins().getInt(QString::fromLatin1(key)).value_or(0);
  } catch (const PreferenceTypeError&) {
    return 0;
  }
}

}  // namespace

MainWindowController::MainWindowController(platform::windows::WindowShell& shell, QWidget* window)
    : QObject(window), shell_(shell), window_(window) {
  g_mainWindow = this;
  auto on = [this](const char* name, EventBus::Callback cb) {
    const QString n = QString::fromLatin1(name);
    handles_.push_back({n, EventBus::instance().addEvent(n, std::move(cb), this)});
  };
  on("window_switch_activate", [this](const QString&, const std::any&, const std::any&) {
    const bool active = GlobalStore::state().windowActive;
    Log::d(QStringLiteral("切换 WINDOW_SWITCH_ACTIVATE  isActive:") + (active ? "true" : "false"));
    Log::f(QStringLiteral("切换 WINDOW_SWITCH_ACTIVATE  isActive:") + (active ? "true" : "false"));
    // Lowering alone leaves the window in front when nothing else is open:
    // the key hides it, and brings it back from hidden or minimised.
    if (active && shell_.isVisible()) {
      deactivate();
      shell_.hide();
    } else {
      activate();
    }
  });
  on("SHOW_HIDE_WINDOW", [this](const QString&, const std::any& payload, const std::any&) {
    const bool* show = std::any_cast<bool>(&payload);
    if (show && *show)
      activate();
    else
      deactivate();
  });
  on("show_hide_window_menu_copy",
     [this](const QString&, const std::any& payload, const std::any&) {
       if (const bool* b = std::any_cast<bool>(&payload)) {
         editEntries_ = *b;
         installMenu();
       }
     });
  auto closingKey = [this](const QString&, const std::any&, const std::any&) {
    shell_.deactivate();
  };
  on("escape_key_press", closingKey);
  on("command_w", closingKey);
  MultipleWindowUtils::addWindowHandle(QStringLiteral("MainWindow"),
                                       MultipleWindowUtils::getMainWindow());
  window->installEventFilter(this);
  installMenu();
}

void MainWindowController::installMenu() {
  // The menu bar sits on top of the window's content.
  QLayout* layout = window_->layout();
  if (!layout)
    return;
  QMenuBar* old = menu_;
  menu_ = main_window_menu::build(*this, window_, editEntries_);
  layout->setMenuBar(menu_);
  delete old;
}

MainWindowController::~MainWindowController() {
  for (const auto& [name, handle] : handles_)
    EventBus::instance().removeEvent(name, handle);
  if (g_mainWindow == this)
    g_mainWindow = nullptr;
}

MainWindowController* MainWindowController::instance() {
  return g_mainWindow;
}

void MainWindowController::activate() {
  updateLeaveTime(true);
  notifyActiveChanged(true);
  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(true));
  shell_.activate();
}

void MainWindowController::deactivate() {
  updateLeaveTime(false);
  notifyActiveChanged(false);
  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(false));
  shell_.deactivate();
}

void MainWindowController::updateLeaveTime(bool active) {
  AutoReplySettings::current().leaveTime = active ? 0 : platform::async::Clock::current().wallMs();
}

void MainWindowController::notifyActiveChanged(bool active) {
  EventBus::instance().commit(
      active ? QStringLiteral("ON_APPLICATION_RESUME") : QStringLiteral("ON_APPLICATION_INACTIVE"),
      QVariantMap());
}

QCoro::Task<void> MainWindowController::updateWindowSizeCache(int width, int height) {
  Log::d(QStringLiteral("updateWindowSizeCache size :%1 x %2").arg(width).arg(height));
  const std::int64_t oldWidth = mwcStored("main_window_width");
  const std::int64_t oldHeight = mwcStored("main_window_height");
  Log::f(QStringLiteral("窗口尺寸 旧 %1 x %2 新 %3 x %4")
             .arg(oldWidth)
             .arg(oldHeight)
             .arg(width)
             .arg(height));
  if (width > 0 && height > 0 && (width != oldWidth || height != oldHeight)) {
    StorageUtil::_ins().putInt(QStringLiteral("main_window_width"), width);
    StorageUtil::_ins().putInt(QStringLiteral("main_window_height"), height);
  }
  co_return;
}

void MainWindowController::onCloseRequest() {
  if (closeGuard_)
    return;
  closeGuard_ = true;
  shell_.deactivate();
  QPointer<MainWindowController> self(this);
  platform::async::Clock::current().schedule(kCloseGuardMs, [self] {
    if (self)
      self->closeGuard_ = false;
  });
}

QCoro::Task<void> MainWindowController::showAboutWindow() {
  co_await AboutWindowWindow::open();
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_)
    return false;
  switch (event->type()) {
    case QEvent::Close:
      event->ignore();
      onCloseRequest();
      return true;
    case QEvent::ActivationChange: {
      const bool active = window_->isActiveWindow();
      updateLeaveTime(active);
      notifyActiveChanged(active);
      Log::f(QStringLiteral("window.windowStateFlagsEvent flag: %1 self isActive = %2")
                 .arg(int(window_->windowState()))
                 .arg(active ? "true" : "false"));
      GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(active));
      break;
    }
    case QEvent::Resize: {
      // Only the home can be resized: the fixed sizes of the start and the login are the
      // client's, and kept as the home's they brought the home back at the login size.
      if (!shell_.style().resizable)
        break;
      const QSize size = static_cast<QResizeEvent*>(event)->size();
      platform::async::spawn(updateWindowSizeCache(size.width(), size.height()));
      break;
    }
    default:
      break;
  }
  return false;
}
