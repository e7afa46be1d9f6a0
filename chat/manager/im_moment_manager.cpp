#include "manager/im_moment_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_support.h"
#include "models/result/moment_notice_config_result.h"
#include "models/result/video_setting_result.h"
#include "platform/async/spawn.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/url_utils.h"

#include <QFileInfo>

#include <utility>

namespace {

using im_http::s;

QString mmUrl(const QString& path) {
  return UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl + path);
}

QString mmHeron(const QString& path) {
  return mmUrl(QStringLiteral("/cricle_heron") + path);
}

// The cookie value of this request; empty without a session.
QString mmKey() {
  return im_http::sessionKey();
}

template <class T>
bool mmAccepted(const ResponseModel<T>& r) {
  return r.ret && r.data.has_value();
}

// The JSON requests; the callers pass named values only (no temporaries
// inside a co_await).
template <class T>
QCoro::Task<ResponseModel<T>> mmPost(QString url, Json body, HttpHeaders headers) {
  std::optional<Json> data(std::move(body));
  auto task = DioManager::instance().postRequestSync<T>(url, std::move(data), std::move(headers));
  co_return co_await std::move(task);
}

template <class T>
QCoro::Task<ResponseModel<T>> mmGet(QString url, std::optional<Json> body, HttpHeaders headers) {
  auto task = DioManager::instance().getRequestSync<T>(url, std::move(body), std::move(headers));
  co_return co_await std::move(task);
}

// A cache write that nobody waits for: its failure ends only its own task.
void mmWrite(QCoro::Task<void>&& task) {
  platform::async::spawn(std::move(task));
}

template <class T>
std::vector<MomentDeleteItem> mmDeletions(const std::vector<T>& list) {
  std::vector<MomentDeleteItem> out;
  out.reserve(list.size());
  for (const auto& d : list)
    out.push_back(static_cast<const MomentDeleteItem&>(d));
  return out;
}

template <class T>
std::vector<MomentBaseItem> mmNotices(const std::vector<T>& list) {
  std::vector<MomentBaseItem> out;
  out.reserve(list.size());
  for (const auto& n : list)
    out.push_back(static_cast<const MomentBaseItem&>(n));
  return out;
}

Json mmList(const QStringList& texts) {
  Json out = Json::array();
  for (const QString& t : texts)
    out.push_back(s(t));
  return out;
}

// The comment reads and the sent comment write what they got.
void mmCacheComments(const MomentDetailCommentDataEntity& reply) {
  auto& db = IMDbManager::instance();
  if (reply.newComment)
    mmWrite(db.insertBelmoMomentComments(*reply.newComment));
  if (reply.deleteComments)
    mmWrite(db.updateBelmoMomentComments(mmDeletions(*reply.deleteComments)));
}

// The mention and reply lists: an empty first page clears their notice types;
// otherwise their entries are stored read and their deletions applied.
template <class NewT, class DelT>
void mmCacheNoticeList(std::int64_t cursor,
                       const std::optional<std::vector<NewT>>& entries,
                       const std::optional<std::vector<DelT>>& deletions,
                       const std::vector<std::string>& clearedTypes) {
  auto& db = IMDbManager::instance();
  if (cursor == 0 && entries && entries->empty()) {
    for (const auto& type : clearedTypes)
      mmWrite(db.updateBelmoMomentNoticeByEventType(type));
    return;
  }
  if (entries)
    mmWrite(db.insertBelmoMomentNoticeList(mmNotices(*entries), true));
  if (deletions)
    mmWrite(db.updateBelmoMomentNoticeDeleteList(mmDeletions(*deletions)));
}

void mmCacheFeed(const MomentCircleEntity& page) {
  auto& db = IMDbManager::instance();
  if (page.newPost)
    mmWrite(db.insertBelmoMomentList(*page.newPost));
  if (page.deletePost)
    mmWrite(db.updateBelmoMomentDeleteList(mmDeletions(*page.deletePost)));
}

