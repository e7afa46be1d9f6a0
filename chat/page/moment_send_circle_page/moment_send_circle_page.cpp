#include "page/moment_send_circle_page/moment_send_circle_page.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_http_support.h"
#include "manager/im_moment_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/client_config_entity.h"
#include "models/result/video_setting_result.h"
#include "models/zorvi_base_info.h"
#include "page/media_page_support.h"
#include "tools/file_util.h"
#include "tools/progress_dialog.h"
#include "tools/uuid_v1.h"
#include "utils/chat_text_helper.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/filedialogs/file_dialogs.h"
#include "platform/videothumb/video_thumbnail.h"

#include <QFileInfo>
#include <QImageReader>

using platform::pages::Action;
using platform::pages::makeAction;
using MSCState = MomentSendCircleState;
using MSCCtx = platform::pages::Context<MomentSendCircleState>;
namespace MSCA = MomentSendCircleAction;
using MSCC = MomentSendCircleActionCreator;

void attachMomentSendCircleView(platform::pages::Page<MomentSendCircleState>& page);

namespace {

std::int64_t mscNowMs() {
  return platform::async::Clock::current().nowMs();
}

void mscCheckRelease(const MSCCtx& ctx, bool ok);

QCoro::Task<void> mscSubmitMoment(MSCCtx ctx) {
  const MSCState s = ctx.state();
  const MomentSendEntity post = MomentSendCirclePage::sendEntity(s, s.runtime->text());
  QCoro::Task<std::optional<ResponseModel<MomentCircleEntity>>> release =
      ImMomentManager::releaseMomentCircle(post);
  std::optional<ResponseModel<MomentCircleEntity>> reply = co_await std::move(release);
  if (ctx.widget())
    ProgressDialog::dismiss(ctx.widget());
  if (!ctx.isAlive())
    co_return;
  if (!reply) {
    ToastUtils::show(QStringLiteral("鹭圈发布失败，请重试"));
  } else if (reply->ret) {
    media_pages::closeHoldingRoute(ctx.widget(),
                                   QVariantMap{{QStringLiteral("updateMomentList"), true}});
    ToastUtils::show(QStringLiteral("鹭圈发布成功"));
  } else {
    ToastUtils::show(QStringLiteral("鹭圈发布失败:") + reply->errmsg, 3500);
  }
}

void mscCheckRelease(const MSCCtx& ctx, bool ok) {
  Log::d(QStringLiteral("鹭圈 检查发布状态 isSuccess:") +
         (ok ? QStringLiteral("true") : QStringLiteral("false")));
  if (ok) {
    platform::async::spawn(mscSubmitMoment(ctx));
    return;
  }
  ToastUtils::show(QStringLiteral("发布失败,请重试"));
  if (ctx.widget())
    ProgressDialog::dismiss(ctx.widget());
}

// One image release: its own count and flag, so an earlier release's late
// answers touch nothing of it.
struct MscImageRelease {
  std::int64_t started = 0;
  int finished = 0;
  bool ok = true;
  std::shared_ptr<std::vector<MomentCircleNewPostContentImgList>> list;
};

void mscUploadImageAndRelease(const MSCCtx& ctx) {
  const MSCState s = ctx.state();
  auto release = std::make_shared<MscImageRelease>();
  release->started = mscNowMs();
  const int n = int(s.localImgList->size());
  release->list = std::make_shared<std::vector<MomentCircleNewPostContentImgList>>(n);
  const QVariantList images = *s.localImgList;
  for (int i = 0; i < n; ++i) {
    const QVariantMap entry = images[i].toMap();
    const QString path = entry.value(QStringLiteral("local")).toString();
    const QVariantMap asset = entry.value(QStringLiteral("entity")).toMap();
    const QString ext = QStringLiteral(".") + QFileInfo(path).suffix();
    auto failed = [ctx, release, i](const QString& what) {
      release->ok = false;
      Log::d(QStringLiteral("鹭圈 第%1 张上传图片异常 ").arg(i) + what);
      if (ctx.isAlive())
        mscCheckRelease(ctx, false);
    };
    try {
      FileNetManager::uploadFile(
          path, ext,
          [ctx, release, i, n, path, asset, failed](const QString& url) {
            if (url.isEmpty()) {
              Log::w(QStringLiteral("鹭圈 第%1 张上传图片异常 fileUrl:").arg(i) + url);
              failed(QString());
              return;
            }
            auto& rec = (*release->list)[i];
            rec.data = url.toStdString();
            rec.height = asset.value(QStringLiteral("height")).toLongLong();
            rec.width = asset.value(QStringLiteral("width")).toLongLong();
            rec.local = path.toStdString();
            ++release->finished;
            if (release->finished == n && ctx.isAlive()) {
              Log::d(QStringLiteral("鹭圈 发布上传图片时间 ") +
                     QString::number(mscNowMs() - release->started));
              ctx.dispatch(MSCC::updateImgList(release->list));
              auto content = std::make_shared<MomentCircleNewPostContent>();
              content->type = 1;
              content->imgList = *release->list;
              ctx.dispatch(MSCC::updatePostContentData(content));
              mscCheckRelease(ctx, release->ok);
            }
            Log::d(QStringLiteral("鹭圈 第%1 张上传图片成功 fileUrl:").arg(i) + url);
          },
          [failed](int, const QString& message) { failed(QStringLiteral("errorMsg:") + message); });
    } catch (const std::exception& e) {
      failed(QStringLiteral("errorMsg:") + QString::fromUtf8(e.what()));
      return;
    }
  }
}

bool mscTranscode(std::int64_t duration) {
  const auto setting = StorageUtil::_ins().getString(QStringLiteral("videoSetting"));
  if (!setting || setting->isEmpty())
    return false;
  std::int64_t limit = 16000;
  const Json doc = Json::parse(setting->toStdString(), nullptr, false);
  if (doc.is_object()) {
    try {
      const auto v = fromJsonAsT<VideoSettingResult>(doc);
      if (v.videoTimeLen)
        limit = *v.videoTimeLen;
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("videoSetting 解析失败: ") + QString::fromUtf8(e.what()));
    }
  }
  return duration <= limit;
}

