#include "page_pc/screen_capture_editor_page/screen_capture_editor_page.h"

#include "page/image_editor_page/arrow_painter.h"
#include "routers_config/route_config.h"
#include "tools/image_util.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "widgets/image_utils.h"
#include "window/desktop_window.h"

#include "platform/async/clock.h"
#include "platform/windows/window_shell.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

using SState = ScreenCaptureEditorState;
using SCtx = platform::pages::Context<ScreenCaptureEditorState>;
namespace sceLogic = ScreenCaptureEditorLogic;

constexpr int kSceIcon = 30;
constexpr int kSceButtons = 5;
constexpr int kScePadding = 6;
constexpr std::int64_t kSceRenderDelayMs = 20;

ScreenCaptureEditorPage::MethodCall& sceTestCall() {
  static ScreenCaptureEditorPage::MethodCall c;
  return c;
}
std::function<void()>& sceTestClose() {
  static std::function<void()> c;
  return c;
}

QCoro::Task<QVariant> sceCall(QString name, QVariant argument) {
  if (sceTestCall()) {
    auto call = sceTestCall()(name, argument);
    QVariant answer = co_await std::move(call);
    co_return answer;
  }
  auto call = MultipleWindowUtils::callWindowMethod(name, argument);
  QVariant answer = co_await std::move(call);
  co_return answer;
}

// A call whose failure must not keep the capture window open.
QCoro::Task<void> sceCallLogged(QString name, QVariant argument) {
  try {
    auto call = sceCall(name, argument);
    co_await std::move(call);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("截图窗口调用 ") + name + QStringLiteral(" 失败: ") +
           QString::fromUtf8(e.what()));
  }
}

void sceCloseWindow(QWidget* page) {
  if (sceTestClose()) {
    sceTestClose()();
    return;
  }
  if (platform::windows::WindowShell* shell = desktop_window::shell())
    shell->close();
  else if (page)
    page->window()->close();
}

QCoro::Task<void> sceCancel(SCtx ctx) {
  auto call = sceCallLogged(QStringLiteral("CAPTURE_WINDOW_CLOSE"), QVariantMap());
  co_await std::move(call);
  sceCloseWindow(ctx.widget());
}

QCoro::Task<void> sceConfirm(SCtx ctx) {
  ctx.dispatch(ScreenCaptureEditorActionCreator::setSelectedHole(false));
  co_await platform::async::sleepFor(kSceRenderDelayMs);
  const SState s = ctx.state();
  QWidget* page = ctx.widget();
  QImage rendered;
  if (page)
    rendered = page->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
  Log::f(QStringLiteral("capture onPressed [%1, %2] %3")
             .arg(rendered.width())
             .arg(rendered.height())
             .arg(s.scalingFactor));
  std::optional<QByteArray> jpeg;
  if (!rendered.isNull()) {
    const QRect crop = sceLogic::cropRect(s);
    const QByteArray rgba(reinterpret_cast<const char*>(rendered.constBits()),
                          rendered.sizeInBytes());
    jpeg = ImageUtil::crop(rgba, rendered.width(), rendered.height(), crop.x(), crop.y(),
                           crop.width(), crop.height());
  }
  // Without an image the main window is not told to paste: it would paste
  // whatever the clipboard held before.
  if (jpeg) {
    QJsonArray list;
    list.append(QJsonObject{{"type", "image"}, {"value", QString::fromLatin1(jpeg->toBase64())}});
    const QString mapStr = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    Log::f(QStringLiteral("mapStr =") + QString::number(mapStr.size()) + QStringLiteral(" chars"));
    auto set = sceCallLogged(QStringLiteral("CLIPBOARD_SETDATA"), mapStr);
    co_await std::move(set);
    auto paste = sceCallLogged(QStringLiteral("copy_image_to_editor"), QVariantMap());
    co_await std::move(paste);
  }
  auto end = sceCallLogged(QStringLiteral("CAPTURE_WINDOW_CLOSE"), QVariantMap());
  co_await std::move(end);
  sceCloseWindow(page);
}