template <class T>
QString mmEnvelopeText(const ResponseModel<T>& r) {
  Json out = {{"ret", r.ret}, {"errcode", r.errcode}, {"errmsg", s(r.errmsg)}};
  if (r.data)
    out["data"] = r.data->toJson();
  else
    out["data"] = nullptr;
  return QString::fromStdString(out.dump());
}

}  // namespace

// ---- Feed, posts, channels, topics and uploads ----

QCoro::Task<std::optional<MomentCircleEntity>> ImMomentManager::getBelmoCircleList(int pageSize,
                                                                                   bool writeCache,
                                                                                   FeedArgs args) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  Json body = Json::object();
  body["pageSize"] = pageSize;
  body["postCreateTime"] = args.postCreateTime;
  body["postType"] = args.postType;
  if (args.owner)
    body["owner"] = s(*args.owner);
  if (args.ownerHost)
    body["ownerHost"] = s(*args.ownerHost);
  if (args.attachCommentCount)
    body["attachCommentCount"] = *args.attachCommentCount;
  if (args.tagId)
    body["tagId"] = s(*args.tagId);
  if (args.channelId)
    body["channelId"] = *args.channelId;
  const QString url = mmHeron(QStringLiteral("/post/getPostList/v2"));
  auto r = co_await mmPost<MomentCircleEntity>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  if (writeCache)
    mmCacheFeed(*r.data);
  co_return std::move(r.data);
}

QCoro::Task<std::optional<MomentTopicDetail>> ImMomentManager::getMomentTopicTagHeaderWithTagID(
    QString tagId) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  // The tag id is a value of the query: encoded, it cannot add parameters.
  const QString url = mmHeron(QStringLiteral("/tag/getTagStatistic?tagId=") + im_http::enc(tagId));
  auto r = co_await mmGet<Json>(url, std::nullopt, im_http::cookieKU(key));
  // The header is built from an object whatever "ret" says.
  if (!r.data || !r.data->is_object())
    co_return std::nullopt;
  co_return MomentTopicDetail(*r.data);
}

QCoro::Task<std::vector<MomentChannelEntity>> ImMomentManager::getMomentChannels() {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::vector<MomentChannelEntity>{};
  const QString url = mmHeron(QStringLiteral("/channel/getChannels"));
  auto r = co_await mmPost<std::vector<MomentChannelEntity>>(url, Json::object(),
                                                             im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::vector<MomentChannelEntity>{};
  mmWrite(IMDbManager::instance().insertMomentChannel(*r.data));
  updateChannels(*r.data);
  co_return std::move(*r.data);
}

void ImMomentManager::updateChannels(const std::vector<MomentChannelEntity>& list) {
  if (list.empty()) {
    lastChannelUpdateTime_ = 0;
    _channels.clear();
    _channelCache.clear();
    return;
  }
  // The newest channel; ties go to the later one, a candidate without a time
  // always gives way.
  const MomentChannelEntity* newest = &list.front();
  for (std::size_t i = 1; i < list.size(); ++i) {
    const std::int64_t next = list[i].updateTime.value_or(0);
    if (!newest->updateTime || *newest->updateTime <= next)
      newest = &list[i];
  }
  const std::int64_t n = newest->updateTime.value_or(0);
  if (lastChannelUpdateTime_ >= n)
    return;
  lastChannelUpdateTime_ = n;
  std::vector<MomentChannelEntity> offered;
  for (const auto& c : list) {
    _channelCache[c.id.value_or(0)] = QString::fromStdString(c.name.value_or(std::string()));
    if (c.status.value_or(0) == 1)
      offered.push_back(c);
  }
  _channels = std::move(offered);
  EventBus::instance().commit(QStringLiteral("moment_channel_update"), QString());
}

QString ImMomentManager::getChannelNameFromId(std::optional<std::int64_t> id) {
  if (!id)
    return QString();
  auto it = _channelCache.find(*id);
  return it == _channelCache.end() ? QString() : it->second;
}

void ImMomentManager::updateChannelShowTop(std::int64_t key, bool showTop) {
  _channelShowTopCache[key] = showTop;
}

bool ImMomentManager::getChannelIsShowTop(std::int64_t key) {
  auto it = _channelShowTopCache.find(key);
  return it != _channelShowTopCache.end() && it->second;
}

const std::vector<MomentChannelEntity>& ImMomentManager::channels() {
  return _channels;
}

std::int64_t ImMomentManager::lastChannelUpdateTime() {
  return lastChannelUpdateTime_;
}

void ImMomentManager::resetForTest() {
  _channels.clear();
  _channelCache.clear();
  _channelShowTopCache.clear();
  lastChannelUpdateTime_ = 0;
}

QCoro::Task<std::optional<MomentLikeEntity>> ImMomentManager::momentLikeOrNot(
    MomentLikeEntity like) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/like"));
  Json body = like.toJson();
  auto r = co_await mmPost<MomentLikeEntity>(url, std::move(body), im_http::cookieKU(key));
  Log::d(QStringLiteral("点赞:") + mmEnvelopeText(r));
  if (!mmAccepted(r))
    co_return std::nullopt;
  co_return std::move(r.data);
}

