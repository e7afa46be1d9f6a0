#include "page/image_editor_page/image_editor_page.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_message_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "page/image_editor_page/line_paint.h"
#include "page/media_page_support.h"
#include "routers_config/route_config.h"
#include "tools/file_util.h"
#include "tools/progress_dialog.h"
#include "utils/chat_text_helper.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/message_util.h"
#include "utils/photo_library.h"
#include "utils/toast_utils.h"
#include "widgets/text_style.h"

#include "platform/async/spawn.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using IepCtx = platform::pages::Context<ImageEditorState>;
namespace IEA = ImageEditorAction;

namespace {

// The local date and time as a file name's stem.
QString iepNowName() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

TextStyle iepToastStyle() {
  TextStyle s;
  s.fontSize = 14;
  return s;
}

void iepFail(const QString& log, const QString& toast, bool closeLoading, QWidget* context) {
  if (closeLoading)
    ProgressDialog::dismiss(context);
  Log::w(log);
  ToastUtils::show(toast, ToastUtils::kDefaultDurationMs, iepToastStyle());
}

QWidget* iepBoundary(const IepCtx& ctx) {
  QWidget* view = ctx.widget();
  return view ? view->findChild<QWidget*>(ctx.state().boundaryKey) : nullptr;
}

// A new file: an earlier one is never replaced.
QString iepWrite(const QString& folder, const QByteArray& bytes) {
  const QString path =
      FileNetManager::freeFileName(folder + QLatin1Char('/') + iepNowName() + ".png");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size()) {
    f.remove();
    return QString();
  }
  return path;
}

void iepSave(const IepCtx& ctx) {
  QWidget* view = ctx.widget();
  QWidget* box = iepBoundary(ctx);
  if (!box) {
    iepFail(QStringLiteral("编辑图片保存异常 conversation == null"), QStringLiteral("保存图片失败"),
            false, view);
    return;
  }
  CommonDialog::showLoadingDialog(view, QString());
  const QByteArray png = ImageEditorPage::renderBoundary(box);
  if (png.isEmpty()) {
    iepFail(QStringLiteral("编辑图片保存异常 byteData == null"), QStringLiteral("保存图片失败"),
            true, view);
    return;
  }
  ProgressDialog::dismiss(view);
  const QString folder = FileUtil::getTempFilePath();
  QDir().mkpath(folder);
  const QString path = iepWrite(folder, png);
  if (path.isEmpty()) {
    iepFail(QStringLiteral("编辑图片保存异常 写入失败"), QStringLiteral("保存图片失败"), false,
            view);
    return;
  }
  ToastUtils::show(QStringLiteral("图片已保存至: ") + path, ToastUtils::kDefaultDurationMs,
                   iepToastStyle());
  media_pages::closeHoldingRoute(view);
}

QCoro::Task<void> iepSendToUser(IepCtx ctx) {
  QCoro::Task<QVariant> pick = AppNavigator::pushNamed(QStringLiteral("page/forwardSelectPage"),
                                                       QVariantMap{{"isSingle", true}});
  const QVariant chosen = co_await std::move(pick);
  QWidget* view = ctx.widget();
  if (!ctx.isAlive())
    co_return;
  if (!chosen.canConvert<Conversation>()) {
    iepFail(QStringLiteral("编辑图片发送异常 conversation == null"), QStringLiteral("发送图片失败"),
            false, view);
    co_return;
  }
  QWidget* box = iepBoundary(ctx);
  if (!box) {
    iepFail(QStringLiteral("编辑图片发送异常 buildContext == null"), QStringLiteral("发送图片失败"),
            false, view);
    co_return;
  }
  CommonDialog::showLoadingDialog(view, QString());
  QSize pixels;
  const QByteArray png = ImageEditorPage::renderBoundary(box, &pixels);
  if (png.isEmpty()) {
    iepFail(QStringLiteral("编辑图片发送异常 byteData == null"), QStringLiteral("发送图片失败"),
            true, view);
    co_return;
  }
  const QString path = iepWrite(FileUtil::getTempImagePath(), png);
  if (path.isEmpty()) {
    iepFail(QStringLiteral("编辑图片发送异常 图片保存失败"), QStringLiteral("发送图片失败"), true,
            view);
    co_return;
  }
  ctx.dispatch(
      ImageEditorActionCreator::sendEditorImageToConversation({{"filePath", path},
                                                               {"fileWidth", pixels.width()},
                                                               {"fileHeight", pixels.height()},
                                                               {"converstion", chosen}}));
}

