#include "page/photo_view_gallery_page/photo_view_gallery_page.h"

#include "window/window_opener.h"

#include "generated/l10n.h"
#include "module/message_list/processors/message_menu_actions.h"
#include "page/media_page_support.h"
#include "page/photo_view_gallery_page/gallery_photo_view.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/toast_utils.h"
#include "widgets/load_image.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/async/spawn.h"
#include "platform/filedialogs/file_dialogs.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using PvgState = PhotoViewGalleryState;
using PvgCtx = platform::pages::Context<PhotoViewGalleryState>;
namespace PVA = PhotoViewGalleryAction;

namespace {

void pvgShowSheet(QWidget* parent,
                  const std::vector<std::pair<QString, QString>>& items,
                  std::function<void(QString)> chosen) {
  media_pages::showActionSheet(parent, items, std::move(chosen));
}

// What the QR check finds in a picture: recognised without a toast and not acted on.
QCoro::Task<bool> pvgHasCode(QString address) {
  QCoro::Task<bool> check = MessageMenuActions::handleRecognizeQRCode(address, false, false);
  const bool found = co_await std::move(check);
  co_return found;
}

QCoro::Task<void> pvgCheckHasQRCode(const Action& a, PvgCtx ctx) {
  const QString address = a.as<QString>();
  std::map<QString, bool> found = ctx.state().hasQRCode;
  if (!found.count(address)) {
    QCoro::Task<bool> check = pvgHasCode(address);
    const bool has = co_await std::move(check);
    found[address] = has;
    ctx.dispatch(PhotoViewGalleryActionCreator::updateHasQRCode(found));
  }
  ctx.dispatch(PhotoViewGalleryActionCreator::showMenuSheet(address));
}

void pvgShowMenu(const Action& a, const PvgCtx& ctx) {
  const QString address = a.as<QString>();
  const auto items = PhotoViewGalleryPage::menuItems(ctx.state(), address);
  pvgShowSheet(ctx.widget(), items, [ctx, address](QString key) {
    if (key == QLatin1String("qr_code")) {
      // Recognised again and acted on (in the photo window the main window acts).
      platform::async::spawn([address]() -> QCoro::Task<void> {
        QCoro::Task<bool> act = MessageMenuActions::handleRecognizeQRCode(address, true, true);
        co_await std::move(act);
      });
    } else if (key == QLatin1String("save_image")) {
      ctx.dispatch(PhotoViewGalleryActionCreator::saveImage(address));
    }
  });
}

QCoro::Task<void> pvgSaveImage(const Action& a, PvgCtx ctx) {
  const QString address = a.as<QString>();
  QString path = address;
  if (address.startsWith(QLatin1String("http"))) {
    try {
      QCoro::Task<QString> fetch = ImageCacheManager::defaultManager().getFile(address, nullptr);
      path = co_await std::move(fetch);
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("图片保存 下载失败: ") + QString::fromUtf8(e.what()));
      path.clear();
    }
  }
  QFile in(path);
  if (path.isEmpty() || !QFileInfo(path).isFile() || !in.open(QIODevice::ReadOnly)) {
    ToastUtils::show(QStringLiteral("图片保存相册失败"));
    co_return;
  }
  const QByteArray bytes = in.readAll();
  QWidget* parent = ctx.widget() ? ctx.widget()->window() : nullptr;
  // The chosen path is used as it stands.
  const QString chosen = platform::filedialogs::saveFileName(
      parent, QStringLiteral("请选择文件保存路径"), QFileInfo(path).fileName());
  if (chosen.isEmpty())
    co_return;
  QFile out(chosen);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
    Log::w(QStringLiteral("图片保存失败: ") + chosen);
    ToastUtils::show(QStringLiteral("图片保存相册失败"));
  }
}

