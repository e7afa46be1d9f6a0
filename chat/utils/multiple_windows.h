// The windows this window instance created or is, by handle name, and the
// window methods a secondary window asks of the main window.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform::windows {
class HubLink;
class WindowHub;
}  // namespace platform::windows

class MultipleWindowUtils {
 public:
  // The main window's number: the first window of the application.
  static constexpr std::int64_t kMainWindow = 1;
  static std::int64_t getMainWindow() { return kMainWindow; }

  // Records `window` under `handle`; without a window, the name is bound to the
  // window that the next createWindow returns.
  static void addWindowHandle(const QString& handle, std::optional<std::int64_t> window = {});
  // Creates a window from `initData` (the kind's toInitData form); its number,
  // or -1 when it cannot be created (logged).
  static std::int64_t createWindow(const QVariantMap& initData);
  // Closes every window recorded under `handle`, one after the other, and
  // forgets them; a failure is logged and the others are still closed.
  static QCoro::Task<void> closeWindowByHandle(QString handle);
  // The parent window's answer to `name`; null without a call in the main
  // window, which has no parent. Throws WindowMethodError when the call fails.
  static QCoro::Task<QVariant> callWindowMethod(QString name, QVariant argument = QVariant());
  // Whether this window has a parent to call (false in the main window).
  static bool hasParentWindow();

  // The window whose window method the main window is starting to answer (read before the
  // handler first waits); 0 outside a call from another window.
  static std::int64_t callingWindow();
  // Gives `window` the keyboard again; false when this window serves no hub or
  // `window` is not connected.
  static bool activateWindow(std::int64_t window);
  // Runs `onClosed` once when the shell reports `window` closed; false when
  // this window serves no hub.
  static bool addCloseListener(std::int64_t window, std::function<void()> onClosed);
  // The scaling factor of the screen whose frame holds (0, 0) (the last such
  // in the shell's order); 1.0 when none does.
  static double getCaptureScreenScaleForMuti();

  // The windows recorded under `handle`.
  static QList<std::int64_t> windowsOf(const QString& handle);

  // Where windows are created (the main window's hub) and how a secondary
  // window reaches its parent; taken from the window host unless set here.
  static void setHubForTest(platform::windows::WindowHub* hub);
  static void setLinkForTest(platform::windows::HubLink* link);
  static void resetForTest();
};