void iepMenu(const Action&, const IepCtx& ctx) {
  media_pages::showActionSheet(ctx.widget(),
                               {{QStringLiteral("sendToUser"), S::current().send_to_friend()},
                                {QStringLiteral("saveImage"), S::current().common_save_image()}},
                               [ctx](const QString& key) {
                                 if (key == QLatin1String("saveImage"))
                                   iepSave(ctx);
                                 else if (key == QLatin1String("sendToUser"))
                                   platform::async::spawn([ctx]() { return iepSendToUser(ctx); });
                               });
}

QCoro::Task<void> iepUploadAndSend(const Action& a, IepCtx ctx) {
  const QVariantMap p = a.as<QVariantMap>();
  const QString path = p.value("filePath").toString();
  const std::int64_t width = p.value("fileWidth").toLongLong();
  const std::int64_t height = p.value("fileHeight").toLongLong();
  const Conversation conv = p.value("converstion").value<Conversation>();
  QPointer<QWidget> view = ctx.widget();
  if (!QFileInfo(path).isFile()) {
    iepFail(QStringLiteral("发送图片异常 filePath:") + path, QStringLiteral("发送图片失败"), true,
            view);
    co_return;
  }
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  auto m = std::make_shared<ZVMessageModel>(
      MessageUtil::generateMessage(conv.chatType.value_or(0), own, conv.id, own));
  m->type = ZVMessageModel::kImage;
  m->content = ChatTextHelper::textToImgHtml(path, width, height).toStdString();
  m->backupInfo =
      Json::array(
          {Json{
              {"type", 10002},
              {"data", {{"localPath", path.toStdString()}, {"width", width}, {"height", height}}}}})
          .dump();
  const auto mark = UploadingMessages::hold(QString::fromStdString(m->msgid.value_or("")));
  co_await IMDbManager::instance().insertChatMessage(*m, false);
  co_await IMDbManager::instance().insertSessionList(*m);
  const auto failed = [ctx, view, m, path, mark](int code, const QString& text) {
    iepFail(QStringLiteral("上传图片异常 filePath:") + path + QStringLiteral(" ,  errorCode:") +
                QString::number(code) + QStringLiteral(" , errorMsg:") + text,
            QStringLiteral("发送图片失败"), true, view);
    m->status = 0;
    platform::async::spawn([m, mark]() -> QCoro::Task<void> {
      // Stored again as failed: the status update only ever raises a status.
      co_await IMDbManager::instance().insertChatMessage(*m, false);
      mark->release();
    });
  };
  try {
    FileNetManager::uploadFile(
        path, QFileInfo(path).suffix(),
        [ctx, view, m, path, width, height, mark](const QString& url) {
          if (url.isEmpty()) {
            iepFail(
                QStringLiteral("上传图片异常 filePath:") + path + QStringLiteral(" ,  fileUrl:"),
                QStringLiteral("发送图片失败"), true, view);
            mark->release();
            return;
          }
          Log::d(QStringLiteral("上传图片成功 filePath:") + path + QStringLiteral(" , fileUrl:") +
                 url);
          m->content = ChatTextHelper::textToImgHtml(url, width, height).toStdString();
          platform::async::spawn([m, mark]() -> QCoro::Task<void> {
            co_await ImMessageManager::sendMessage(*m);
            mark->release();
          });
          ProgressDialog::dismiss(view);
          if (view)
            media_pages::closeHoldingRoute(view);
        },
        failed);
  } catch (const std::exception& e) {
    failed(-1, QString::fromUtf8(e.what()));
  }
}

