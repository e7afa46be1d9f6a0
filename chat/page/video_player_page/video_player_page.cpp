#include "page/video_player_page/video_player_page.h"

#include "generated/l10n.h"
#include "models/result/json/moment_circle_entity_helper.h"
#include "page/media_page_support.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "tools/file_util.h"
#include "utils/common_dialog.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "widgets/video_controller.h"
#include "widgets/video_stage.h"

#include "manager/im_file_net_manager.h"

#include "platform/filedialogs/file_dialogs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QPushButton>

using platform::pages::Action;
using platform::pages::makeAction;
using VppCtx = platform::pages::Context<VideoPlayerState>;
namespace VPA = VideoPlayerAction;

namespace {

QString vppText(const std::optional<std::string>& v) {
  return QString::fromStdString(v.value_or(std::string()));
}

// A path a message names counts only when the client may use it.
std::optional<QString> vppUsable(const QString& path, const QString& backupInfo) {
  if (path.isEmpty())
    return std::nullopt;
  return LocalFilePolicy::usableLocalFile(path, 0, backupInfo.toStdString());
}

QCoro::Task<void> vppFailDialog(VppCtx ctx) {
  QWidget* view = ctx.widget();
  if (!view)
    co_return;
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("videoLoadFailedOk"));
  QWidget* dialog =
      CommonDialog::showCommonDialog(QStringLiteral("提示"), QStringLiteral("加载视频失败"), {ok});
  dialog->setObjectName(QStringLiteral("videoLoadFailedDialog"));
  QPointer<QWidget> guard(dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, [guard] {
    if (guard)
      media_pages::closeHoldingRoute(guard);
  });
  QCoro::Task<QVariant> shown = showAppDialog(view, dialog);
  co_await std::move(shown);
}

// Plays a local file: its controller initialised, then shown and started; the
// end of the video shows the play mark again.
QCoro::Task<void> vppPlayFile(VppCtx ctx, QString path) {
  auto controller = std::make_shared<VideoController>(QUrl::fromLocalFile(path));
  ctx.dispatch(VideoPlayerActionCreator::updateLocalFile(path));
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  ctx.dispatch(VideoPlayerActionCreator::setInitializeVideoPlayerFuture(promise->future()));
  QCoro::Task<bool> init = controller->initialize();
  const bool ok = co_await std::move(init);
  promise->addResult(ok);
  promise->finish();
  if (!ctx.isAlive()) {
    controller->dispose();
    co_return;
  }
  if (!ok) {
    Log::w(QStringLiteral("视频无法播放: ") + path);
    QCoro::Task<void> dialog = vppFailDialog(ctx);
    co_await std::move(dialog);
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
                       ctx.dispatch(VideoPlayerActionCreator::setController(c));
                     *atEnd = end;
                   });
  ctx.dispatch(VideoPlayerActionCreator::setController(controller));
  ctx.dispatch(VideoPlayerActionCreator::play());
}

QCoro::Task<void> vppStart(const Action&, VppCtx ctx) {
  const VideoPlayerState s = ctx.state();
  const VideoContentEntity entity = s.videoEntity.value_or(VideoContentEntity());
  QString candidate =
      !s.searchLocalPath.isEmpty() ? s.searchLocalPath : vppText(entity.LocalVideoOutPath);
  const QString fileUrl = vppText(entity.FileUrl);
  const bool localUrl = !fileUrl.startsWith(QLatin1String("http"));
  const QString fileName = vppText(entity.FileName);

  std::optional<QString> file;
  const QVariantMap record = localRecordOfBackup(s.backupInfo);
  if (!record.isEmpty()) {
    candidate = record.value(QStringLiteral("filePath")).toString();
    file = vppUsable(candidate, s.backupInfo);
  }
  if (!file && !candidate.isEmpty())
    file = vppUsable(candidate, s.backupInfo);
  if (!file) {
    if (!localUrl) {
      if (!fileName.isEmpty()) {
        const QString downloaded = FileUtil::downloadFilePathWithName(fileName);
        if (QFileInfo(downloaded).isFile())
          file = downloaded;
      }
    } else {
      file = vppUsable(fileUrl, s.backupInfo);
    }
  }
  if (file) {
    QCoro::Task<void> play = vppPlayFile(ctx, *file);
    co_await std::move(play);
    co_return;
  }
  if (localUrl) {
    ToastUtils::show(QStringLiteral("本地文件不存在，无法播放"));
    co_return;
  }
  // The path the download was saved under is played (a name already taken
  // gets a "(n)" copy).
  FileNetManager::downloadFile(
      fileUrl,
      [ctx](int, const QString& message) {
        Log::d(QStringLiteral("下载失败") + (message.isEmpty() ? QString() : " " + message));
        platform::async::spawn([ctx]() { return vppFailDialog(ctx); });
      },
      [ctx](const QString& saved) {
        Log::d(QStringLiteral("下载完成"));
        if (!QFileInfo(saved).isFile()) {
          platform::async::spawn([ctx]() { return vppFailDialog(ctx); });
          return;
        }
        platform::async::spawn([ctx, saved]() { return vppPlayFile(ctx, saved); });
      },
      nullptr, nullptr, fileName.isEmpty() ? std::nullopt : std::optional<QString>(fileName));
}