QCoro::Task<bool> ImMomentManager::deleteMomentCircle(QString uuid) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return false;
  const QString url = mmHeron(QStringLiteral("/deletePost"));
  Json body = {{"uuid", s(uuid)}};
  auto r = co_await mmPost<MomentCircleDeletePost>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return false;
  std::vector<MomentCircleDeletePost> one{*r.data};
  mmWrite(IMDbManager::instance().updateBelmoMomentDeleteList(mmDeletions(one)));
  co_return true;
}

QCoro::Task<std::optional<ResponseModel<MomentCircleEntity>>> ImMomentManager::releaseMomentCircle(
    MomentSendEntity post) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/post/V2"));
  Json body = post.toJson();
  auto r = co_await mmPost<MomentCircleEntity>(url, std::move(body), im_http::cookieKU(key));
  if (mmAccepted(r))
    mmCacheFeed(*r.data);
  co_return r;
}

QCoro::Task<std::optional<MomentCircleNewPost>> ImMomentManager::getMomentDetail(QString uuid) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/getPostDetail"));
  Json body = {{"uuid", s(uuid)}};
  auto r = co_await mmPost<MomentCircleNewPost>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  std::vector<MomentCircleNewPost> one{*r.data};
  mmWrite(IMDbManager::instance().insertBelmoMomentList(std::move(one)));
  EventBus::instance().commit(QStringLiteral("moment_detail_update"), *r.data);
  co_return std::move(r.data);
}