void iepAsset(const Action&, const IepCtx& ctx) {
  QWidget* view = ctx.widget();
  QWidget* box = iepBoundary(ctx);
  CommonDialog::showLoadingDialog(view, QString());
  const QByteArray png = box ? ImageEditorPage::renderBoundary(box) : QByteArray();
  ProgressDialog::dismiss(view);
  if (png.isEmpty()) {
    media_pages::closeHoldingRoute(view);
    return;
  }
  const std::optional<QString> asset = PhotoLibrary::saveImage(
      png, QStringLiteral("zv_save_") + QString::number(QDateTime::currentMSecsSinceEpoch()));
  media_pages::closeHoldingRoute(view, asset.value_or(QString()));
}

void iepStart(const Action&, const IepCtx& ctx) {
  const auto file = ctx.state().imageFile;
  if (!file)
    return;
  const QSize size = QImageReader(*file).size();
  if (size.isValid() && size.height() > 0)
    ctx.dispatch(ImageEditorActionCreator::initAspectRatio(double(size.width()) / size.height()));
}

// The box of the picture and the strokes over it.
class IepBoundary : public QWidget {
 public:
  IepBoundary(QWidget* parent) : QWidget(parent) {}
  std::function<void(const char* key, QPointF)> onDrag;
  void setState(const ImageEditorState& s) {
    if (!image_ || loaded_ != s.imageFile.value_or(QString())) {
      loaded_ = s.imageFile.value_or(QString());
      QImageReader r(loaded_);
      r.setAutoTransform(true);
      picture_ = r.read();
      image_ = true;
    }
    lines_ = s.lines;
    editing_ = s.isEditing;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!picture_.isNull())
      p.drawImage(QRectF(rect()), picture_);
    LinePaint::paint(p, lines_, QSizeF(size()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (editing_ && onDrag)
      onDrag("downOffset", e->position());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (editing_ && onDrag && (e->buttons() & Qt::LeftButton))
      onDrag("upDateOffset", e->position());
  }

 private:
  bool image_ = false;
  QString loaded_;
  QImage picture_;
  std::vector<std::vector<ImageEditorOffset>> lines_;
  bool editing_ = false;
};

class IepSwatch : public QWidget {
 public:
  IepSwatch(QRgb color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(26, 26); }
  std::function<void()> onTap;
  void setSelected(bool s) {
    selected_ = s;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = selected_ ? 22 : 18, border = selected_ ? 4 : 2;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(r);
    p.setBrush(QColor::fromRgba(color_));
    p.drawEllipse(r.adjusted(border, border, -border, -border));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onTap)
      onTap();
  }

 private:
  QRgb color_;
  bool selected_ = false;
};