void mscHandleVideoResult(const MSCCtx& ctx,
                          const VideoDataResponseEntity& r,
                          const QString& path,
                          bool transcode) {
  auto content = std::make_shared<MomentCircleNewPostContent>();
  content->type = 3;
  content->videoContent = MomentSendCirclePage::videoResult(r, path, transcode);
  content->content = "分享了一条视频!";
  ctx.dispatch(MSCC::updatePostContentData(content));
  mscCheckRelease(ctx, true);
}

QCoro::Task<void> mscUploadVideoAndRelease(MSCCtx ctx) {
  const MSCState s = ctx.state();
  auto runtime = s.runtime;
  runtime->videoUploading = true;
  const QString path = s.localVideoData.value(QStringLiteral("filePath")).toString();
  const std::int64_t duration = s.localVideoData.value(QStringLiteral("duration")).toLongLong();
  Log::d(QStringLiteral("鹭圈 检查视频 filePath:") + path + QStringLiteral(" "));
  QCoro::Task<std::optional<VideoDataResponseEntity>> check =
      ImMomentManager::videoCheckAndUpload(path);
  std::optional<VideoDataResponseEntity> known = co_await std::move(check);
  const bool transcode = mscTranscode(duration);
  if (known && known->ready.value_or(false)) {
    if (runtime->videoUploading && ctx.isAlive()) {
      runtime->videoUploading = false;
      mscHandleVideoResult(ctx, *known, path, transcode);
    }
    co_return;
  }
  if (!runtime->videoUploading || !ctx.isAlive())
    co_return;
  Log::d(QStringLiteral("鹭圈 检查视频不存在开始上传视频 filePath:") + path +
         QStringLiteral(" ,  entity: ") +
         (known ? QString::fromStdString(known->toJson().dump()) : QStringLiteral("null")));
  ImMomentManager::videoUpload(
      path, transcode,
      [ctx, runtime, path, transcode](const VideoDataResponseEntity& r) {
        if (!runtime->videoUploading || !ctx.isAlive())
          return;
        runtime->videoUploading = false;
        mscHandleVideoResult(ctx, r, path, transcode);
        Log::d(QStringLiteral("鹭圈 上传视频成功 filePath:") + path + QStringLiteral(" , entity:") +
               QString::fromStdString(r.toJson().dump()));
      },
      [ctx, runtime, path](int code, const QString& message) {
        if (!runtime->videoUploading || !ctx.isAlive())
          return;
        runtime->videoUploading = false;
        mscCheckRelease(ctx, false);
        Log::w(QStringLiteral("鹭圈 上传视频异常 filePath:") + path +
               QStringLiteral(" ,  errorCode:") + QString::number(code) +
               QStringLiteral(" , errorMsg:") + message);
      },
      nullptr);
}