QCoro::Task<std::optional<std::vector<MomentTopic>>> ImMomentManager::getTopicList() {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/topic/getTopicList"));
  std::optional<Json> body = Json{{"username", s(im_http::user())}, {"host", s(im_http::domain())}};
  auto r = co_await mmGet<std::vector<MomentTopic>>(url, std::move(body), im_http::cookieK(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  co_return std::move(r.data);
}

QCoro::Task<std::optional<MomentHotTopEntity>> ImMomentManager::getHotTopList(
    std::int64_t page,
    std::int64_t pageSize) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/hotPost/getHotPostList"));
  Json body = {{"curPage", page}, {"pageSize", pageSize}};
  auto r = co_await mmPost<MomentHotTopEntity>(url, std::move(body), im_http::cookieK(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  co_return std::move(r.data);
}

QCoro::Task<std::optional<std::vector<MomentAtMeNewAtList>>>
ImMomentManager::searchMoments(std::int64_t startNum, std::int64_t searchTime, QString keyword) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/search"));
  Json body = {{"key", s(keyword)},
               {"searchTime", searchTime},
               {"startNum", startNum},
               {"pageNum", 20},
               {"searchType", "3"}};
  auto r = co_await mmPost<std::vector<MomentAtMeNewAtList>>(url, std::move(body),
                                                             im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  co_return std::move(r.data);
}

QCoro::Task<std::optional<VideoDataResponseEntity>> ImMomentManager::videoCheckAndUpload(
    QString path) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString md5 = FileUtil::fileToMd5(path);
  const QString url = mmUrl(QStringLiteral("/video/check"));
  Json body = {{"videoMd5", s(md5)}};
  auto r = co_await mmPost<VideoDataResponseEntity>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  co_return std::move(r.data);
}

void ImMomentManager::videoUpload(const QString& path,
                                  bool transcode,
                                  VideoSuccess success,
                                  VideoError error,
                                  VideoProgress progress) {
  const QString key = mmKey();
  if (key.isEmpty())
    return;
  bool highDefinition = false;
  const auto setting = StorageUtil::_ins().getString(QStringLiteral("videoSetting"));
  if (setting && !setting->isEmpty()) {
    // A stored text that is not a settings record leaves the flag off.
    const Json doc = Json::parse(setting->toStdString(), nullptr, false);
    if (doc.is_object()) {
      try {
        const auto v = fromJsonAsT<VideoSettingResult>(doc);
        if (v.videoMaxTimeLen && v.highDefinition)
          highDefinition = *v.highDefinition;
      } catch (const std::exception& e) {
        Log::w(QStringLiteral("videoSetting 解析失败: ") + QString::fromUtf8(e.what()));
      }
    }
  }
  std::map<QString, QString> fields{
      {QStringLiteral("highDefinition"),
       highDefinition ? QStringLiteral("true") : QStringLiteral("false")},
      {QStringLiteral("needTrans"), transcode ? QStringLiteral("true") : QStringLiteral("false")}};
  DioManager::instance().uploadFile<VideoDataResponseEntity>(
      mmUrl(QStringLiteral("/video/upload")), path, std::move(fields), im_http::cookieKU(key),
      std::move(progress),
      [success, error](std::optional<VideoDataResponseEntity> data) {
        if (data) {
          if (success)
            success(*data);
        } else if (error) {
          error(-1, QString());
        }
      },
      std::move(error), true);
}

// ---- Comments, notices, identities and the notice switch ----

QCoro::Task<std::optional<MomentDetailCommentDataEntity>> ImMomentManager::getHotComment(
    QString postUuid) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/getHotComment/V2"));
  Json body = {{"uuid", s(postUuid)}};
  auto r =
      co_await mmPost<MomentDetailCommentDataEntity>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  mmCacheComments(*r.data);
  co_return std::move(r.data);
}

QCoro::Task<std::optional<MomentDetailCommentDataEntity>> ImMomentManager::getNewComment(
    QStringList hotCommentUuids,
    QString postUuid) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/getNewComment/V2"));
  Json body = {{"postUUID", s(postUuid)},
               {"pgSize", 10},
               {"hotCommentUUID", mmList(hotCommentUuids)},
               {"attachCommentCount", 5}};
  auto r =
      co_await mmPost<MomentDetailCommentDataEntity>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  mmCacheComments(*r.data);
  co_return std::move(r.data);
}

QCoro::Task<std::optional<MomentDetailCommentDataEntity>> ImMomentManager::getHistoryComment(
    std::int64_t pageSize,
    std::int64_t curCommentId,
    QString postUuid,
    QStringList hotCommentUuids) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/getHistoryComment/V2"));
  Json body = {{"curCommentId", curCommentId},
               {"pgSize", pageSize},
               {"postUUID", s(postUuid)},
               {"hotCommentUUID", mmList(hotCommentUuids)}};
  auto r =
      co_await mmPost<MomentDetailCommentDataEntity>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  mmCacheComments(*r.data);
  co_return std::move(r.data);
}

