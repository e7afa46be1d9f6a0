#include "page/download_file_page/download_file_page.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "manager/common_bridge_manager.h"
#include "manager/im_file_net_manager.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "page/forward_select_page/forward_select_page.h"
#include "page/media_page_support.h"
#include "provider/chat_convert.h"
#include "provider/dialogue_provider.h"
#include "routers_config/route_config.h"
#include "tools/file_util.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/message_util.h"
#include "utils/toast_utils.h"
#include "utils/url_utils.h"
#include "views/common_appbar.h"
#include "widgets/video_controller.h"
#include "widgets/video_stage.h"

#include "platform/async/spawn.h"

#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using DfpCtx = platform::pages::Context<DownloadFileState>;
namespace DFA = DownloadFileAction;

namespace {

QVariantMap dfpDecode(const std::string& text) {
  if (text.empty())
    return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().toVariantMap();
}

// A file row made from a file description alone (a search result, a page's
// download link).
std::shared_ptr<DialogueProvider> dfpRowOf(const std::string& description) {
  auto row = std::make_shared<DialogueProvider>();
  row->type = 5;
  row->content = description;
  row->extendInfo = description;
  row->lastUpdateTime = 0;
  row->direction = 0;
  row->chatType = 0;
  row->status = 2;
  row->readFlag = 0;
  return row;
}

// The "(n)" copies of a file beside it, in their number's order.
QStringList dfpNumberedCopies(const QString& path) {
  const QFileInfo info(path);
  const QString ext = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
  const QRegularExpression numbered(
      QStringLiteral("^") + QRegularExpression::escape(info.completeBaseName()) +
      QStringLiteral("\\((\\d{1,9})\\)") + QRegularExpression::escape(ext) + QStringLiteral("$"));
  std::vector<std::pair<qint64, QString>> found;
  for (const QString& name : QDir(info.path()).entryList(QDir::Files)) {
    const auto m = numbered.match(name);
    if (m.hasMatch())
      found.push_back({m.captured(1).toLongLong(), info.path() + QLatin1Char('/') + name});
  }
  std::sort(found.begin(), found.end());
  QStringList out;
  for (const auto& f : found)
    out << f.second;
  return out;
}

void dfpCheckType(const DfpCtx& ctx);

QCoro::Task<void> dfpStartVideo(DfpCtx ctx, QString path) {
  auto controller = std::make_shared<VideoController>(QUrl::fromLocalFile(path));
  QCoro::Task<bool> init = controller->initialize();
  const bool ok = co_await std::move(init);
  if (!ctx.isAlive()) {
    controller->dispose();
    co_return;
  }
  if (!ok) {
    Log::w(QStringLiteral("视频无法播放: ") + path);
    ToastUtils::show(QStringLiteral("视频无法播放"));
    co_return;
  }
  std::weak_ptr<VideoController> weak = controller;
  auto atEnd = std::make_shared<bool>(false);
  QObject::connect(controller.get(), &VideoController::valueChanged, controller.get(),
                   [ctx, weak, atEnd] {
                     auto c = weak.lock();
                     if (!c)
                       return;
                     const bool end = c->reachedEnd();
                     if (end && !*atEnd)
                       ctx.dispatch(DownloadFileActionCreator::updateVideoController(c));
                     *atEnd = end;
                   });
  ctx.dispatch(DownloadFileActionCreator::updateVideoController(controller));
}

// The kind of a present file; a video gets its player (it does not start by itself).
void dfpCheckType(const DfpCtx& ctx) {
  const DownloadFileState s = ctx.state();
  if (!s.fileStatus)
    return;
  const ZV_FileType type =
      FileUtil::getFileTypeByFileExtension(QFileInfo(s.filePath).suffix().toLower());
  ctx.dispatch(DownloadFileActionCreator::updateFileType(type));
  if (type == ZV_FileType::Video) {
    const QString path = s.filePath;
    platform::async::spawn([ctx, path]() { return dfpStartVideo(ctx, path); });
  }
}

void dfpStart(const Action&, const DfpCtx& ctx) {
  const DownloadFileState s = ctx.state();
  const QString local = DownloadFilePage::verifiedLocalFile(s.contentMap, s.msg.get());
  ctx.dispatch(DownloadFileActionCreator::setFileStatus(!local.isEmpty()));
  if (!local.isEmpty())
    ctx.dispatch(DownloadFileActionCreator::updateFilePath(local));
  dfpCheckType(ctx);
}

void dfpDownload(const Action&, const DfpCtx& ctx) {
  const DownloadFileState s = ctx.state();
  const QString url = s.contentMap.value(QStringLiteral("HttpUrl")).toString();
  const QString name = s.contentMap.value(QStringLiteral("FileName")).toString();
  if (url.isEmpty() || name.isEmpty()) {
    Log::w(QStringLiteral("文件下载: 没有下载地址或文件名"));
    return;
  }
  if (s.downloadProgress >= 0)
    return;  // one download at a time
  ctx.dispatch(DownloadFileActionCreator::setDownloadProgress(0));
  FileNetManager::downloadFile(
      url,
      [ctx](int, const QString& message) {
        Log::w(QStringLiteral("文件下载失败: ") + message);
        ToastUtils::show(QStringLiteral("下载失败"));
        ctx.dispatch(DownloadFileActionCreator::setFileStatus(false));
        ctx.dispatch(DownloadFileActionCreator::setDownloadProgress(-1));
      },
      [ctx](const QString& saved) {
        // The path saved is previewed: a name already taken got a "(n)" copy.
        if (!QFileInfo(saved).isFile()) {
          ToastUtils::show(QStringLiteral("下载失败"));
          ctx.dispatch(DownloadFileActionCreator::setDownloadProgress(-1));
          return;
        }
        ctx.dispatch(DownloadFileActionCreator::updateFilePath(saved));
        ctx.dispatch(DownloadFileActionCreator::setFileStatus(true));
        ctx.dispatch(DownloadFileActionCreator::setDownloadProgress(-1));
        dfpCheckType(ctx);
      },
      nullptr,
      [ctx](std::int64_t received, std::int64_t total) {
        if (total > 0)
          ctx.dispatch(DownloadFileActionCreator::setDownloadProgress(
              static_cast<double>(received) / static_cast<double>(total)));
      },
      name);
}

QCoro::Task<void> dfpForward(const Action&, DfpCtx ctx) {
  const DownloadFileState s = ctx.state();
  if (!s.msg)
    co_return;
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  ZVMessageModel m = MessageUtil::generateMessage(0, own, QString(), own);
  m.content = s.msg->content;
  m.type = s.msg->type;
  m.extendInfo = s.msg->extendInfo;
  m.backupInfo = s.msg->backupInfo;
  QCoro::Task<std::shared_ptr<DialogueProvider>> convert =
      ChatConvert::convertToProvider(ChatConvert::Dispatch(), m);
  std::shared_ptr<DialogueProvider> row = co_await std::move(convert);
  ForwardRequest request;
  request.msgs = {row};
  request.isCombine = false;
  QCoro::Task<QVariant> push =
      AppNavigator::pushNamed(QStringLiteral("page/forwardSelectPage"), request.toArguments());
  co_await std::move(push);
}

// Anything the page cannot show opens through the system (only from the
// download folder, as the user's own action).
void dfpOpenElsewhere(const Action&, const DfpCtx& ctx) {
  const QString path = ctx.state().filePath;
  if (!UrlUtils::launchUri(QUrl::fromLocalFile(path).toString(), SchemeOrigin::userAction))
    ToastUtils::show(QStringLiteral("无法打开此文件"));
}

void dfpDispose(const Action&, const DfpCtx& ctx) {
  if (const auto& c = ctx.state().videoController)
    c->dispose();
}

// The file's mark: a rounded square with its extension.
class DfpFileIcon : public QWidget {
 public:
  explicit DfpFileIcon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("downloadFileIcon"));
    setFixedSize(50, 50);
  }
  void setExtension(const QString& ext) {
    ext_ = ext;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF7D8A99));
    p.drawRoundedRect(rect(), 6, 6);
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, ext_.left(4).toUpper());
  }

 private:
  QString ext_;
};

