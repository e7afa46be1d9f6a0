// The main window as a window: activation and the leave time, the closing
// keys (which only deactivate it), the close guard, the size cache and the
// about window. It lives as long as the window.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <vector>

class QMenuBar;
class QWidget;

namespace platform::windows {
class WindowShell;
}

class MainWindowController : public QObject {
 public:
  static constexpr std::int64_t kCloseGuardMs = 1000;

  // Registers its events, records the window under "MainWindow" and watches
  // the window's close, activation and size events.
  MainWindowController(platform::windows::WindowShell& shell, QWidget* window);
  ~MainWindowController() override;
  static MainWindowController* instance();

  void activate();
  void deactivate();
  // 0 while active, else now on the client's wall clock.
  void updateLeaveTime(bool active);
  // "ON_APPLICATION_RESUME" or "ON_APPLICATION_INACTIVE".
  void notifyActiveChanged(bool active);
  QCoro::Task<void> updateWindowSizeCache(int width, int height);
  // A close request: the main window never closes; the first request within
  // the guard deactivates it, the others do nothing.
  void onCloseRequest();
  QCoro::Task<void> showAboutWindow();

  bool editEntriesActive() const { return editEntries_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void installMenu();

  platform::windows::WindowShell& shell_;
  QWidget* window_;
  bool closeGuard_ = false;
  bool editEntries_ = false;
  QMenuBar* menu_ = nullptr;
  std::vector<std::pair<QString, std::uint64_t>> handles_;
};