QCoro::Task<std::optional<MomentDetailCommentDataEntity>> ImMomentManager::sendComment(
    MomentCommentEntity comment) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/uploadComment/V2"));
  Json body = comment.toJson();
  auto r =
      co_await mmPost<MomentDetailCommentDataEntity>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  mmCacheComments(*r.data);
  co_return std::move(r.data);
}

QCoro::Task<std::optional<Json>> ImMomentManager::deleteComment(QString postUuid,
                                                                QString commentUuid) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/deleteComment/V2"));
  Json body = {{"commentUUID", s(commentUuid)}, {"postUUID", s(postUuid)}};
  auto r = co_await mmPost<Json>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r) || !r.data->is_object())
    co_return std::nullopt;
  co_return std::move(r.data);
}

QCoro::Task<bool> ImMomentManager::setMomentNoticeReadTime(std::int64_t timeMs) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return false;
  const QString url = mmHeron(QStringLiteral("/message/readMark"));
  Json body = {{"time", timeMs}};
  auto r = co_await mmPost<std::vector<MomentAtMeNewAtList>>(url, std::move(body),
                                                             im_http::cookieKU(key));
  // Taken on "ret" alone; the notices are read before anyone is told.
  if (!r.ret)
    co_return false;
  co_await IMDbManager::instance().updateMomentNoticeReadTime(timeMs);
  EventBus::instance().commit(QStringLiteral("moment_notice"), QString());
  co_return true;
}

QCoro::Task<std::optional<MomentAtMeEntity>> ImMomentManager::getMomentAtMeList(
    std::int64_t cursor) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/ownerHeron/getAtList"));
  Json body = {{"createTime", cursor},
               {"owner", s(im_http::user())},
               {"ownerHost", s(im_http::domain())},
               {"pageSize", 20}};
  auto r = co_await mmPost<MomentAtMeEntity>(url, std::move(body), im_http::cookieK(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  mmCacheNoticeList(cursor, r.data->newAtList, r.data->deleteAtList, {"4", "3"});
  co_return std::move(r.data);
}

QCoro::Task<std::optional<MomentMyReplyEntity>> ImMomentManager::getMomentMyReply(
    std::int64_t cursor) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/ownerHeron/getMyReply"));
  Json body = {{"createTime", cursor},
               {"owner", s(im_http::user())},
               {"ownerHost", s(im_http::domain())},
               {"pageSize", 20}};
  auto r = co_await mmPost<MomentMyReplyEntity>(url, std::move(body), im_http::cookieK(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  mmCacheNoticeList(cursor, r.data->newComment, r.data->deleteComments, {"5"});
  co_return std::move(r.data);
}

QCoro::Task<std::optional<MomentAnonymousEntity>> ImMomentManager::getAnonymouse(QString user,
                                                                                 QString postId) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return std::nullopt;
  const QString url = mmHeron(QStringLiteral("/anonymouse/getAnonymouse"));
  Json body = {{"user", s(user)}, {"postId", s(postId)}};
  auto r = co_await mmPost<MomentAnonymousEntity>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return std::nullopt;
  co_return std::move(r.data);
}

QCoro::Task<bool> ImMomentManager::setMomentNoticeConfig(std::int64_t flag) {
  const QString key = mmKey();
  if (key.isEmpty())
    co_return false;
  const QString url = mmHeron(QStringLiteral("/notify_config/updateNotifyConfig"));
  Json body = {{"notifyUser", s(im_http::user())}, {"host", s(im_http::domain())}, {"flag", flag}};
  auto r = co_await mmPost<MomentNoticeConfig>(url, std::move(body), im_http::cookieKU(key));
  if (!mmAccepted(r))
    co_return false;
  // The service's answer is what is stored and announced, not what was asked.
  const std::int64_t stored = r.data->flag.value_or(0);
  mmWrite(IMDbManager::instance().insertMomentNoticeConfig(stored));
  EventBus::instance().commit(QStringLiteral("moment_notice_update"), stored == 1);
  co_return true;
}