class DfpView : public platform::pages::View<DownloadFileState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("downloadFilePage"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* more = new QPushButton(QStringLiteral("\u22EF"));
    more->setObjectName(QStringLiteral("downloadFileMore"));
    more->setFlat(true);
    more->setFixedSize(40, 40);
    more->setStyleSheet(QStringLiteral("QPushButton{border:none;font-size:20px}"));
    auto* moreBox = new QWidget;
    auto* moreRow = new QHBoxLayout(moreBox);
    moreRow->setContentsMargins(0, 0, 20, 0);
    moreRow->addWidget(more);
    CommonAppBarOptions o;
    o.actions = {moreBox};
    bar_ = getCommonAppBar(this, S::current().download_file(), o);
    column->addWidget(bar_);
    connect(more, &QPushButton::clicked, this, [this] { showMenu(); });

    stack_ = new QStackedWidget(this);
    column->addWidget(stack_, 1);

    // Before the file is present.
    auto* info = new QWidget;
    auto* col = new QVBoxLayout(info);
    col->setContentsMargins(16, 0, 16, 0);
    col->setSpacing(0);
    col->addSpacing(100);
    icon_ = new DfpFileIcon(info);
    col->addWidget(icon_, 0, Qt::AlignHCenter);
    col->addSpacing(20);
    name_ = new QLabel(info);
    name_->setObjectName(QStringLiteral("downloadFileName"));
    name_->setWordWrap(true);
    name_->setAlignment(Qt::AlignCenter);
    name_->setStyleSheet(QStringLiteral("color:#212121;font-size:16pt;font-weight:bold"));
    col->addWidget(name_);
    col->addSpacing(20);
    size_ = new QLabel(info);
    size_->setObjectName(QStringLiteral("downloadFileSize"));
    size_->setAlignment(Qt::AlignCenter);
    size_->setStyleSheet(QStringLiteral("color:#9E9E9E;font-size:12pt"));
    col->addWidget(size_);
    col->addStretch(1);
    button_ = new QPushButton(QStringLiteral("文件下载"), info);
    button_->setObjectName(QStringLiteral("downloadFileButton"));
    connect(button_, &QPushButton::clicked, this, [this] {
      if (!context().state().fileStatus)
        dispatch(DownloadFileActionCreator::onDownloadFile());
    });
    col->addWidget(button_, 0, Qt::AlignHCenter);
    progress_ = new QProgressBar(info);
    progress_->setObjectName(QStringLiteral("downloadFileProgress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->setStyleSheet(QStringLiteral(
        "QProgressBar{background:#E0E0E0;border:none}QProgressBar::chunk{background:#2196F3}"));
    col->addWidget(progress_);
    col->addSpacing(100);
    stack_->addWidget(info);

    video_ = new VideoStage(2);
    video_->onToggled = [this] {
      dispatch(DownloadFileActionCreator::updateVideoController(context().state().videoController));
    };
    stack_->addWidget(video_);
    pdf_ = new QPdfView;
    pdf_->setObjectName(QStringLiteral("downloadFilePdf"));
    pdf_->setPageMode(QPdfView::PageMode::MultiPage);
    pdf_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    pdfDocument_ = new QPdfDocument(this);
    pdf_->setDocument(pdfDocument_);
    stack_->addWidget(pdf_);
    image_ = new QLabel;
    image_->setObjectName(QStringLiteral("downloadFileImage"));
    image_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(image_);
    text_ = new QPlainTextEdit;
    text_->setObjectName(QStringLiteral("downloadFileText"));
    text_->setReadOnly(true);
    stack_->addWidget(text_);
    auto* other = new QWidget;
    auto* otherCol = new QVBoxLayout(other);
    otherCol->addStretch(1);
    auto* open = new QPushButton(QStringLiteral("用其他应用打开"), other);
    open->setObjectName(QStringLiteral("downloadFileOpenElsewhere"));
    connect(open, &QPushButton::clicked, this,
            [this] { dispatch(DownloadFileActionCreator::openWithOtherApp()); });
    otherCol->addWidget(open, 0, Qt::AlignHCenter);
    otherCol->addStretch(1);
    stack_->addWidget(other);
    other_ = other;
  }

  void render(const DownloadFileState& s) override {
    const QString fileName = s.contentMap.value(QStringLiteral("FileName")).toString();
    if (auto* title = qobject_cast<QLabel*>(bar_->titleView()))
      title->setText(s.fileStatus ? fileName : S::current().download_file());
    name_->setText(fileName);
    size_->setText(s.contentMap.value(QStringLiteral("FileSize")).toString());
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    icon_->setExtension(dot < 0 ? QString() : fileName.mid(dot + 1));
    button_->setVisible(s.downloadProgress == -1);
    progress_->setVisible(s.downloadProgress != -1);
    progress_->setValue(static_cast<int>(std::clamp(s.downloadProgress, 0.0, 1.0) * 1000));
    if (!s.fileStatus) {
      stack_->setCurrentIndex(0);
      shown_.clear();
      return;
    }
    if (s.fileType == ZV_FileType::Video) {
      video_->setController(s.videoController);
      stack_->setCurrentWidget(video_);
      return;
    }
    // The kind follows the path's check: shown again when either changes.
    const QString key = s.filePath + QLatin1Char('|') + toString(s.fileType);
    if (shown_ == key)
      return;
    shown_ = key;
    if (s.fileType == ZV_FileType::Pdf &&
        pdfDocument_->load(s.filePath) == QPdfDocument::Error::None) {
      stack_->setCurrentWidget(pdf_);
    } else if (s.fileType == ZV_FileType::Image && showImage(s.filePath)) {
      stack_->setCurrentWidget(image_);
    } else if (s.fileType == ZV_FileType::Txt && showText(s.filePath)) {
      stack_->setCurrentWidget(text_);
    } else {
      stack_->setCurrentWidget(other_);
    }
  }

 private:
  bool showImage(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    const QSize box = stack_->size().isEmpty() ? QSize(800, 600) : stack_->size();
    if (size.isValid() && (size.width() > box.width() || size.height() > box.height()))
      reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
      return false;
    image_->setPixmap(QPixmap::fromImage(image));
    return true;
  }
  bool showText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
      return false;
    // A very long text shows its first part.
    text_->setPlainText(QString::fromUtf8(f.read(4 * 1024 * 1024)));
    return true;
  }
  void showMenu() {
    media_pages::showActionSheet(this,
                                 {{QStringLiteral("forward"), S::current().forward()},
                                  {QStringLiteral("system_share"), S::current().system_share()}},
                                 [ctx = context()](const QString& key) {
                                   if (key == QLatin1String("forward"))
                                     ctx.dispatch(DownloadFileActionCreator::forwardMsg());
                                   else if (key == QLatin1String("system_share"))
                                     CommonBridgeManager::sendFileToOtherApp(ctx.state().filePath);
                                 });
  }

  CommonAppBar* bar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  DfpFileIcon* icon_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* size_ = nullptr;
  QPushButton* button_ = nullptr;
  QProgressBar* progress_ = nullptr;
  VideoStage* video_ = nullptr;
  QPdfView* pdf_ = nullptr;
  QPdfDocument* pdfDocument_ = nullptr;
  QLabel* image_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QWidget* other_ = nullptr;
  QString shown_;
};

}  // namespace

