#include "page/qr_scan_page/qr_scan_page.h"

#include "generated/l10n.h"
#include "page/media_page_support.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "tools/file_util.h"
#include "tools/scheme_utils.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "utils/zxing_scanner/scan_image.h"

#include "platform/async/spawn.h"

#include <QCamera>
#include <QCameraDevice>
#include <QHBoxLayout>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainterPath>
#include <QPushButton>
#include <QVideoFrame>
#include <QVideoSink>

using platform::pages::Action;
using platform::pages::makeAction;
using QspCtx = platform::pages::Context<QrScanState>;
namespace QSA = QrScanAction;

namespace {

// The back camera (or the first one) through a capture session.
class QspCameraSource : public QrFrameSource {
 public:
  bool start(QVideoSink* sink) override {
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty()) {
      Log::w(QStringLiteral("扫码 camera error: 没有摄像头"));
      return false;
    }
    QCameraDevice chosen = cameras.first();
    for (const QCameraDevice& c : cameras)
      if (c.position() == QCameraDevice::BackFace)
        chosen = c;
    camera_ = std::make_unique<QCamera>(chosen);
    QObject::connect(camera_.get(), &QCamera::errorOccurred, camera_.get(),
                     [](QCamera::Error, const QString& text) {
                       Log::w(QStringLiteral("扫码 camera error: ") + text);
                     });
    session_.setCamera(camera_.get());
    session_.setVideoSink(sink);
    camera_->start();
    return true;
  }
  void stop() override {
    if (camera_)
      camera_->stop();
    session_.setCamera(nullptr);
  }
  bool toggleFlash() override {
    if (!camera_ || !camera_->isTorchModeSupported(QCamera::TorchOn)) {
      Log::w(QStringLiteral("扫码 camera error: 没有手电"));
      return false;
    }
    camera_->setTorchMode(camera_->torchMode() == QCamera::TorchOn ? QCamera::TorchOff
                                                                   : QCamera::TorchOn);
    return true;
  }
  std::optional<bool> flashState() const override {
    if (!camera_)
      return std::nullopt;
    return camera_->torchMode() == QCamera::TorchOn;
  }

 private:
  QMediaCaptureSession session_;
  std::unique_ptr<QCamera> camera_;
};

std::function<std::unique_ptr<QrFrameSource>()>& qspFactory() {
  static std::function<std::unique_ptr<QrFrameSource>()> f;
  return f;
}

void qspStart(const Action&, const QspCtx& ctx) {
  std::unique_ptr<QrFrameSource> source =
      qspFactory() ? qspFactory()() : std::make_unique<QspCameraSource>();
  auto controller = std::make_shared<QrScanController>(std::move(source));
  QObject::connect(controller.get(), &QrScanController::scanned, controller.get(),
                   [ctx](const QString& text) {
                     if (!text.isEmpty())
                       ctx.dispatch(QrScanActionCreator::onResult(text));
                   });
  ctx.dispatch(QrScanActionCreator::setController(controller));
  if (!controller->start())
    ToastUtils::show(QStringLiteral("无法打开摄像头"));
}

void qspResult(const Action& a, const QspCtx& ctx) {
  if (ctx.state().scanSuccess)
    return;
  const QString text = a.as<QString>();
  Log::d(QStringLiteral("扫描识别结果content:") + text);
  ctx.dispatch(QrScanActionCreator::isScanSuccess(true));
  media_pages::closeHoldingRoute(ctx.widget(), text);
}

QCoro::Task<void> qspSelectPhoto(const Action&, QspCtx) {
  std::optional<ZVFile> picked;
  try {
    picked = FileUtil::selectImage();
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("获取图片文件获取失败 file == null ") + QString::fromUtf8(e.what()));
    ToastUtils::show(QStringLiteral("识别失败"));
    co_return;
  }
  if (!picked) {
    Log::w(QStringLiteral("获取图片失败 assets == null"));
    co_return;
  }
  if (picked->path.isEmpty() || !QFileInfo(picked->path).isFile()) {
    Log::w(QStringLiteral("获取图片文件获取失败 file == null"));
    ToastUtils::show(QStringLiteral("识别失败"));
    co_return;
  }
  QCoro::Task<void> act = QrScanPage::actOnPicture(picked->path);
  co_await std::move(act);
}

void qspDispose(const Action&, const QspCtx& ctx) {
  if (const auto& c = ctx.state().controller)
    c->dispose();
}