// A tool-bar button: a glyph drawn in dark or grey.
class PvgButton : public QWidget {
 public:
  enum class Glyph { previous, next, zoomIn, zoomOut, rotate, save };
  PvgButton(Glyph g, const QString& name, QWidget* parent) : QWidget(parent), glyph_(g) {
    setObjectName(name);
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
  }
  void setDimmed(bool d) {
    if (d != dimmed_) {
      dimmed_ = d;
      setProperty("dimmed", d);
      update();
    }
  }
  bool dimmed() const { return dimmed_; }
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = dimmed_ ? QColor(0x9E, 0x9E, 0x9E) : QColor(0, 0, 0, 222);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (glyph_) {
      case Glyph::previous:
        p.drawLine(QPointF(8, 15), QPointF(22, 15));
        p.drawPolyline(QPolygonF({QPointF(14, 9), QPointF(8, 15), QPointF(14, 21)}));
        break;
      case Glyph::next:
        p.drawLine(QPointF(8, 15), QPointF(22, 15));
        p.drawPolyline(QPolygonF({QPointF(16, 9), QPointF(22, 15), QPointF(16, 21)}));
        break;
      case Glyph::zoomIn:
      case Glyph::zoomOut:
        p.drawEllipse(QPointF(13, 13), 7, 7);
        p.drawLine(QPointF(18, 18), QPointF(24, 24));
        p.drawLine(QPointF(10, 13), QPointF(16, 13));
        if (glyph_ == Glyph::zoomIn)
          p.drawLine(QPointF(13, 10), QPointF(13, 16));
        break;
      case Glyph::rotate: {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(7, 7, 16, 16), 90);
        arc.arcTo(QRectF(7, 7, 16, 16), 90, 270);
        p.drawPath(arc);
        p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(15, 7), QPointF(11, 10)}));
        break;
      }
      case Glyph::save:
        p.drawLine(QPointF(15, 6), QPointF(15, 18));
        p.drawPolyline(QPolygonF({QPointF(10, 13), QPointF(15, 18), QPointF(20, 13)}));
        p.drawPolyline(
            QPolygonF({QPointF(7, 19), QPointF(7, 24), QPointF(23, 24), QPointF(23, 19)}));
        break;
    }
  }

 private:
  Glyph glyph_;
  bool dimmed_ = false;
};

// The tool bar: dragging it moves the window.
class PvgToolBar : public QWidget {
 public:
  explicit PvgToolBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("photoViewGalleryToolBar"));
    setFixedHeight(PhotoViewGalleryPage::kToolBarHeight);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton)
      grab_ = e->globalPosition() - QPointF(window()->pos());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (grab_ && (e->buttons() & Qt::LeftButton))
      window()->move((e->globalPosition() - *grab_).toPoint());
  }
  void mouseReleaseEvent(QMouseEvent*) override { grab_.reset(); }

 private:
  std::optional<QPointF> grab_;
};

constexpr int kLeadHeight = PhotoViewGalleryPage::kToolBarHeight;

class PvgView : public platform::pages::View<PvgState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("photoViewGalleryPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PvgToolBar(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // Pushed as a route (the bridge's big image) the page needs a way back;
    // the photo window closes as a window.
    auto* lead = new QWidget(bar);
    lead->setFixedWidth(100 - 5);
    close_ = new QPushButton(QStringLiteral("\u2715"), lead);
    close_->move(10, (kLeadHeight - 30) / 2);
    close_->setObjectName(QStringLiteral("photoClose"));
    close_->setFlat(true);
    close_->setFixedSize(30, 30);
    close_->setStyleSheet(QStringLiteral("QPushButton{border:none;font-size:16px}"));
    close_->hide();
    connect(close_, &QPushButton::clicked, this, [this] { media_pages::closeHoldingRoute(this); });
    row->addWidget(lead);
    using G = PvgButton::Glyph;
    previous_ = new PvgButton(G::previous, QStringLiteral("photoPrevious"), bar);
    next_ = new PvgButton(G::next, QStringLiteral("photoNext"), bar);
    auto* zoomIn = new PvgButton(G::zoomIn, QStringLiteral("photoZoomIn"), bar);
    auto* zoomOut = new PvgButton(G::zoomOut, QStringLiteral("photoZoomOut"), bar);
    auto* rotate = new PvgButton(G::rotate, QStringLiteral("photoRotate"), bar);
    auto* save = new PvgButton(G::save, QStringLiteral("photoSave"), bar);
    for (QWidget* b : {static_cast<QWidget*>(previous_), static_cast<QWidget*>(next_),
                       static_cast<QWidget*>(zoomIn), static_cast<QWidget*>(zoomOut),
                       static_cast<QWidget*>(rotate), static_cast<QWidget*>(save)})
      row->addWidget(b);
    row->addStretch(1);
    column->addWidget(bar);
    photo_ = new GalleryPhotoView(this);
    photo_->setObjectName(QStringLiteral("photoViewGalleryImage"));
    column->addWidget(photo_, 1);

    previous_->onTap = [this] {
      const PvgState s = context().state();
      if (s.currentIndex > 0)
        change(s.currentIndex - 1);
    };
    next_->onTap = [this] {
      const PvgState s = context().state();
      if (s.currentIndex < s.photoList.size() - 1)
        change(s.currentIndex + 1);
    };
    zoomIn->onTap = [this] { zoom(1.2); };
    zoomOut->onTap = [this] { zoom(1 / 1.2); };
    rotate->onTap = [this] {
      const PvgState s = context().state();
      int& turns = *s.rotateTurns;
      turns = turns <= -3 ? 0 : turns - 1;
      s.photoViewController->rotation = -turns * M_PI / 2;
      photo_->controllerChanged();
    };
    save->onTap = [this] {
      const PvgState s = context().state();
      if (s.currentIndex >= 0 && s.currentIndex < s.photoList.size())
        dispatch(PhotoViewGalleryActionCreator::saveImage(s.photoList[s.currentIndex]));
    };
    photo_->onSwipe = [this](int step) {
      const PvgState s = context().state();
      const int to = s.shownIndex() + step;
      if (to >= 0 && to < s.photoList.size())
        change(to);
    };
    photo_->onMenu = [this] {
      dispatch(PhotoViewGalleryActionCreator::checkHasQRCode(photo_->source()));
    };
  }

  void showEvent(QShowEvent*) override {
    const auto* nav = platform::navigator::Navigator::of(this);
    close_->setVisible(nav && nav->canPop() && nav->isAncestorOf(this));
  }

  void render(const PvgState& s) override {
    photo_->setControllers(s.photoViewController, s.scaleStateController);
    previous_->setDimmed(s.currentIndex <= 0);
    next_->setDimmed(s.currentIndex >= s.photoList.size() - 1);
    const int shown = s.shownIndex();
    photo_->setSource(shown < s.photoList.size() ? s.photoList[shown] : QString(),
                      s.placeholderSize);
  }

 private:
  // Another picture: zoom, rotation and position start again.
  void change(int index) {
    const PvgState s = context().state();
    if (s.pageController)
      s.pageController->jumpToPage(index);
    if (s.scaleStateController->value != PhotoScaleState::initial)
      s.scaleStateController->reset();
    *s.rotateTurns = 0;
    s.photoViewController->reset();
    dispatch(PhotoViewGalleryActionCreator::changeCurrentIndex(index));
    photo_->controllerChanged();
  }
  void zoom(double factor) {
    const PvgState s = context().state();
    s.photoViewController->scale = s.photoViewController->scale.value_or(1) * factor;
    photo_->controllerChanged();
  }

  QPushButton* close_ = nullptr;
  PvgButton* previous_ = nullptr;
  PvgButton* next_ = nullptr;
  GalleryPhotoView* photo_ = nullptr;
};