QIcon sceIcon(int which) {
  QPixmap pm(kSceIcon * 2, kSceIcon * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen;
  pen.setWidthF(2.2);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  const double a = 7, b = kSceIcon - 7;
  switch (which) {
    case 0:  // rectangle tool
      pen.setColor(Qt::white);
      p.setPen(pen);
      p.drawRect(QRectF(a, a, b - a, b - a));
      break;
    case 1: {  // arrow tool, up and right
      pen.setColor(Qt::white);
      p.setPen(pen);
      p.drawLine(QPointF(a, b), QPointF(b, a));
      p.drawLine(QPointF(b, a), QPointF(b - 8, a));
      p.drawLine(QPointF(b, a), QPointF(b, a + 8));
      break;
    }
    case 2: {  // undo, blue
      pen.setColor(QColor(0x42, 0x8b, 0xff));
      p.setPen(pen);
      QPainterPath path;
      path.moveTo(a + 3, 13);
      path.cubicTo(12, 5, b + 2, 9, b - 2, 17);
      path.cubicTo(b - 4, 22, 14, 23, 11, 22);
      p.drawPath(path);
      p.drawLine(QPointF(a + 3, 13), QPointF(a + 3, 7));
      p.drawLine(QPointF(a + 3, 13), QPointF(a + 9, 13));
      break;
    }
    case 3:  // cancel, red cross
      pen.setColor(QColor(0xf4, 0x43, 0x36));
      p.setPen(pen);
      p.drawLine(QPointF(a + 2, a + 2), QPointF(b - 2, b - 2));
      p.drawLine(QPointF(b - 2, a + 2), QPointF(a + 2, b - 2));
      break;
    default:  // confirm, green check
      pen.setColor(QColor(0x4c, 0xaf, 0x50));
      p.setPen(pen);
      p.drawPolyline(QPolygonF({QPointF(a, 15), QPointF(13, b - 3), QPointF(b, a + 2)}));
      break;
  }
  return QIcon(pm);
}

class SceToolbar : public QWidget {
 public:
  explicit SceToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("captureToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kScePadding, kScePadding, kScePadding, kScePadding);
    row->setSpacing(kScePadding);
    const char* names[kSceButtons] = {"captureRect", "captureArrow", "captureUndo", "captureCancel",
                                      "captureConfirm"};
    for (int i = 0; i < kSceButtons; ++i) {
      auto* b = new QToolButton(this);
      b->setObjectName(QString::fromLatin1(names[i]));
      b->setIcon(sceIcon(i));
      b->setIconSize(QSize(kSceIcon, kSceIcon));
      b->setFixedSize(kSceIcon, kSceIcon);
      b->setCheckable(i < 2);
      b->setAutoRaise(true);
      b->setStyleSheet(QStringLiteral(
          "QToolButton { border: none; border-radius: 4px; background: transparent; }"
          "QToolButton:checked { background: rgba(255, 255, 255, 70); }"
          "QToolButton:disabled { background: transparent; }"));
      buttons[i] = b;
      row->addWidget(b);
    }
    setFixedSize(ScreenCaptureEditorPage::toolbarSize().toSize());
  }
  QToolButton* buttons[kSceButtons] = {};

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, static_cast<int>(0.38 * 255)));
    p.drawRoundedRect(rect(), 5, 5);
  }
};

class SceView : public platform::pages::View<SState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("screenCaptureEditor"));
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    toolbar_ = new SceToolbar(this);
    toolbar_->hide();
    QObject::connect(toolbar_->buttons[0], &QToolButton::clicked, this,
                     [this] { dispatchAll(sceLogic::rectangleTool(context().state())); });
    QObject::connect(toolbar_->buttons[1], &QToolButton::clicked, this,
                     [this] { dispatchAll(sceLogic::arrowTool(context().state())); });
    QObject::connect(toolbar_->buttons[2], &QToolButton::clicked, this,
                     [this] { dispatchAll(sceLogic::undo(context().state())); });
    QObject::connect(toolbar_->buttons[3], &QToolButton::clicked, this, [] {
      EventBus::instance().commit(QStringLiteral("escape_key_press"), QVariantMap());
    });
    QObject::connect(toolbar_->buttons[4], &QToolButton::clicked, this,
                     [this] { platform::async::spawn(sceConfirm(context())); });
  }

  void render(const SState& s) override {
    if (s.captureImgPath != loadedPath_ || image_.isNull()) {
      loadedPath_ = s.captureImgPath;
      image_ = s.captureImgPath.isEmpty() ? QImage() : ImageUtils::loadFile(s.captureImgPath);
      if (image_.isNull())
        image_ = ImageUtils::loadAsset(ImageUtils::getImgPath(QStringLiteral("default_photo")));
    }
    state_ = s;
    toolbar_->setVisible(s.selectedHole);
    if (s.selectedHole) {
      const QPointF at = sceLogic::toolbarPosition(s, platform::windows::desktopScreens(),
                                                   ScreenCaptureEditorPage::toolbarSize(),
                                                   ScreenCaptureEditorPage::kToolbarGap);
      toolbar_->move(at.toPoint());
      toolbar_->raise();
    }
    for (int i = 0; i < 2; ++i)
      toolbar_->buttons[i]->setChecked(s.toolbarSelecteds[static_cast<std::size_t>(i)]);
    toolbar_->buttons[2]->setEnabled(!s.drawRectView.isEmpty());
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!image_.isNull()) {
      // Scaled to cover the window, centred.
      const QSizeF target = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
      const QRectF at(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2),
                      target);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(at, image_);
    }
    const QRectF sel = state_.selection();
    QPainterPath dim;
    dim.addRect(QRectF(rect()));
    QPainterPath hole;
    hole.addRect(sel);
    p.fillPath(dim.subtracted(hole), QColor(0, 0, 0, 128));

    p.setRenderHint(QPainter::Antialiasing);
    for (const DrawModel& d : state_.drawRectView) {
      const QRectF r = d.rect.translated(state_.selectPosition);
      if (d.drawType == DrawType::rect) {
        QPen pen{QColor::fromRgba(ArrowPainter::kColor)};
        pen.setWidthF(3);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 3, 3);
      } else if (d.drawType == DrawType::arrow) {
        const QLineF line = sceLogic::arrowLine(d).translated(state_.selectPosition);
        ArrowPainter::paint(p, line.p1(), line.p2());
      }
    }
    if (state_.selectedHole && state_.drawRectView.isEmpty()) {
      const double x = sel.x(), y = sel.y(), w = sel.width(), h = sel.height();
      const QPointF corners[] = {{x - 4, y - 4},     {x + w, y - 4},     {x + w, y + h},
                                 {x - 4, y + h},     {x + w / 2, y - 4}, {x + w, y + h / 2},
                                 {x + w / 2, y + h}, {x - 4, y + h / 2}};
      p.setRenderHint(QPainter::Antialiasing, false);
      for (const QPointF& c : corners)
        p.fillRect(QRectF(c, QSizeF(4, 4)), Qt::white);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton)
      dispatchAll(sceLogic::pointerDown(context().state(), e->position()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton)
      dispatchAll(sceLogic::pointerMove(context().state(), e->position()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton)
      dispatchAll(sceLogic::pointerUp(context().state(), e->position()));
  }

 private:
  void dispatchAll(const sceLogic::Actions& actions) {
    for (const auto& a : actions)
      dispatch(a);
  }

  SceToolbar* toolbar_ = nullptr;
  SState state_;
  QString loadedPath_;
  QImage image_;
};