// The camera's picture filling the page and the scan frame's overlay.
class QspPreview : public QWidget {
 public:
  explicit QspPreview(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("QR")); }
  void setController(const std::shared_ptr<QrScanController>& c) {
    if (c.get() == controller_)
      return;
    controller_ = c.get();
    if (c)
      connect(c.get(), &QrScanController::frameChanged, this, qOverload<>(&QWidget::update));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (controller_ && !controller_->lastFrame().isNull()) {
      const QImage& f = controller_->lastFrame();
      const QSize s = f.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
      p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), f);
    }
    p.setRenderHint(QPainter::Antialiasing);
    const int side = QrScanPage::cutOutSize(width(), height());
    const QRectF cut((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath hole;
    hole.addRoundedRect(cut, 10, 10);
    p.fillPath(outside.subtracted(hole), QColor(0, 0, 0, 128));
    // Corners 30 px long, 10 px wide, in the primary colour.
    p.setPen(QPen(ZVColors::getPrimaryColor(), 10, Qt::SolidLine, Qt::FlatCap));
    const double l = 30, h = 5;  // half the border outside the cut-out
    const QRectF b = cut.adjusted(-h, -h, h, h);
    p.drawLine(b.topLeft(), b.topLeft() + QPointF(l, 0));
    p.drawLine(b.topLeft(), b.topLeft() + QPointF(0, l));
    p.drawLine(b.topRight(), b.topRight() - QPointF(l, 0));
    p.drawLine(b.topRight(), b.topRight() + QPointF(0, l));
    p.drawLine(b.bottomLeft(), b.bottomLeft() + QPointF(l, 0));
    p.drawLine(b.bottomLeft(), b.bottomLeft() - QPointF(0, l));
    p.drawLine(b.bottomRight(), b.bottomRight() - QPointF(l, 0));
    p.drawLine(b.bottomRight(), b.bottomRight() - QPointF(0, l));
  }

 private:
  QPointer<QrScanController> controller_;
};

QPushButton* qspButton(const QString& text, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setFlat(true);
  b->setStyleSheet(QStringLiteral("QPushButton{border:none;font-size:15px;color:%1}")
                       .arg(ZVColors::getPrimaryColor().name()));
  return b;
}

class QspView : public platform::pages::View<QrScanState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("qrScanPage"));
    preview_ = new QspPreview(this);
    top_ = new QWidget(this);
    auto* row = new QHBoxLayout(top_);
    row->setContentsMargins(12, 8, 12, 8);
    auto* cancel = qspButton(QStringLiteral("取消"), QStringLiteral("qrScanCancel"), top_);
    connect(cancel, &QPushButton::clicked, this, [this] { media_pages::closeHoldingRoute(this); });
    row->addWidget(cancel, 1, Qt::AlignLeft);
    auto* title = new QLabel(S::current().scan_qrcode_title(), top_);
    title->setObjectName(QStringLiteral("qrScanTitle"));
    title->setStyleSheet(QStringLiteral("color:white;font-size:17pt"));
    row->addWidget(title, 0, Qt::AlignCenter);
    row->addStretch(1);
    row->addSpacing(cancel->sizeHint().width());
    bottom_ = new QWidget(this);
    auto* low = new QHBoxLayout(bottom_);
    low->setContentsMargins(12, 8, 12, 16);
    auto* album = qspButton(QStringLiteral("相册"), QStringLiteral("qrScanAlbum"), bottom_);
    connect(album, &QPushButton::clicked, this,
            [this] { dispatch(QrScanActionCreator::selectQRPhoto()); });
    flash_ = qspButton(QStringLiteral("打开手电"), QStringLiteral("qrScanFlash"), bottom_);
    connect(flash_, &QPushButton::clicked, this, [this] {
      const auto c = context().state().controller;
      if (!c || !c->toggleFlash())
        return;  // reported as a camera error; the state stays
      dispatch(QrScanActionCreator::setFlashState(c->flashState().value_or(false)));
    });
    low->addStretch(1);
    low->addWidget(album);
    low->addStretch(1);
    low->addWidget(flash_);
    low->addStretch(1);
  }
  void render(const QrScanState& s) override {
    preview_->setController(s.controller);
    flash_->setText(s.flashOn ? QStringLiteral("关闭手电") : QStringLiteral("打开手电"));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    preview_->setGeometry(rect());
    top_->setGeometry(0, 0, width(), top_->sizeHint().height());
    bottom_->setGeometry(0, height() - bottom_->sizeHint().height(), width(),
                         bottom_->sizeHint().height());
    top_->raise();
    bottom_->raise();
  }

 private:
  QspPreview* preview_ = nullptr;
  QWidget* top_ = nullptr;
  QWidget* bottom_ = nullptr;
  QPushButton* flash_ = nullptr;
};

}  // namespace