void pvgStart(const Action&, const PvgCtx& ctx) {
  Log::f(QStringLiteral("PhotoViewGalleryState_initState"));
  const EventBus::Handle handle =
      EventBus::instance().addEvent(QStringLiteral("sub_window_close"),
                                    [](const QString& name, const std::any&, const std::any&) {
                                      if (name != QLatin1String("sub_window_close"))
                                        Log::d(QStringLiteral("未捕获事件key"));
                                    });
  if (QWidget* w = ctx.widget())
    QObject::connect(w, &QObject::destroyed, [handle] {
      EventBus::instance().removeEvent(QStringLiteral("sub_window_close"), handle);
    });
}

}  // namespace

Action PhotoViewGalleryActionCreator::action() {
  return makeAction(PVA::action);
}
Action PhotoViewGalleryActionCreator::changeCurrentIndex(int index) {
  return makeAction(PVA::changeCurrentIndex, index);
}
Action PhotoViewGalleryActionCreator::updateScaleCtrl(
    std::shared_ptr<PhotoScaleStateController> c) {
  return makeAction(PVA::updateScaleCtrl, std::move(c));
}
Action PhotoViewGalleryActionCreator::updateHasQRCode(std::map<QString, bool> found) {
  return makeAction(PVA::updateHasQRCode, std::move(found));
}
Action PhotoViewGalleryActionCreator::checkHasQRCode(QString address) {
  return makeAction(PVA::checkHasQRCode, std::move(address));
}
Action PhotoViewGalleryActionCreator::showMenuSheet(QString address) {
  return makeAction(PVA::showMenuSheet, std::move(address));
}
Action PhotoViewGalleryActionCreator::saveImage(QString address) {
  return makeAction(PVA::saveImage, std::move(address));
}

PhotoViewGalleryState PhotoViewGalleryPage::initState(const QVariantMap& args) {
  PvgState s;
  for (const QVariant& v : args.value(QStringLiteral("photoList")).toList())
    s.photoList << v.toString();
  const QVariant index = args.value(QStringLiteral("currentIndex"));
  const QVariant click = args.value(QStringLiteral("clickImgPath"));
  if (index.isValid() && !index.isNull()) {
    s.currentIndex = index.toInt();
  } else if (click.isValid() && !click.isNull() && !s.photoList.isEmpty()) {
    s.clickImgPath = click.toString();
    s.currentIndex = int(s.photoList.indexOf(s.clickImgPath));
  }
  if (s.currentIndex >= 0) {
    s.pageController = std::make_shared<PhotoPageController>();
    s.pageController->page = s.currentIndex;
  }
  s.galleryFullwidth = args.value(QStringLiteral("gallery_fullwidth")).toBool();
  const QVariant pw = args.value(QStringLiteral("gallery_placeholder_width"));
  const QVariant ph = args.value(QStringLiteral("gallery_placeholder_height"));
  if (pw.isValid() && !pw.isNull() && ph.isValid() && !ph.isNull())
    s.placeholderSize = QSizeF(pw.toDouble(), ph.toDouble());
  return s;
}

