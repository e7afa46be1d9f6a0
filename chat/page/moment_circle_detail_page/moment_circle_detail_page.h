// One post of the moments feed with its hot comments and its comment list
// (route "page/momentCircleDetailPage"): commenting, replying, likes, copying
// and deleting comments, the anonymous identity and the authors' cards.
#pragma once

#include "models/card_model.h"
#include "models/result/moment_anonymous_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_like_entity.h"
#include "page/moment_circle_detail_page/moment_mention_edit.h"

#include "platform/pages/page.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

using MomentComments = std::vector<MomentCommentEntity>;
using MomentCommentsPtr = std::shared_ptr<MomentComments>;
using MomentCardMap = std::map<QString, CardInfo>;

// The comment input as the effects reach it (text and focus live in the widget).
struct MomentDetailInput {
  QPointer<MomentMentionEdit> edit;
  void setText(const QString& text) const {
    if (edit)
      edit->setTextFromCode(text);
  }
  QString text() const { return edit ? edit->toPlainText() : QString(); }
  void clearFocus() const {
    if (edit)
      edit->clearFocus();
  }
};

// What the effects of one open detail page keep beside its state.
struct MomentDetailMarks {
  bool paging = false;
  bool allLoaded = false;
  int outstandingCards = 0;
  bool listening = false;  // paging is allowed once the first page has come
};

struct MomentCircleDetailState {
  std::shared_ptr<MomentCircleNewPost> momentData = std::make_shared<MomentCircleNewPost>();
  MomentCommentsPtr hotComment = std::make_shared<MomentComments>();
  MomentCommentsPtr newComment = std::make_shared<MomentComments>();
  MomentCommentsPtr attachCommentList = std::make_shared<MomentComments>();
  std::shared_ptr<MomentMentions> atUserList = std::make_shared<MomentMentions>();
  bool focused = false;  // the input has the focus
  std::shared_ptr<MomentDetailInput> textController = std::make_shared<MomentDetailInput>();
  bool isLoading = false;
  bool isAll = false;
  std::shared_ptr<MomentCardMap> userCardObj = std::make_shared<MomentCardMap>();
  MomentAnonymousEntity anonymousInfo;
  CardInfo localUser;
  int isAnonymous = 0;
  std::optional<QString> uuid;
  QString lastContent;
  std::optional<MomentCommentEntity> toComment;
  bool isToComment = false;
  std::shared_ptr<MomentDetailMarks> marks = std::make_shared<MomentDetailMarks>();
  // Bumped whenever a list or a card changes, so the list view relayouts.
  std::uint64_t version = 0;
};

namespace MomentCircleDetailAction {
inline constexpr const char* action = "momentCircleDetail/action";
inline constexpr const char* updateMomentData = "momentCircleDetail/updateMomentData";
inline constexpr const char* updateHotComment = "momentCircleDetail/updateHotComment";
inline constexpr const char* updateNewComment = "momentCircleDetail/updateNewComment";
inline constexpr const char* updateAttachCommentList = "momentCircleDetail/updateAttachCommentList";
inline constexpr const char* updateUserCardObj = "momentCircleDetail/updateUserCardObj";
inline constexpr const char* updateIsLoading = "momentCircleDetail/updateIsLoading";
inline constexpr const char* updateIsAll = "momentCircleDetail/updateIsAll";
inline constexpr const char* updateAnonymousInfo = "momentCircleDetail/updateAnonymousInfo";
inline constexpr const char* updateLocalUser = "momentCircleDetail/updateLocalUser";
inline constexpr const char* updateIsAnonymous = "momentCircleDetail/updateIsAnonymous";
inline constexpr const char* updateFocus = "momentCircleDetail/updateFocus";
inline constexpr const char* updateLastContent = "momentCircleDetail/updateLastContent";
inline constexpr const char* changeToComment = "momentCircleDetail/changeToComment";
inline constexpr const char* changeIsToComment = "momentCircleDetail/changeIsToComment";
inline constexpr const char* goToUserCardPage = "momentCircleDetail/goToUserCardPage";
inline constexpr const char* replyComment = "momentCircleDetail/replyComment";
inline constexpr const char* likeOrNot = "momentCircleDetail/likeOrNot";
inline constexpr const char* sendComment = "momentCircleDetail/sendComment";
inline constexpr const char* loadMoreComment = "momentCircleDetail/loadMoreComment";
}  // namespace MomentCircleDetailAction

// The payload of likeOrNot: the request and the liked thing (1 to 5).
struct MomentLikeRequest {
  MomentLikeEntity params;
  int type = 0;
};

class MomentCircleDetailActionCreator {
 public:
  static platform::pages::Action updateMomentData(std::shared_ptr<MomentCircleNewPost> post);
  static platform::pages::Action updateHotComment(MomentCommentsPtr list);
  static platform::pages::Action updateNewComment(MomentCommentsPtr list);
  static platform::pages::Action updateAttachCommentList(MomentCommentsPtr list);
  static platform::pages::Action updateUserCardObj(std::shared_ptr<MomentCardMap> cards);
  static platform::pages::Action updateIsLoading(bool loading);
  static platform::pages::Action updateIsAll();
  static platform::pages::Action updateAnonymousInfo(MomentAnonymousEntity info);
  static platform::pages::Action updateLocalUser(CardInfo card);
  static platform::pages::Action updateIsAnonymous(int isAnonymous);
  static platform::pages::Action updateFocus(bool focused);
  static platform::pages::Action updateLastContent(QString text);
  static platform::pages::Action changeToComment(std::optional<MomentCommentEntity> comment);
  static platform::pages::Action changeIsToComment(bool on);
  static platform::pages::Action goToUserCardPage(QString xmppId);
  static platform::pages::Action replyComment(MomentCommentEntity comment);
  static platform::pages::Action likeOrNot(MomentLikeRequest request);
  static platform::pages::Action sendComment(MomentCommentEntity empty);
  static platform::pages::Action loadMoreComment();
};

class MomentCircleDetailPage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentCircleDetailState>> create();
  static MomentCircleDetailState initState(const QVariantMap& args);
  // The number of comments asked for and expected per history page.
  static constexpr int kHistoryPageSize = 20;
};

// The like request a control of the detail view sends (target 1 to 5).
MomentLikeEntity momentDetailLikeRequest(int target,
                                         const MomentCircleNewPost& post,
                                         const MomentCommentEntity* comment);