void mscCancelVideo(const MSCCtx& ctx) {
  const MSCState s = ctx.state();
  if (!s.runtime->videoUploading)
    return;
  s.runtime->videoUploading = false;
  media_pages::closeHoldingRoute(ctx.widget());
}

void mscReleaseMoment(const Action&, const MSCCtx& ctx) {
  const MSCState s = ctx.state();
  const QString text = s.runtime->text();
  if (s.localImgList->empty() && s.localVideoData.isEmpty() && text.isEmpty()) {
    ToastUtils::show(QStringLiteral("请输入文字或添加图片/视频"));
    return;
  }
  const auto& config = ZorviNavConfig::clientConfig();
  if (config && config->tq && config->tq->forceCircleChannel.value_or(false) && !s.channel) {
    ToastUtils::show(QStringLiteral("请选择发布频道"));
    return;
  }
  // The content record is made anew from what is chosen now, so media taken
  // out after a failed release never go out.
  ctx.dispatch(MSCC::updatePostContentData(std::make_shared<MomentCircleNewPostContent>()));
  QWidget* where = ctx.widget();
  if (!s.localImgList->empty()) {
    CommonDialog::showLoadingDialog(where, QStringLiteral("发布中..."));
    mscUploadImageAndRelease(ctx);
  } else if (!s.localVideoData.isEmpty()) {
    CommonDialog::showLoadingDialog(where, QStringLiteral("发布中..."), true,
                                    QStringLiteral("发布动态"),
                                    // The dialog has closed itself first.
                                    [ctx] { mscCancelVideo(ctx); });
    // Without a session the video service would never answer: fail at once.
    if (im_http::sessionKey().isEmpty()) {
      mscCheckRelease(ctx, false);
      return;
    }
    platform::async::spawn(mscUploadVideoAndRelease(ctx));
  } else {
    CommonDialog::showLoadingDialog(where, QStringLiteral("发布中..."));
    platform::async::spawn(mscSubmitMoment(ctx));
  }
}

bool mscIsVideo(const QString& path) {
  static const QStringList kinds = {QStringLiteral("mp4"), QStringLiteral("mov"),
                                    QStringLiteral("m4v"), QStringLiteral("avi"),
                                    QStringLiteral("mkv"), QStringLiteral("webm")};
  return kinds.contains(QFileInfo(path).suffix().toLower());
}

// The image button: pictures (up to twelve in all) or one video.
void mscOpenImagePicker(const Action&, const MSCCtx& ctx) {
  const QStringList picked = platform::filedialogs::openFiles(
      ctx.widget(), QStringLiteral("选择图片或视频"),
      QStringLiteral("图片或视频 (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.mp4 *.mov *.m4v *.avi "
                     "*.mkv *.webm)"),
      true);
  if (picked.isEmpty() || !ctx.isAlive())
    return;
  const MSCState s = ctx.state();
  QStringList images, videos;
  for (const QString& p : picked)
    (mscIsVideo(p) ? videos : images) << p;
  if (!images.isEmpty()) {
    auto list = s.localImgList;
    for (const QString& p : images) {
      if (int(list->size()) >= MomentSendCirclePage::kMaxImages) {
        ToastUtils::show(QStringLiteral("最多选择%1张图片").arg(MomentSendCirclePage::kMaxImages));
        break;
      }
      QImageReader reader(p);
      const QSize size = reader.size();
      if (!size.isValid()) {
        ToastUtils::show(QStringLiteral("图片无法读取"));
        continue;
      }
      list->push_back(QVariantMap{
          {QStringLiteral("entity"), QVariantMap{{QStringLiteral("width"), size.width()},
                                                 {QStringLiteral("height"), size.height()}}},
          {QStringLiteral("local"), p}});
    }
    ctx.dispatch(MSCC::updateLocalImgList(list));
    return;
  }
  if (!s.localImgList->empty())
    return;
  const QString video = videos.front();
  platform::videothumb::VideoFacts facts;
  std::optional<QString> thumb;
  try {
    thumb = FileUtil::getVideoFirstFrame(video, &facts);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("鹭圈 视频无法读取 ") + QString::fromUtf8(e.what()));
    ToastUtils::show(QStringLiteral("视频无法读取"));
    return;
  }
  ctx.dispatch(MSCC::updateLocalVideoData(
      QVariantMap{{QStringLiteral("filePath"), video},
                  {QStringLiteral("duration"), qlonglong(facts.durationMs)},
                  {QStringLiteral("thumbFilePath"), thumb.value_or(QString())},
                  {QStringLiteral("fileWidth"), facts.width},
                  {QStringLiteral("fileHeight"), facts.height},
                  {QStringLiteral("size"), qlonglong(QFileInfo(video).size())}}));
}

