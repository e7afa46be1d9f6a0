// Scans QR codes with the camera ("page/qrScanPage"): the first code's text
// is the route's result ("取消" gives none); "相册" decodes a picked picture
// and acts on its code at once.
#pragma once

#include "platform/pages/page.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QVideoSink;

// Where the frames come from: the camera, or what a test puts in.
class QrFrameSource {
 public:
  virtual ~QrFrameSource() = default;
  // Starts delivering frames into the sink; false (with a log line) when it cannot.
  virtual bool start(QVideoSink* sink) = 0;
  virtual void stop() = 0;
  // Toggles the flash; false when the camera has none.
  virtual bool toggleFlash() = 0;
  virtual std::optional<bool> flashState() const = 0;
};

// The camera scan controller: frames into a video sink, each decoded in a
// worker (one at a time), every code with a text given to `scanned`.
class QrScanController : public QObject {
  Q_OBJECT
 public:
  explicit QrScanController(std::unique_ptr<QrFrameSource> source);
  ~QrScanController() override;
  bool start();
  void dispose();
  bool toggleFlash();
  std::optional<bool> flashState() const;
  QVideoSink* sink() const { return sink_; }
  const QImage& lastFrame() const { return frame_; }

 signals:
  void scanned(const QString& text);
  void frameChanged();

 private:
  std::unique_ptr<QrFrameSource> source_;
  QVideoSink* sink_ = nullptr;
  QImage frame_;
  bool busy_ = false;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct QrScanState {
  std::shared_ptr<QrScanController> controller;
  bool flashOn = false;
  bool scanSuccess = false;
  QrScanState clone() const { return *this; }
};

namespace QrScanAction {
inline constexpr const char* setController = "QrScanAction.setController";
inline constexpr const char* setFlashState = "QrScanAction.setFlashState";
inline constexpr const char* isScanSuccess = "QrScanAction.isScanSuccess";
inline constexpr const char* onResult = "QrScanAction.onResult";
inline constexpr const char* selectQRPhoto = "QrScanAction.selectQRPhoto";
}  // namespace QrScanAction

class QrScanActionCreator {
 public:
  static platform::pages::Action setController(std::shared_ptr<QrScanController> c);
  static platform::pages::Action setFlashState(bool on);
  static platform::pages::Action isScanSuccess(bool done);
  static platform::pages::Action onResult(QString text);
  static platform::pages::Action selectQRPhoto();
};

class QrScanPage {
 public:
  static constexpr const char* kRoute = "page/qrScanPage";
  static std::shared_ptr<platform::pages::Page<QrScanState>> create();
  // Tests put their own frames in; an empty function goes back to the camera.
  static void setFrameSourceFactory(std::function<std::unique_ptr<QrFrameSource>()> factory);
  // The picture's code acted on as the user's choice: the toast of its text
  // and the scheme handler, or "识别失败".
  static QCoro::Task<void> actOnPicture(QString path);
  // The side of the scan frame's cut-out for a window of that size.
  static int cutOutSize(int width, int height) { return width >= 400 && height >= 400 ? 300 : 200; }
};

void registerQrScanPage();
