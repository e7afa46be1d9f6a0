#include "window/desktop_windows.h"

#include "common/constants.h"
#include "manager/pc_hotkey_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/window_util.h"
#include "window/main_window_controller.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVariantMap>
#include <QWidget>

#include <any>
#include <utility>
#include <vector>

namespace desktop_windows {
namespace {

using platform::windows::FrameKind;
using platform::windows::WindowGeometry;
using platform::windows::WindowStyle;

bool dwIs(const QString& cls, const char* name) {
  return cls == QLatin1String(name);
}

bool dwContentKind(const QString& cls) {
  return dwIs(cls, UserCardInfoWindowState::className) ||
         dwIs(cls, GroupCardInfoWindowState::className) ||
         dwIs(cls, PhotoViewWindowState::className) ||
         dwIs(cls, CollectionMessageDetailWindowState::className);
}

WindowGeometry dwCentred(const platform::windows::WindowShell& shell, QSizeF size) {
  WindowGeometry g;
  g.contentSize = size;
  g.frameSize = size;
  // Without a screen only the size is set.
  if (auto screen = shell.screen()) {
    const QRectF work = screen->workArea;
    g.contentOrigin = QPointF(work.left() + (work.width() - size.width()) / 2,
                              work.top() + (work.height() - size.height()) / 2);
  }
  return g;
}

// Escape, Ctrl+W and Enter reach the window's pages as events.
// Close requests of a secondary window: the image viewer tells its page first.
class DwCloseFilter : public QObject {
 public:
  DwCloseFilter(QWidget* window, bool photoViewer) : QObject(window), photoViewer_(photoViewer) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close && photoViewer_ && !told_) {
      told_ = true;
      EventBus::instance().commit(QStringLiteral("sub_window_close"), QVariantMap());
    }
    return false;
  }

 private:
  bool photoViewer_;
  bool told_ = false;
};