void mscInitState(const Action&, const MSCCtx& ctx) {
  platform::async::spawn([ctx]() -> QCoro::Task<void> {
    QCoro::Task<CardInfo> get = ImUsercardManager::instance().getUserInfoByUserId(
        ZorviBaseInfo::_instance().getFullJid(), false);
    CardInfo me = co_await std::move(get);
    if (ctx.isAlive())
      ctx.dispatch(MSCC::updateLocalUser(me));
  });
}

template <class T>
void mscSet(platform::pages::ReducerTable<MSCState>& t, const char* type, T MSCState::*field) {
  t.on(type, [field](const MSCState& s, const Action& a) {
    MSCState n = s;
    n.*field = a.as<T>();
    ++n.version;
    return n;
  });
}

}  // namespace

Action MSCC::updateLastContent(QString text) {
  return makeAction(MSCA::updateLastContent, std::move(text));
}
Action MSCC::updateLocalUser(CardInfo card) {
  return makeAction(MSCA::updateLocalUser, std::move(card));
}
Action MSCC::updateIsAnonymous(int isAnonymous) {
  return makeAction(MSCA::updateIsAnonymous, isAnonymous);
}
Action MSCC::updateAnonymousData(MomentAnonymousEntity data) {
  return makeAction(MSCA::updateAnonymousData, std::move(data));
}
Action MSCC::updateTagList(std::shared_ptr<std::vector<MomentTag>> tags) {
  return makeAction(MSCA::updateTagList, std::move(tags));
}
Action MSCC::updateImgList(std::shared_ptr<std::vector<MomentCircleNewPostContentImgList>> list) {
  return makeAction(MSCA::updateImgList, std::move(list));
}
Action MSCC::updateLocalImgList(std::shared_ptr<QVariantList> list) {
  return makeAction(MSCA::updateLocalImgList, std::move(list));
}
Action MSCC::updateLocalVideoData(QVariantMap video) {
  return makeAction(MSCA::updateLocalVideoData, std::move(video));
}
Action MSCC::updatePostContentData(std::shared_ptr<MomentCircleNewPostContent> content) {
  return makeAction(MSCA::updatePostContentData, std::move(content));
}
Action MSCC::updateChannel(std::optional<MomentChannelEntity> channel) {
  return makeAction(MSCA::updateChannel, std::move(channel));
}
Action MSCC::setHintMaxLines(int lines) {
  return makeAction(MSCA::setHintMaxLines, lines);
}
Action MSCC::releaseMoment() {
  return makeAction(MSCA::releaseMoment);
}
Action MSCC::openImagePicker() {
  return makeAction(MSCA::openImagePicker);
}

