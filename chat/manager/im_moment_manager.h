// The moments service: the client of the company's moments REST service. Every
// request carries the session cookie of its own and the base parameters; an
// accepted reply ("ret" true with data) starts its cache writes without waiting,
// commits its event and hands back the converted data; anything else gives the
// operation's empty result. A reply whose data does not convert ends the
// operation with that error, before any write or event. The service has no
// instance: its operations and its channel state are class-level.
#pragma once

#include "models/base/response_model.h"
#include "models/result/moment_anonymous_entity.h"
#include "models/result/moment_at_me_entity.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_hot_top_entity.h"
#include "models/result/moment_like_entity.h"
#include "models/result/moment_my_reply_entity.h"
#include "models/result/moment_send_entity.h"
#include "models/result/moment_topic.h"
#include "models/result/moment_topic_detail.h"
#include "models/result/video_data_response_entity.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// The named arguments of a feed page; absent ones are not sent.
struct MomentFeedArgs {
  std::optional<std::int64_t> attachCommentCount;
  std::optional<std::int64_t> channelId;
  std::optional<QString> owner;
  std::optional<QString> ownerHost;
  std::int64_t postCreateTime = 0;
  std::int64_t postType = 7;
  std::optional<QString> tagId;
};

class ImMomentManager {
 public:
  using FeedArgs = MomentFeedArgs;

  // ---- Feed, posts, channels, topics and uploads ----
  static QCoro::Task<std::optional<MomentCircleEntity>> getBelmoCircleList(int pageSize,
                                                                           bool writeCache,
                                                                           FeedArgs args = {});
  static QCoro::Task<std::optional<MomentTopicDetail>> getMomentTopicTagHeaderWithTagID(
      QString tagId);
  static QCoro::Task<std::vector<MomentChannelEntity>> getMomentChannels();
  static void updateChannels(const std::vector<MomentChannelEntity>& list);
  static QString getChannelNameFromId(std::optional<std::int64_t> id);
  static void updateChannelShowTop(std::int64_t key, bool showTop);
  static bool getChannelIsShowTop(std::int64_t key);
  static const std::vector<MomentChannelEntity>& channels();
  static std::int64_t lastChannelUpdateTime();
  static QCoro::Task<std::optional<MomentLikeEntity>> momentLikeOrNot(MomentLikeEntity like);
  static QCoro::Task<bool> deleteMomentCircle(QString uuid);
  // The whole envelope, a refused one too; nothing only without a session.
  static QCoro::Task<std::optional<ResponseModel<MomentCircleEntity>>> releaseMomentCircle(
      MomentSendEntity post);
  static QCoro::Task<std::optional<MomentCircleNewPost>> getMomentDetail(QString uuid);
  static QCoro::Task<std::optional<std::vector<MomentTopic>>> getTopicList();
  static QCoro::Task<std::optional<MomentHotTopEntity>> getHotTopList(std::int64_t page,
                                                                      std::int64_t pageSize);
  static QCoro::Task<std::optional<std::vector<MomentAtMeNewAtList>>>
  searchMoments(std::int64_t startNum, std::int64_t searchTime, QString key);
  static QCoro::Task<std::optional<VideoDataResponseEntity>> videoCheckAndUpload(QString path);
  using VideoSuccess = std::function<void(const VideoDataResponseEntity&)>;
  using VideoError = std::function<void(int code, const QString& message)>;
  using VideoProgress = std::function<void(std::int64_t sent, std::int64_t total)>;
  // Returns at once; only the callbacks tell the outcome.
  static void videoUpload(const QString& path,
                          bool transcode,
                          VideoSuccess success,
                          VideoError error,
                          VideoProgress progress);

  // ---- Comments, notices, identities and the notice switch ----
  static QCoro::Task<std::optional<MomentDetailCommentDataEntity>> getHotComment(QString postUuid);
  static QCoro::Task<std::optional<MomentDetailCommentDataEntity>> getNewComment(
      QStringList hotCommentUuids,
      QString postUuid);
  static QCoro::Task<std::optional<MomentDetailCommentDataEntity>> getHistoryComment(
      std::int64_t pageSize,
      std::int64_t curCommentId,
      QString postUuid,
      QStringList hotCommentUuids);
  static QCoro::Task<std::optional<MomentDetailCommentDataEntity>> sendComment(
      MomentCommentEntity comment);
  static QCoro::Task<std::optional<Json>> deleteComment(QString postUuid, QString commentUuid);
  static QCoro::Task<bool> setMomentNoticeReadTime(std::int64_t timeMs);
  static QCoro::Task<std::optional<MomentAtMeEntity>> getMomentAtMeList(std::int64_t cursor);
  static QCoro::Task<std::optional<MomentMyReplyEntity>> getMomentMyReply(std::int64_t cursor);
  static QCoro::Task<std::optional<MomentAnonymousEntity>> getAnonymouse(QString user,
                                                                         QString postId);
  static QCoro::Task<bool> setMomentNoticeConfig(std::int64_t flag);

  // Clears the channel state (tests start from a fresh process's state).
  static void resetForTest();

 private:
  static inline std::vector<MomentChannelEntity> _channels;
  static inline std::map<std::int64_t, QString> _channelCache;
  static inline std::map<std::int64_t, bool> _channelShowTopCache;
  static inline std::int64_t lastChannelUpdateTime_ = 0;
};