// A window that Escape closes takes the focus when it is shown, so that its
// Escape (the window's own keys) closes it at once, without a click into it
// first: nothing else gives it the keyboard where no window manager runs.
class DwActivateOnShow : public QObject {
 public:
  explicit DwActivateOnShow(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      window_->removeEventFilter(this);
      QMetaObject::invokeMethod(
          window_,
          [w = window_] {
            w->raise();
            w->activateWindow();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* window_;
};

void dwCloseOnKeys(QWidget* window, bool logOthers) {
  auto close = [window](const QString& name, const std::any&, const std::any&) {
    Log::d(QStringLiteral("关闭窗口 ") + name);
    // After the delivery: closing ends the window's objects.
    QMetaObject::invokeMethod(
        window,
        [window] {
          window->close();
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  };
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  for (const char* name : {"escape_key_press", "command_w"}) {
    const QString n = QString::fromLatin1(name);
    handles.push_back({n, EventBus::instance().addEvent(n, close, window)});
  }
  if (logOthers)
    handles.push_back(
        {QStringLiteral("enter_key_press"),
         EventBus::instance().addEvent(QStringLiteral("enter_key_press"),
                                       [](const QString&, const std::any&, const std::any&) {
                                         Log::d(QStringLiteral("未捕获事件key"));
                                       })});
  // The registrations go with the window.
  QObject::connect(window, &QObject::destroyed, [handles] {
    for (const auto& [name, handle] : handles)
      EventBus::instance().removeEvent(name, handle);
  });
}

}  // namespace

WindowStyle styleOf(const QString& cls) {
  WindowStyle s;
  s.frame = FrameKind::titleless;
  s.closable = true;
  s.maximisable = true;
  if (dwIs(cls, UserCardInfoWindowState::className) ||
      dwIs(cls, GroupCardInfoWindowState::className) ||
      dwIs(cls, CollectionMessageDetailWindowState::className) ||
      dwIs(cls, AboutWindowState::className)) {
    s.resizable = false;
    s.minimisable = false;
    s.fullScreen = false;
  } else if (dwIs(cls, PhotoViewWindowState::className)) {
    s.resizable = true;
    s.minimisable = true;
    s.fullScreen = true;
  } else if (dwIs(cls, GroupInvitationWindowState::className)) {
    s.resizable = false;
    s.minimisable = true;
    s.fullScreen = true;
  } else if (dwIs(cls, ScreenCaptureWindowState::className)) {
    s.frame = FrameKind::none;
    s.resizable = true;
    s.minimisable = true;
    s.fullScreen = true;
    s.alwaysOnTop = true;
    s.level = 1001;
  } else {
    // The main window.
    s.resizable = false;
    s.minimisable = true;
    s.fullScreen = true;
  }
  return s;
}

std::optional<WindowGeometry> startGeometry(const WindowState& state,
                                            const platform::windows::WindowShell& shell,
                                            QString* error) {
  const auto* secondary = std::get_if<SecondaryWindowState>(&state);
  if (!secondary) {
    // The main window starts at the login size, where the shell puts it; another client (多开)
    // opens beside the first one's window, not where the first one was kept.
    const QSizeF size(WindowUtil::kLoginWidth, WindowUtil::kLoginHeight);
    WindowGeometry g;
    g.frameSize = size;
    g.contentSize = size;
    if (Constants::IS_MULTIPLE_OPEN)
      if (const std::optional<platform::windows::ScreenInfo> screen = shell.screen())
        g.contentOrigin = WindowUtil::openingOrigin(size, screen->workArea);
    return g;
  }
  const QString& cls = secondary->windowClass;
  const QVariantMap& data = secondary->initData;
  if (dwContentKind(cls)) {
    double v[4] = {};
    const char* keys[4] = {"newWindowOriginX", "newWindowOriginY", "newWindowWidth",
                           "newWindowHeight"};
    for (int i = 0; i < 4; ++i) {
      const QVariant value = data.value(QString::fromLatin1(keys[i]));
      if (value.typeId() != QMetaType::Double) {
        if (error)
          *error = QStringLiteral("%1 of %2 is missing or not a floating-point number")
                       .arg(QString::fromLatin1(keys[i]), cls);
        return std::nullopt;
      }
      v[i] = value.toDouble();
    }
    WindowGeometry g;
    g.contentOrigin = QPointF(v[0], v[1]);
    g.contentSize = QSizeF(v[2], v[3]);
    g.preferContent = false;
    return g;
  }
  if (dwIs(cls, AboutWindowState::className))
    return dwCentred(shell, QSizeF(400, 230));
  if (dwIs(cls, GroupInvitationWindowState::className))
    return dwCentred(shell, QSizeF(600, 600));
  if (dwIs(cls, ScreenCaptureWindowState::className)) {
    const std::optional<platform::windows::ScreenInfo> current = shell.screen();
    if (!current) {
      if (error)
        *error = QStringLiteral("no screen for the capture window");
      return std::nullopt;
    }
    WindowGeometry g;
    const QVariant id = data.value(QStringLiteral("captureScreenId"));
    if (id.isValid() && !id.isNull()) {
      for (const auto& s : shell.screens()) {
        if (s.id == id.toInt()) {
          g.contentOrigin = s.frame.topLeft();
          g.contentSize = s.frame.size();
          return g;
        }
      }
    }
    g.contentOrigin = current->frame.topLeft();
    g.contentSize = QSizeF(500, 300);
    return g;
  }
  return WindowGeometry();
}

bool initialise(const WindowState& state, platform::windows::WindowShell& shell, QWidget* window) {
  const auto* secondary = std::get_if<SecondaryWindowState>(&state);
  const QString cls = secondary ? secondary->windowClass : QString();
  if (secondary && dwIs(cls, ScreenCaptureWindowState::className))
    Log::f(QStringLiteral("初始化参数 ") + QString::number(secondary->initData.size()) +
           QStringLiteral(" keys"));
  QString error;
  const std::optional<WindowGeometry> geometry = startGeometry(state, shell, &error);
  if (!geometry) {
    Log::w(QStringLiteral("窗口初始化失败: ") + error);
    return false;
  }
  // The style first: a fixed window takes the size it is then given.
  shell.setStyle(styleOf(cls));
  shell.setGeometry(*geometry);
  // Escape, Enter and Ctrl+W reach the window as the hot keys registered.
  PCHotKeyManager::instance().attachWindow(window);
  if (!secondary) {
    new MainWindowController(shell, window);
  } else {
    if (!dwIs(cls, ScreenCaptureWindowState::className))
      dwCloseOnKeys(window, dwIs(cls, AboutWindowState::className));
    new DwCloseFilter(window, dwIs(cls, PhotoViewWindowState::className));
    // Every secondary window closes by its keys (Escape), the capture overlay by its own.
    new DwActivateOnShow(window);
  }
  shell.show();
  return true;
}

}  // namespace desktop_windows