std::shared_ptr<platform::pages::Page<PhotoViewGalleryState>> PhotoViewGalleryPage::create() {
  auto page = std::make_shared<platform::pages::Page<PvgState>>();
  page->initState = &PhotoViewGalleryPage::initState;
  page->reducers.on(PVA::action, [](const PvgState& s, const Action&) { return s.clone(); })
      .on(PVA::changeCurrentIndex,
          [](const PvgState& s, const Action& a) {
            PvgState n = s.clone();
            n.currentIndex = a.as<int>();
            return n;
          })
      .on(PVA::updateScaleCtrl,
          [](const PvgState& s, const Action& a) {
            PvgState n = s.clone();
            n.scaleStateController = a.as<std::shared_ptr<PhotoScaleStateController>>();
            return n;
          })
      .on(PVA::updateHasQRCode, [](const PvgState& s, const Action& a) {
        PvgState n = s.clone();
        n.hasQRCode = a.as<std::map<QString, bool>>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, pvgStart)
      .on(platform::pages::Lifecycle::dispose,
          [](const Action&, const PvgCtx&) {
            Log::f(QStringLiteral("PhotoViewGalleryAction _dispose"));
          })
      .on(PVA::checkHasQRCode, pvgCheckHasQRCode)
      .on(PVA::showMenuSheet, pvgShowMenu)
      .on(PVA::saveImage, pvgSaveImage);
  page->view = platform::pages::viewOf<PvgState, PvgView>();
  return page;
}

QRectF PhotoViewGalleryPage::windowFrameForImage(std::optional<QRectF> work, double w, double h) {
  if (!work)
    return QRectF(0, 0, 0, 0);
  const double wanted = h + kToolBarHeight;
  double width = 1000, height = 600;
  if (w != 0 && wanted != 0) {
    width = std::max(std::min(w, work->width()), 500.0);
    height = std::min(wanted, work->height());
  }
  const double left = work->left() + (work->width() - width) / 2;
  const double top = work->top() + (work->height() - height) / 2;
  return QRectF(left, top, width, height);
}

void PhotoViewGalleryPage::setActionSheet(Sheet sheet) {
  media_pages::setActionSheet(std::move(sheet));
}

std::vector<std::pair<QString, QString>> PhotoViewGalleryPage::menuItems(
    const PhotoViewGalleryState& state,
    const QString& address) {
  std::vector<std::pair<QString, QString>> out;
  const auto it = state.hasQRCode.find(address);
  if (it != state.hasQRCode.end() && it->second)
    out.push_back({QStringLiteral("qr_code"), S::current().action_scan_qrcode()});
  out.push_back({QStringLiteral("save_image"), S::current().common_save_image()});
  return out;
}

QVariantMap photoWindowInitData(const QString& conversationId,
                                const QString& imageAddress,
                                double imageWidth,
                                double imageHeight) {
  // The screen of the main window: this process's window, or the primary screen.
  std::optional<QRectF> work;
  QScreen* screen = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->isVisible() && w->screen()) {
      screen = w->screen();
      break;
    }
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (screen)
    work = QRectF(screen->availableGeometry());
  const QRectF frame = PhotoViewGalleryPage::windowFrameForImage(work, imageWidth, imageHeight);
  return PhotoViewWindowState::toInitData({{"photoList", QVariantList{imageAddress}},
                                           {"currentIndex", 0},
                                           {"currentImageWidth", imageWidth},
                                           {"currentImageHeight", imageHeight},
                                           {"conversationId", conversationId},
                                           {"newWindowOriginX", double(frame.left())},
                                           {"newWindowOriginY", double(frame.top())},
                                           {"newWindowWidth", double(frame.width())},
                                           {"newWindowHeight", double(frame.height())}});
}

QCoro::Task<void> openImg(QWidget* context,
                          QString conversationId,
                          QString imageAddress,
                          double imageWidth,
                          double imageHeight) {
  Log::d(QStringLiteral("图片查看器MessageHistoryPage convId:") + conversationId +
         QStringLiteral(",  clickImgPath:") + imageAddress);
  if (conversationId.isEmpty() || imageAddress.isEmpty())
    co_return;
  Q_UNUSED(context);
  const QVariantMap data =
      photoWindowInitData(conversationId, imageAddress, imageWidth, imageHeight);
  // Only the main window creates windows; a secondary window asks it.
  QCoro::Task<void> opening = window_opener::open(data);
  co_await std::move(opening);
}

void registerPhotoViewGalleryPage() {
  RouteConfig::attach(QString::fromLatin1(PhotoViewGalleryPage::kRoute),
                      PhotoViewGalleryPage::create());
}