MomentSendEntity MomentSendCirclePage::sendEntity(const MSCState& s, const QString& text) {
  MomentCircleNewPostContent content = *s.postContentData;
  content.exContent = ChatTextHelper::textToHtml(text).toStdString();
  if (content.content.value_or(std::string()).empty())
    content.content = text.toStdString();
  MomentSendEntity e;
  e.uuid = s.uuid.toStdString();
  e.content = content;
  if (s.channel)
    e.channelId = s.channel->id;
  e.isAnonymous = s.isAnonymous;
  e.AnonymousName =
      s.isAnonymous == 1 ? s.anonymousData.anonymous.value_or(std::string()) : std::string();
  e.AnonymousPhoto =
      s.isAnonymous == 1 ? s.anonymousData.anonymousPhoto.value_or(std::string()) : std::string();
  e.owner = s.localUser.userId;
  std::string host;
  if (s.localUser.xmppId) {
    const auto at = s.localUser.xmppId->find('@');
    if (at != std::string::npos) {
      host = s.localUser.xmppId->substr(at + 1);
      const auto second = host.find('@');
      if (second != std::string::npos)
        host = host.substr(0, second);
    }
  }
  e.owner_host = host;
  if (!s.mentionList->empty())
    e.atList = moment_mention::atListText(*s.mentionList);
  e.postType = 7;
  JsonIntList tags;
  for (const MomentTag& t : *s.tagList)
    tags.push_back(t.tagId.value_or(0));
  e.tagIdList = tags;
  return e;
}

VideoContentEntity MomentSendCirclePage::videoResult(const VideoDataResponseEntity& r,
                                                     const QString& localPath,
                                                     bool transcode) {
  VideoContentEntity v;
  v.LocalVideoOutPath = localPath.toStdString();
  v.ThumbUrl = r.firstThumbUrl;
  v.ThumbName = r.firstThumb;
  const VideoDataResponseFileInfo* info = nullptr;
  if (transcode) {
    v.newVideo = true;
    v.FileName = r.transFilename;
    v.FileUrl = r.transUrl;
    v.fileMd5 = r.transFileMd5;
    if (r.transFileInfo)
      info = &*r.transFileInfo;
  } else {
    v.newVideo = false;
    v.FileName = r.originFilename;
    v.FileUrl = r.originUrl;
    v.fileMd5 = r.originFileMd5;
    if (r.originFileInfo)
      info = &*r.originFileInfo;
  }
  if (info) {
    v.Width = info->width;
    v.Height = info->height;
    v.Duration = info->duration ? std::optional<std::string>(std::to_string(*info->duration))
                                : std::optional<std::string>(std::string());
    v.FileSize = info->videoSize ? std::optional<std::string>(std::to_string(*info->videoSize))
                                 : std::optional<std::string>(std::string());
  } else {
    v.Width = v.Height = v.Duration = v.FileSize = std::string();
  }
  return v;
}

MSCState MomentSendCirclePage::initState(const QVariantMap& args) {
  MSCState s;
  s.uuid = uuidV1Hex();
  const QVariant topic = args.value(QStringLiteral("topic"));
  if (topic.canConvert<MomentTag>())
    s.tagList->push_back(topic.value<MomentTag>());
  // A page shared from the in-app web page starts with its link as the text.
  s.lastContent = args.value(QStringLiteral("content")).toString().left(1000);
  return s;
}

std::shared_ptr<platform::pages::Page<MSCState>> MomentSendCirclePage::create() {
  auto page = std::make_shared<platform::pages::Page<MSCState>>();
  page->initState = &MomentSendCirclePage::initState;
  auto& r = page->reducers;
  r.on(MSCA::action, [](const MSCState& s, const Action&) { return s; });
  mscSet(r, MSCA::updateLastContent, &MSCState::lastContent);
  mscSet(r, MSCA::updateLocalUser, &MSCState::localUser);
  mscSet(r, MSCA::updateIsAnonymous, &MSCState::isAnonymous);
  mscSet(r, MSCA::updateAnonymousData, &MSCState::anonymousData);
  mscSet(r, MSCA::updateTagList, &MSCState::tagList);
  mscSet(r, MSCA::updateImgList, &MSCState::imgList);
  mscSet(r, MSCA::updateLocalImgList, &MSCState::localImgList);
  mscSet(r, MSCA::updateLocalVideoData, &MSCState::localVideoData);
  mscSet(r, MSCA::updatePostContentData, &MSCState::postContentData);
  mscSet(r, MSCA::updateChannel, &MSCState::channel);
  mscSet(r, MSCA::setHintMaxLines, &MSCState::hintMaxLines);
  page->effects.on(platform::pages::Lifecycle::initState, mscInitState)
      .on(MSCA::action, [](const Action&, const MSCCtx&) {})
      .on(MSCA::releaseMoment, mscReleaseMoment)
      .on(MSCA::openImagePicker, mscOpenImagePicker);
  attachMomentSendCircleView(*page);
  return page;
}