QrScanController::QrScanController(std::unique_ptr<QrFrameSource> source)
    : source_(std::move(source)), sink_(new QVideoSink(this)) {
  connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) {
    if (disposed_ || !f.isValid())
      return;
    frame_ = f.toImage();
    emit frameChanged();
    if (busy_ || frame_.isNull())
      return;
    busy_ = true;
    // One frame at a time in the worker; the answer comes back only while
    // this controller is there.
    platform::async::spawn(
        [this, alive = std::weak_ptr<bool>(alive_), picture = frame_]() -> QCoro::Task<void> {
          QCoro::Task<std::optional<QStringList>> scan = zxing_scanner::scanPicture(picture);
          const std::optional<QStringList> texts = co_await std::move(scan);
          if (alive.expired())
            co_return;
          busy_ = false;
          if (!texts || disposed_)
            co_return;
          for (const QString& t : *texts)
            emit scanned(t);
        });
  });
}

QrScanController::~QrScanController() {
  dispose();
}

bool QrScanController::start() {
  return source_ && source_->start(sink_);
}

void QrScanController::dispose() {
  if (disposed_)
    return;
  disposed_ = true;
  if (source_)
    source_->stop();
}

bool QrScanController::toggleFlash() {
  return source_ && !disposed_ && source_->toggleFlash();
}

std::optional<bool> QrScanController::flashState() const {
  return source_ ? source_->flashState() : std::nullopt;
}

Action QrScanActionCreator::setController(std::shared_ptr<QrScanController> c) {
  return makeAction(QSA::setController, std::move(c));
}
Action QrScanActionCreator::setFlashState(bool on) {
  return makeAction(QSA::setFlashState, on);
}
Action QrScanActionCreator::isScanSuccess(bool done) {
  return makeAction(QSA::isScanSuccess, done);
}
Action QrScanActionCreator::onResult(QString text) {
  return makeAction(QSA::onResult, std::move(text));
}
Action QrScanActionCreator::selectQRPhoto() {
  return makeAction(QSA::selectQRPhoto);
}

void QrScanPage::setFrameSourceFactory(std::function<std::unique_ptr<QrFrameSource>()> factory) {
  qspFactory() = std::move(factory);
}

QCoro::Task<void> QrScanPage::actOnPicture(QString path) {
  QFile f(path);
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly))
    bytes = f.readAll();
  QCoro::Task<std::optional<QStringList>> scan = zxing_scanner::scanImage(bytes);
  const std::optional<QStringList> texts = co_await std::move(scan);
  const QString text = texts && !texts->isEmpty() ? texts->first() : QString();
  if (!text.isEmpty()) {
    SchemeUtils::sendScheme(text);
  } else {
    Log::w(QStringLiteral("识别失败 qrImagePath : ") + path);
  }
  ToastUtils::show(text.isEmpty() ? QStringLiteral("识别失败") : text);
}

std::shared_ptr<platform::pages::Page<QrScanState>> QrScanPage::create() {
  auto page = std::make_shared<platform::pages::Page<QrScanState>>();
  page->initState = [](const QVariantMap&) { return QrScanState(); };
  page->reducers
      .on(QSA::setController,
          [](const QrScanState& s, const Action& a) {
            QrScanState n = s.clone();
            n.controller = a.as<std::shared_ptr<QrScanController>>();
            return n;
          })
      .on(QSA::setFlashState,
          [](const QrScanState& s, const Action& a) {
            QrScanState n = s.clone();
            n.flashOn = a.hasPayload() && a.as<bool>();
            return n;
          })
      .on(QSA::isScanSuccess, [](const QrScanState& s, const Action& a) {
        QrScanState n = s.clone();
        n.scanSuccess = a.hasPayload() && a.as<bool>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, qspStart)
      .on(QSA::onResult, qspResult)
      .on(QSA::selectQRPhoto, qspSelectPhoto)
      .on(platform::pages::Lifecycle::dispose, qspDispose);
  page->view = platform::pages::viewOf<QrScanState, QspView>();
  return page;
}

void registerQrScanPage() {
  RouteConfig::attach(QString::fromLatin1(QrScanPage::kRoute), QrScanPage::create());
}