void vppPlay(const Action&, const VppCtx& ctx) {
  if (const auto& c = ctx.state().controller)
    c->play();
}

void vppMenu(const Action&, const VppCtx& ctx) {
  QWidget* view = ctx.widget();
  const VideoPlayerState s = ctx.state();
  const QString size = s.videoEntity ? vppText(s.videoEntity->FileSize) : QString();
  media_pages::showActionSheet(
      view, {{QStringLiteral("download"), S::current().download() + QStringLiteral(": ") + size}},
      [ctx](const QString& key) {
        if (key == QLatin1String("download"))
          ctx.dispatch(VideoPlayerActionCreator::saveVideo());
      });
}

// Saving a video: a copy of the file played, where the user chooses.
void vppSave(const Action&, const VppCtx& ctx) {
  const VideoPlayerState s = ctx.state();
  if (!s.localFile) {
    ToastUtils::show(QStringLiteral("视频还未下载完成"));
    return;
  }
  QWidget* parent = ctx.widget() ? ctx.widget()->window() : nullptr;
  const QString chosen = platform::filedialogs::saveFileName(
      parent, QStringLiteral("请选择文件保存路径"), QFileInfo(*s.localFile).fileName());
  if (chosen.isEmpty())
    return;
  if (QFileInfo::exists(chosen))
    QFile::remove(chosen);
  if (!QFile::copy(*s.localFile, chosen)) {
    Log::w(QStringLiteral("视频保存失败: ") + chosen);
    ToastUtils::show(QStringLiteral("视频保存失败"));
    return;
  }
  ToastUtils::show(QStringLiteral("视频已保存至: ") + chosen);
}

void vppDispose(const Action&, const VppCtx& ctx) {
  if (const auto& c = ctx.state().controller)
    c->dispose();
}

// A 32 px round button of black at alpha 76 with a white glyph.
class VppRoundButton : public QPushButton {
 public:
  VppRoundButton(const QString& glyph, const QString& name, QWidget* parent)
      : QPushButton(glyph, parent) {
    setObjectName(name);
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QPushButton{background:rgba(0,0,0,76);color:white;border:none;border-radius:16px;"
        "font-size:16px}"));
  }
};

class VppView : public platform::pages::View<VideoPlayerState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("videoPlayerPage"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    stage_ = new VideoStage(4, this);
    stage_->onToggled = [this] {
      dispatch(VideoPlayerActionCreator::setController(context().state().controller));
    };
    duration_ = new QLabel(this);
    duration_->setObjectName(QStringLiteral("videoDuration"));
    QPalette dp = duration_->palette();
    dp.setColor(QPalette::WindowText, ZVColors::getPrimaryColor());
    duration_->setPalette(dp);
    QFont f = duration_->font();
    f.setPointSize(12);
    duration_->setFont(f);
    close_ = new VppRoundButton(QStringLiteral("\u2715"), QStringLiteral("videoClose"), this);
    menu_ = new VppRoundButton(QStringLiteral("\u22EF"), QStringLiteral("videoMenu"), this);
    connect(close_, &QPushButton::clicked, this, [this] { media_pages::closeHoldingRoute(this); });
    connect(menu_, &QPushButton::clicked, this,
            [this] { dispatch(VideoPlayerActionCreator::showMenuSheet()); });
  }
  void render(const VideoPlayerState& s) override {
    stage_->setController(s.controller);
    const QString d =
        s.videoEntity ? VideoPlayerPage::durationText(vppText(s.videoEntity->Duration)) : QString();
    duration_->setText(d);
    duration_->setVisible(!d.isEmpty());
    duration_->adjustSize();
    place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    stage_->setGeometry(rect());
    duration_->move(24, height() - 5 - duration_->height());
    close_->move(24, height() - 20 - close_->height());
    menu_->move(width() - 24 - menu_->width(), height() - 20 - menu_->height());
    duration_->raise();
    close_->raise();
    menu_->raise();
  }
  VideoStage* stage_ = nullptr;
  QLabel* duration_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* menu_ = nullptr;
};

}  // namespace

