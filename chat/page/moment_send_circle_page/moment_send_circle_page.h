// Composing a post of the moments feed (route "page/momentSendCirclePage"):
// text with mentions, pictures or one video, a channel, topics and the
// identity; releasing uploads the media, then posts it, and closes with
// {"updateMomentList": true}.
#pragma once

#include "models/card_model.h"
#include "models/result/moment_anonymous_entity.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_send_entity.h"
#include "models/result/moment_topic.h"
#include "models/result/video_data_response_entity.h"
#include "page/moment_circle_detail_page/moment_mention_edit.h"

#include "platform/pages/page.h"

#include <QPointer>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

// Values of one page that change in place: whether a video release still
// waits for the check or the upload, and the input widget.
struct MomentSendRuntime {
  bool videoUploading = false;
  QPointer<MomentMentionEdit> edit;
  QString text() const { return edit ? edit->toPlainText() : QString(); }
};

struct MomentSendCircleState {
  std::shared_ptr<MomentSendRuntime> runtime = std::make_shared<MomentSendRuntime>();
  QString lastContent;
  CardInfo localUser;
  int isAnonymous = 0;
  QString uuid;
  MomentAnonymousEntity anonymousData;
  std::shared_ptr<std::vector<MomentTag>> tagList = std::make_shared<std::vector<MomentTag>>();
  std::shared_ptr<MomentMentions> mentionList = std::make_shared<MomentMentions>();
  std::shared_ptr<std::vector<MomentCircleNewPostContentImgList>> imgList =
      std::make_shared<std::vector<MomentCircleNewPostContentImgList>>();
  // Each {"entity": {"width", "height"}, "local": path}.
  std::shared_ptr<QVariantList> localImgList = std::make_shared<QVariantList>();
  // {"filePath", "duration", "thumbFilePath", "fileWidth", "fileHeight", "size"}; empty: none.
  QVariantMap localVideoData;
  std::shared_ptr<MomentCircleNewPostContent> postContentData =
      std::make_shared<MomentCircleNewPostContent>();
  bool focused = false;
  std::optional<MomentChannelEntity> channel;
  int hintMaxLines = 9;
  std::uint64_t version = 0;
};

namespace MomentSendCircleAction {
inline constexpr const char* action = "momentSendCircle/action";
inline constexpr const char* updateLastContent = "momentSendCircle/updateLastContent";
inline constexpr const char* updateLocalUser = "momentSendCircle/updateLocalUser";
inline constexpr const char* updateIsAnonymous = "momentSendCircle/updateIsAnonymous";
inline constexpr const char* updateAnonymousData = "momentSendCircle/updateAnonymousData";
inline constexpr const char* updateTagList = "momentSendCircle/updateTagList";
inline constexpr const char* updateImgList = "momentSendCircle/updateImgList";
inline constexpr const char* updateLocalImgList = "momentSendCircle/updateLocalImgList";
inline constexpr const char* updateLocalVideoData = "momentSendCircle/updateLocalVideoData";
inline constexpr const char* updatePostContentData = "momentSendCircle/updatePostContentData";
inline constexpr const char* updateChannel = "momentSendCircle/updateChannel";
inline constexpr const char* setHintMaxLines = "momentSendCircle/setHintMaxLines";
inline constexpr const char* releaseMoment = "momentSendCircle/releaseMoment";
inline constexpr const char* openImagePicker = "momentSendCircle/openImagePicker";
}  // namespace MomentSendCircleAction

class MomentSendCircleActionCreator {
 public:
  static platform::pages::Action updateLastContent(QString text);
  static platform::pages::Action updateLocalUser(CardInfo card);
  static platform::pages::Action updateIsAnonymous(int isAnonymous);
  static platform::pages::Action updateAnonymousData(MomentAnonymousEntity data);
  static platform::pages::Action updateTagList(std::shared_ptr<std::vector<MomentTag>> tags);
  static platform::pages::Action updateImgList(
      std::shared_ptr<std::vector<MomentCircleNewPostContentImgList>> list);
  static platform::pages::Action updateLocalImgList(std::shared_ptr<QVariantList> list);
  static platform::pages::Action updateLocalVideoData(QVariantMap video);
  static platform::pages::Action updatePostContentData(
      std::shared_ptr<MomentCircleNewPostContent> content);
  static platform::pages::Action updateChannel(std::optional<MomentChannelEntity> channel);
  static platform::pages::Action setHintMaxLines(int lines);
  static platform::pages::Action releaseMoment();
  static platform::pages::Action openImagePicker();
};

class MomentSendCirclePage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentSendCircleState>> create();
  static MomentSendCircleState initState(const QVariantMap& args);
  static constexpr int kMaxImages = 12;
  // The release body of the state and the text typed.
  static MomentSendEntity sendEntity(const MomentSendCircleState& s, const QString& text);
  // The video record of a check or an upload answer.
  static VideoContentEntity videoResult(const VideoDataResponseEntity& r,
                                        const QString& localPath,
                                        bool transcode);
};