class IepView : public platform::pages::View<ImageEditorState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("imageEditorPage"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    boundary_ = new IepBoundary(this);
    boundary_->setObjectName(context().state().boundaryKey);
    boundary_->onDrag = [this](const char* key, QPointF at) {
      dispatch(ImageEditorActionCreator::addOffset({{QString::fromLatin1(key), at}}));
    };
    close_ = new QPushButton(QStringLiteral("\u2715"), this);
    close_->setObjectName(QStringLiteral("imageEditorClose"));
    close_->setFixedSize(30, 30);
    close_->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgba(0,0,0,102);color:white;border:none;border-radius:15px}"));
    connect(close_, &QPushButton::clicked, this, [this] { media_pages::closeHoldingRoute(this); });

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("imageEditorPanel"));
    panel_->setStyleSheet(QStringLiteral("#imageEditorPanel{background:rgba(0,0,0,51)}"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(25, 8, 25, 8);
    column->setSpacing(10);
    colourBar_ = new QWidget(panel_);
    auto* bar = new QHBoxLayout(colourBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < int(ImageEditorState::colors.size()); ++i) {
      auto* sw = new IepSwatch(ImageEditorState::colors[i], colourBar_);
      sw->setObjectName(QStringLiteral("imageEditorColour%1").arg(i));
      sw->onTap = [this, i] { dispatch(ImageEditorActionCreator::selectPaintColor(i)); };
      swatches_.push_back(sw);
      bar->addWidget(sw);
    }
    bar->addStretch(1);
    undo_ = new QPushButton(QStringLiteral("\u21B6"), colourBar_);
    undo_->setObjectName(QStringLiteral("imageEditorUndo"));
    undo_->setFlat(true);
    connect(undo_, &QPushButton::clicked, this,
            [this] { dispatch(ImageEditorActionCreator::revokeOpreation()); });
    bar->addWidget(undo_);
    column->addWidget(colourBar_);
    auto* row = new QHBoxLayout;
    brush_ = new QPushButton(QStringLiteral("\u270E"), panel_);
    brush_->setObjectName(QStringLiteral("imageEditorBrush"));
    brush_->setFixedSize(36, 30);
    connect(brush_, &QPushButton::clicked, this,
            [this] { dispatch(ImageEditorActionCreator::changeEditorState()); });
    row->addWidget(brush_);
    row->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("完成"), panel_);
    done->setObjectName(QStringLiteral("imageEditorDone"));
    done->setStyleSheet(QStringLiteral(
        "QPushButton{color:white;font-size:15pt;background:#00C853;border:none;border-radius:5px;"
        "padding:4px 12px}"));
    connect(done, &QPushButton::clicked, this, [this] {
      dispatch(context().state().recoderImage
                   ? ImageEditorActionCreator::showMenuSheet()
                   : ImageEditorActionCreator::captureImageAssetEntity());
    });
    row->addWidget(done);
    column->addLayout(row);
  }
  void render(const ImageEditorState& s) override {
    aspect_ = s.aspectRatio;
    boundary_->setVisible(s.imageFile.has_value());
    boundary_->setState(s);
    colourBar_->setVisible(s.isEditing);
    for (std::size_t i = 0; i < swatches_.size(); ++i)
      swatches_[i]->setSelected(ImageEditorState::colors[i] == s.paintColor);
    undo_->setStyleSheet(s.lines.empty()
                             ? QStringLiteral("color:grey;border:none;font-size:18px")
                             : QStringLiteral("color:white;border:none;font-size:18px"));
    brush_->setStyleSheet(
        s.isEditing ? QStringLiteral("QPushButton{color:#00C853;background:rgba(158,158,158,"
                                     "90);border:none;border-radius:4px;font-size:18px}")
                    : QStringLiteral("QPushButton{color:white;background:"
                                     "transparent;border:none;font-size:18px}"));
    place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    panel_->adjustSize();
    panel_->setGeometry(0, height() - panel_->sizeHint().height(), width(),
                        panel_->sizeHint().height());
    close_->move(20, 20);
    // The picture contained and centred.
    QSizeF box(width(), width() / std::max(aspect_, 0.01));
    if (box.height() > height())
      box = QSizeF(height() * aspect_, height());
    boundary_->setGeometry(
        QRect(QPoint(int((width() - box.width()) / 2), int((height() - box.height()) / 2)),
              box.toSize()));
    close_->raise();
    panel_->raise();
  }
  IepBoundary* boundary_ = nullptr;
  QPushButton* close_ = nullptr;
  QWidget* panel_ = nullptr;
  QWidget* colourBar_ = nullptr;
  std::vector<IepSwatch*> swatches_;
  QPushButton* undo_ = nullptr;
  QPushButton* brush_ = nullptr;
  double aspect_ = 1.0;
};

}  // namespace