Action DownloadFileActionCreator::setDownloadProgress(double progress) {
  return makeAction(DFA::setDownloadProgress, progress);
}
Action DownloadFileActionCreator::setFileStatus(bool present) {
  return makeAction(DFA::setFileStatus, present);
}
Action DownloadFileActionCreator::updateFilePath(QString path) {
  return makeAction(DFA::updateFilePath, std::move(path));
}
Action DownloadFileActionCreator::updateVideoController(std::shared_ptr<VideoController> c) {
  return makeAction(DFA::updateVideoController, std::move(c));
}
Action DownloadFileActionCreator::updateFileType(ZV_FileType type) {
  return makeAction(DFA::updateFileType, type);
}
Action DownloadFileActionCreator::onDownloadFile() {
  return makeAction(DFA::onDownloadFile);
}
Action DownloadFileActionCreator::forwardMsg() {
  return makeAction(DFA::forwardMsg);
}
Action DownloadFileActionCreator::openWithOtherApp() {
  return makeAction(DFA::openWithOtherApp);
}

QString DownloadFilePage::verifiedLocalFile(const QVariantMap& contentMap,
                                            const DialogueProvider* msg) {
  const std::string backup = msg ? msg->backupInfo.value_or(std::string()) : std::string();
  const std::int64_t direction = msg ? msg->direction.value_or(0) : 0;
  QString local;
  if (!backup.empty()) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(backup));
    for (const QJsonValue& v : doc.array()) {
      const QJsonObject o = v.toObject();
      const QJsonObject data = o.value(QStringLiteral("data")).toObject();
      if (o.value(QStringLiteral("type")).toInt(-1) != 10002 || data.isEmpty())
        continue;
      const QString path = data.value(QStringLiteral("filePath")).toString();
      if (path.isEmpty() || !QFileInfo(path).isFile())
        continue;
      if (auto usable = LocalFilePolicy::usableLocalFile(path, direction, backup))
        local = *usable;
    }
  }
  const QString name = contentMap.value(QStringLiteral("FileName")).toString();
  if (local.isEmpty() && !name.isEmpty())
    local = FileUtil::downloadFilePathWithName(name);
  if (local.isEmpty())
    return QString();
  const QString md5 = contentMap.value(QStringLiteral("FILEMD5")).toString();
  if (md5.isEmpty())
    return QFileInfo(local).isFile() ? local : QString();
  for (const QString& candidate : QStringList{local} + dfpNumberedCopies(local))
    if (FileUtil::checkIfFileExists(candidate, md5))
      return candidate;
  return QString();
}

