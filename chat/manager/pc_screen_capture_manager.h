// Screen capture in the main window: grabs the display under the pointer into
// a PNG in the user's folder, opens the capture window over that display with
// the editor, and takes the editor's result back through three window methods.
#pragma once

#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

struct CapturedData {
  QString imagePath;
  int imageWidth = 0;
  int imageHeight = 0;
};

// What the capture needs of the desktop; the defaults are the real services,
// tests put their own in.
struct ScreenCaptureServices {
  std::function<bool()> hasRecordPermission;
  std::function<void()> requestRecordPermission;
  // Hides the main window; the task ends once it is off the screen.
  std::function<QCoro::Task<void>()> hideMainWindow;
  std::function<void()> showMainWindow;  // shown and brought to the front
  std::function<QCoro::Task<int>()> currentScreenIndex;
  std::function<QCoro::Task<QPointF>()> currentMousePosition;
  // Writes the whole display `number` (1 = the first screen) as a PNG to the
  // path (folders made as needed); its pixel size, or none without a file.
  std::function<std::optional<CapturedData>(int number, const QString& path)> captureDisplay;
  // Creates a window from init data: its id or -1. `onClosed` runs when the
  // shell reports it closed.
  std::function<std::int64_t(const QVariantMap& initData, std::function<void()> onClosed)>
      createWindow;
  // Writes clipboard entries (VantleKlipset::setData).
  std::function<QCoro::Task<QVariant>(QVariantList entries)> setClipboard;
  // Folder under which "screen_capture" is made.
  std::function<QString()> userFolder;
};

class PCScreenCaptureManager {
 public:
  static PCScreenCaptureManager& instance();

  QCoro::Task<std::optional<CapturedData>> capture(QWidget* context, bool hideMainWindow = false);

  // The window methods whose handlers run in the main window.
  QCoro::Task<QVariant> clipBoardSetDataInMainWindow(QVariant argument);
  QCoro::Task<QVariant> copyImageToEditorInMainWindow(QVariant argument);
  QCoro::Task<QVariant> captureWindowClose(QVariant argument);

  std::optional<std::int64_t> captureWindow() const { return captureWindow_; }
  int captureCounter() const { return counter_; }
  bool hideFlagOfLastCapture() const { return hideLast_; }

  static ScreenCaptureServices defaultServices();
  void setServicesForTest(ScreenCaptureServices services);
  void resetForTest();

 private:
  PCScreenCaptureManager();
  ScreenCaptureServices services_;
  std::optional<std::int64_t> captureWindow_;
  int counter_ = 0;
  bool hideLast_ = false;
};

// Grabs the whole display `number` of the desktop (1 = the first screen in the
// desktop's order) in device pixels and writes it to `path` as PNG.
std::optional<CapturedData> captureDesktopDisplay(int number, const QString& path);