QVariantMap localRecordOfBackup(const QString& backupInfo) {
  QVariantMap record;
  if (backupInfo.isEmpty())
    return record;
  const QJsonDocument doc = QJsonDocument::fromJson(backupInfo.toUtf8());
  if (!doc.isArray())
    return record;
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    if (o.value(QStringLiteral("type")).toInt(-1) == 10002)
      record = o.value(QStringLiteral("data")).toObject().toVariantMap();
  }
  return record;
}

Action VideoPlayerActionCreator::setController(std::shared_ptr<VideoController> c) {
  return makeAction(VPA::setController, std::move(c));
}
Action VideoPlayerActionCreator::updateLocalFile(std::optional<QString> path) {
  return makeAction(VPA::updateLocalFile, std::move(path));
}
Action VideoPlayerActionCreator::setInitializeVideoPlayerFuture(std::optional<QFuture<bool>> f) {
  return makeAction(VPA::setInitializeVideoPlayerFuture, std::move(f));
}
Action VideoPlayerActionCreator::play() {
  return makeAction(VPA::play);
}
Action VideoPlayerActionCreator::showMenuSheet() {
  return makeAction(VPA::showMenuSheet);
}
Action VideoPlayerActionCreator::saveVideo() {
  return makeAction(VPA::saveVideo);
}

QString VideoPlayerPage::durationText(const QString& duration) {
  bool whole = false;
  const qlonglong seconds = duration.trimmed().toLongLong(&whole);
  if (!whole || seconds < 0)
    return QString();
  return QString::number(seconds / 60) + QLatin1Char(':') + QString::number(seconds % 60);
}

VideoPlayerState VideoPlayerPage::initState(const QVariantMap& args) {
  VideoPlayerState s;
  const QVariant entity = args.value(QStringLiteral("videoEntity"));
  QJsonObject map;
  if (entity.typeId() == QMetaType::QString)
    map = QJsonDocument::fromJson(entity.toString().toUtf8()).object();
  else if (entity.canConvert<QVariantMap>())
    map = QJsonObject::fromVariantMap(entity.toMap());
  if (!map.isEmpty()) {
    VideoContentEntity e;
    const Json json = Json::parse(QJsonDocument(map).toJson(QJsonDocument::Compact).toStdString(),
                                  nullptr, false);
    if (json.is_object()) {
      momentCircleNewPostContentVideoContentFromJson(e, json);
      // The sender's local path travels as "DocalVideoOutPath".
      const QString docal = map.value(QStringLiteral("DocalVideoOutPath")).toString();
      if (!docal.isEmpty())
        e.LocalVideoOutPath = docal.toStdString();
      s.videoEntity = std::move(e);
    }
  }
  s.backupInfo = args.value(QStringLiteral("backupInfo")).toString();
  s.searchLocalPath = args.value(QStringLiteral("searchLocalPath")).toString();
  return s;
}

std::shared_ptr<platform::pages::Page<VideoPlayerState>> VideoPlayerPage::create() {
  auto page = std::make_shared<platform::pages::Page<VideoPlayerState>>();
  page->initState = [](const QVariantMap& args) { return VideoPlayerPage::initState(args); };
  page->reducers
      .on(VPA::setController,
          [](const VideoPlayerState& s, const Action& a) {
            VideoPlayerState n = s.clone();
            n.controller = a.as<std::shared_ptr<VideoController>>();
            return n;
          })
      .on(VPA::updateLocalFile,
          [](const VideoPlayerState& s, const Action& a) {
            VideoPlayerState n = s.clone();
            n.localFile = a.as<std::optional<QString>>();
            return n;
          })
      .on(VPA::setInitializeVideoPlayerFuture, [](const VideoPlayerState& s, const Action& a) {
        VideoPlayerState n = s.clone();
        n.initializeVideoPlayerFuture = a.as<std::optional<QFuture<bool>>>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, vppStart)
      .on(VPA::play, vppPlay)
      .on(VPA::showMenuSheet, vppMenu)
      .on(VPA::saveVideo, vppSave)
      .on(platform::pages::Lifecycle::dispose, vppDispose);
  page->view = platform::pages::viewOf<VideoPlayerState, VppView>();
  return page;
}

void registerVideoPlayerPage() {
  RouteConfig::attach(QString::fromLatin1(VideoPlayerPage::kRoute), VideoPlayerPage::create());
}