DownloadFileState DownloadFilePage::initState(const QVariantMap& args) {
  DownloadFileState s;
  const QVariant msg = args.value(QStringLiteral("msg"));
  if (msg.canConvert<std::shared_ptr<DialogueProvider>>())
    s.msg = msg.value<std::shared_ptr<DialogueProvider>>();
  QString search = args.value(QStringLiteral("searchExtendInfo")).toString();
  // A bare file description (a page's download link) stands for its message.
  if (search.isEmpty() && !s.msg && msg.canConvert<QVariantMap>() && !msg.toMap().isEmpty())
    search = QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(msg.toMap())).toJson(QJsonDocument::Compact));
  if (!search.isEmpty()) {
    s.msg = dfpRowOf(search.toStdString());
    s.contentMap = dfpDecode(search.toStdString());
  } else if (s.msg && !s.msg->extendInfo.value_or(std::string()).empty()) {
    s.contentMap = dfpDecode(*s.msg->extendInfo);
  }
  if (s.contentMap.isEmpty() && s.msg)
    s.contentMap = dfpDecode(s.msg->content.value_or(std::string()));
  return s;
}

std::shared_ptr<platform::pages::Page<DownloadFileState>> DownloadFilePage::create() {
  auto page = std::make_shared<platform::pages::Page<DownloadFileState>>();
  page->initState = [](const QVariantMap& args) { return DownloadFilePage::initState(args); };
  using S = DownloadFileState;
  page->reducers
      .on(DFA::setDownloadProgress,
          [](const S& s, const Action& a) {
            S n = s.clone();
            n.downloadProgress = a.hasPayload() ? a.as<double>() : -1;
            return n;
          })
      .on(DFA::setFileStatus,
          [](const S& s, const Action& a) {
            S n = s.clone();
            n.fileStatus = a.hasPayload() && a.as<bool>();
            return n;
          })
      .on(DFA::updateFilePath,
          [](const S& s, const Action& a) {
            S n = s.clone();
            n.filePath = a.hasPayload() ? a.as<QString>() : QString();
            return n;
          })
      .on(DFA::updateVideoController,
          [](const S& s, const Action& a) {
            S n = s.clone();
            n.videoController = a.hasPayload() ? a.as<std::shared_ptr<VideoController>>() : nullptr;
            return n;
          })
      .on(DFA::updateFileType, [](const S& s, const Action& a) {
        S n = s.clone();
        n.fileType = a.hasPayload() ? a.as<ZV_FileType>() : ZV_FileType::Unknow;
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, dfpStart)
      .on(DFA::onDownloadFile, dfpDownload)
      .on(DFA::forwardMsg, dfpForward)
      .on(DFA::openWithOtherApp, dfpOpenElsewhere)
      .on(platform::pages::Lifecycle::dispose, dfpDispose);
  page->view = platform::pages::viewOf<DownloadFileState, DfpView>();
  return page;
}

void registerDownloadFilePage() {
  RouteConfig::attach(QString::fromLatin1(DownloadFilePage::kRoute), DownloadFilePage::create());
}