// The page's one handler for the closing and confirming keys, registered for
// the page's life.
class SceKeys : public QObject {
 public:
  SceKeys(QWidget* page, SCtx ctx) : QObject(page) {
    const EventBus::Callback onKey = [ctx](const QString& name, const std::any&, const std::any&) {
      if (name == QLatin1String("enter_key_press")) {
        if (ctx.state().selectedHole)
          platform::async::spawn(sceConfirm(ctx));
      } else {
        platform::async::spawn(sceCancel(ctx));
      }
    };
    for (const char* name : {"escape_key_press", "enter_key_press", "command_w"}) {
      const QString n = QString::fromLatin1(name);
      handles_.push_back({n, EventBus::instance().addEvent(n, onKey, page)});
    }
  }
  ~SceKeys() override {
    for (const auto& [name, handle] : handles_)
      EventBus::instance().removeEvent(name, handle);
  }

 private:
  std::vector<std::pair<QString, EventBus::Handle>> handles_;
};

}  // namespace

QSizeF ScreenCaptureEditorPage::toolbarSize() {
  return QSizeF(kSceButtons * kSceIcon + (kSceButtons + 1) * kScePadding,
                kSceIcon + 2 * kScePadding);
}

void ScreenCaptureEditorPage::setWindowMethodsForTest(MethodCall call,
                                                      std::function<void()> closeWindow) {
  sceTestCall() = std::move(call);
  sceTestClose() = std::move(closeWindow);
}

std::shared_ptr<platform::pages::Page<SState>> ScreenCaptureEditorPage::create() {
  auto page = std::make_shared<platform::pages::Page<SState>>();
  page->initState = [](const QVariantMap& args) {
    return SState::fromArguments(args, platform::windows::desktopScreens());
  };
  namespace sce = ScreenCaptureEditorAction;
  for (const char* type : {sce::setSelectPosition, sce::setSelectPositionOrigin, sce::setSelectSize,
                           sce::setSelectedHole, sce::setSelectingHole, sce::setDrogPointDistance,
                           sce::setDrawingRect, sce::setDrawRectView, sce::setToolbarSelecteds}) {
    page->reducers.on(type, [](const SState& s, const platform::pages::Action& a) {
      return *sceLogic::reduce(s, a);
    });
  }
  page->effects.on(platform::pages::Lifecycle::initState,
                   [](const platform::pages::Action&, const SCtx& ctx) {
                     if (QWidget* w = ctx.widget())
                       new SceKeys(w, ctx);
                   });
  page->view = platform::pages::viewOf<SState, SceView>();
  return page;
}

void registerScreenCaptureEditorPage() {
  RouteConfig::attach(QStringLiteral("pcPage/screenCaptureEditorPage"),
                      ScreenCaptureEditorPage::create());
}