ImageEditorState ImageEditorPage::reduce(const ImageEditorState& s, const Action& a) {
  ImageEditorState n = s.clone();
  if (a.type == IEA::addOffset) {
    if (!a.hasPayload())
      return n;
    const QVariantMap p = a.as<QVariantMap>();
    const auto point = [&](const char* key) {
      return p.value(QString::fromLatin1(key)).toPointF();
    };
    if (p.contains("upDateOffset") && !n.lines.empty())
      n.lines.back().push_back({n.paintColor, point("upDateOffset"), n.lineWidth});
    else if (p.contains("downOffset"))
      n.lines.push_back({{n.paintColor, point("downOffset"), n.lineWidth}});
  } else if (a.type == IEA::initAspectRatio) {
    n.aspectRatio = a.as<double>();
  } else if (a.type == IEA::revokeOpreation) {
    if (!n.lines.empty())
      n.lines.pop_back();
  } else if (a.type == IEA::cleanAllLine) {
    n.lines.clear();
  } else if (a.type == IEA::resetAll) {
    n.lineWidth = ImageEditorState::lineWidths[0];
    n.paintColor = ImageEditorState::colors[0];
    n.lines.clear();
  } else if (a.type == IEA::selectPaintColor) {
    n.paintColor = ImageEditorState::colors[std::clamp(a.as<int>(), 0, 6)];
  } else if (a.type == IEA::selectStrokeWidth) {
    n.lineWidth = ImageEditorState::lineWidths[std::clamp(a.as<int>(), 0, 2)];
  } else if (a.type == IEA::changeEditorState) {
    n.isEditing = !n.isEditing;
  }
  return n;
}

QByteArray ImageEditorPage::renderBoundary(QWidget* box, QSize* pixels) {
  if (!box || box->size().isEmpty())
    return QByteArray();
  QImage image(box->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  box->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    return QByteArray();
  if (pixels)
    *pixels = image.size();
  return png;
}

Action ImageEditorActionCreator::addOffset(QVariantMap payload) {
  return makeAction(IEA::addOffset, std::move(payload));
}
Action ImageEditorActionCreator::initAspectRatio(double ratio) {
  return makeAction(IEA::initAspectRatio, ratio);
}
Action ImageEditorActionCreator::revokeOpreation() {
  return makeAction(IEA::revokeOpreation);
}
Action ImageEditorActionCreator::cleanAllLine() {
  return makeAction(IEA::cleanAllLine);
}
Action ImageEditorActionCreator::resetAll() {
  return makeAction(IEA::resetAll);
}
Action ImageEditorActionCreator::selectPaintColor(int index) {
  return makeAction(IEA::selectPaintColor, index);
}
Action ImageEditorActionCreator::selectStrokeWidth(int index) {
  return makeAction(IEA::selectStrokeWidth, index);
}
Action ImageEditorActionCreator::changeEditorState() {
  return makeAction(IEA::changeEditorState);
}
Action ImageEditorActionCreator::showMenuSheet() {
  return makeAction(IEA::showMenuSheet);
}
Action ImageEditorActionCreator::captureImageAssetEntity() {
  return makeAction(IEA::captureImageAssetEntity);
}
Action ImageEditorActionCreator::sendEditorImageToConversation(QVariantMap payload) {
  return makeAction(IEA::sendEditorImageToConversation, std::move(payload));
}

std::shared_ptr<platform::pages::Page<ImageEditorState>> ImageEditorPage::create() {
  auto page = std::make_shared<platform::pages::Page<ImageEditorState>>();
  page->initState = [](const QVariantMap& args) {
    ImageEditorState s;
    const QString file = args.value(QStringLiteral("imageFile")).toString();
    if (!file.isEmpty())
      s.imageFile = file;
    s.recoderImage = args.value(QStringLiteral("recoderImage"), true).toBool();
    return s;
  };
  for (const char* type :
       {IEA::addOffset, IEA::initAspectRatio, IEA::revokeOpreation, IEA::cleanAllLine,
        IEA::resetAll, IEA::selectPaintColor, IEA::selectStrokeWidth, IEA::changeEditorState})
    page->reducers.on(type, [](const ImageEditorState& s, const Action& a) {
      return ImageEditorPage::reduce(s, a);
    });
  page->effects.on(platform::pages::Lifecycle::initState, iepStart)
      .on(IEA::showMenuSheet, iepMenu)
      .on(IEA::captureImageAssetEntity, iepAsset)
      .on(IEA::sendEditorImageToConversation, iepUploadAndSend);
  page->view = platform::pages::viewOf<ImageEditorState, IepView>();
  return page;
}

void registerImageEditorPage() {
  RouteConfig::attach(QString::fromLatin1(ImageEditorPage::kRoute), ImageEditorPage::create());
}
