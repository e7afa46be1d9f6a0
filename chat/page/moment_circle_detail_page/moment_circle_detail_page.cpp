#include "page/moment_circle_detail_page/moment_circle_detail_page.h"
#include "page/moment_circle_detail_page/moment_circle_detail_view.h"

#include "manager/im_database_manager.h"
#include "manager/im_moment_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/zorvi_base_info.h"
#include "page/media_page_support.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"
#include "routers_config/route_config.h"
#include "tools/progress_dialog.h"
#include "tools/uuid_v1.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QClipboard>

using platform::pages::Action;
using platform::pages::makeAction;
using MCDState = MomentCircleDetailState;
using MCDCtx = platform::pages::Context<MomentCircleDetailState>;
namespace MCDA = MomentCircleDetailAction;
using MCDC = MomentCircleDetailActionCreator;

namespace {

QString mcdQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

// The text after the at sign of a JID; none without one.
std::optional<std::string> mcdDomain(const std::optional<std::string>& jid) {
  if (!jid)
    return std::nullopt;
  const auto at = jid->find('@');
  if (at == std::string::npos)
    return std::nullopt;
  return jid->substr(at + 1);
}

QString mcdPostUuid(const MCDState& s) {
  return mcdQ(s.momentData->uuid);
}

QStringList mcdHotUuids(const MCDState& s) {
  QStringList out;
  for (const auto& c : *s.hotComment)
    out << mcdQ(c.commentUUID);
  return out;
}

// A card of the page arrived: into the one map, and after the last outstanding
// one, one view update.
void mcdUpdateDataAfterGetCard(const MCDCtx& ctx) {
  const MCDState s = ctx.state();
  if (s.marks->outstandingCards == 0 && !s.userCardObj->empty())
    ctx.dispatch(MCDC::updateUserCardObj(s.userCardObj));
}

void mcdRequestCard(const MCDCtx& ctx, const QString& user) {
  const MCDState s = ctx.state();
  if (s.userCardObj->count(user))
    return;
  ++s.marks->outstandingCards;
  auto marks = s.marks;
  auto cards = s.userCardObj;
  platform::async::spawn([ctx, user, marks, cards]() -> QCoro::Task<void> {
    QCoro::Task<CardInfo> get =
        ImUsercardManager::instance().getUserInfoByUserId(JidParseUtil::usernameToJid(user), false);
    CardInfo card = co_await std::move(get);
    (*cards)[user] = card;
    --marks->outstandingCards;
    if (ctx.isAlive())
      mcdUpdateDataAfterGetCard(ctx);
  });
}

// The comments of one answer: an earlier anonymous comment of the user's own
// sets the identity, and the missing cards are asked for.
void mcdCommentDataHandle(const MCDCtx& ctx, const std::optional<MomentComments>& batch) {
  if (!batch)
    return;
  for (const MomentCommentEntity& c : *batch) {
    const MCDState s = ctx.state();
    if (c.fromUser && s.localUser.userId && *c.fromUser == *s.localUser.userId &&
        s.isAnonymous != 1 && c.isAnonymous.value_or(0) == 1) {
      MomentAnonymousEntity a;
      a.anonymous = c.anonymousName;
      a.anonymousPhoto = c.anonymousPhoto;
      a.replaceable = 0;
      ctx.dispatch(MCDC::updateAnonymousInfo(a));
      ctx.dispatch(MCDC::updateIsAnonymous(1));
    }
    mcdRequestCard(ctx, mcdQ(c.fromUser));
    if (c.newChild)
      for (const MomentCommentEntity& r : *c.newChild)
        if (r.isAnonymous.value_or(0) != 1)
          mcdRequestCard(ctx, mcdQ(r.fromUser));
  }
}

MomentCommentsPtr mcdList(const std::optional<MomentComments>& l) {
  return std::make_shared<MomentComments>(l.value_or(MomentComments{}));
}

void mcdCommitAttach(const QString& uuid, const std::optional<MomentComments>& list) {
  QVariantMap payload{{QStringLiteral("uuid"), uuid}};
  if (list)
    payload.insert(QStringLiteral("attachList"), QVariant::fromValue(*list));
  EventBus::instance().commit(QStringLiteral("moment_attachmomentlist_update"), payload);
}

QCoro::Task<void> mcdInitComment(MCDCtx ctx) {
  const QString uuid = mcdPostUuid(ctx.state());
  QCoro::Task<std::vector<MomentCommentEntity>> cached =
      IMDbManager::instance().selectHistoryBelmoMomentComment(uuid.toStdString());
  std::vector<MomentCommentEntity> local = co_await std::move(cached);
  if (!ctx.isAlive())
    co_return;
  ctx.dispatch(MCDC::updateNewComment(std::make_shared<MomentComments>(std::move(local))));
  QCoro::Task<std::optional<MomentDetailCommentDataEntity>> hotTask =
      ImMomentManager::getHotComment(uuid);
  std::optional<MomentDetailCommentDataEntity> hot = co_await std::move(hotTask);
  if (!hot || !ctx.isAlive())
    co_return;
  mcdCommentDataHandle(ctx, hot->newComment);
  QStringList hotUuids;
  for (const auto& c : hot->newComment.value_or(MomentComments{}))
    hotUuids << mcdQ(c.commentUUID);
  ctx.dispatch(MCDC::updateHotComment(mcdList(hot->newComment)));
  QCoro::Task<std::optional<MomentDetailCommentDataEntity>> firstTask =
      ImMomentManager::getNewComment(hotUuids, uuid);
  std::optional<MomentDetailCommentDataEntity> first = co_await std::move(firstTask);
  if (!first || !ctx.isAlive())
    co_return;
  mcdCommentDataHandle(ctx, first->newComment);
  ctx.dispatch(MCDC::updateAttachCommentList(mcdList(first->attachCommentList)));
  mcdCommitAttach(uuid, first->attachCommentList.value_or(MomentComments{}));
  ctx.dispatch(MCDC::updateNewComment(mcdList(first->newComment)));
  ctx.state().marks->listening = true;
}

QCoro::Task<void> mcdInitAnonymous(MCDCtx ctx, QString xmppId) {
  const MCDState s = ctx.state();
  QString post = mcdPostUuid(s);
  if (post.isEmpty())
    post = s.uuid.value_or(QString());
  if (post.isEmpty())
    co_return;
  QCoro::Task<std::optional<MomentAnonymousEntity>> get =
      ImMomentManager::getAnonymouse(xmppId, post);
  std::optional<MomentAnonymousEntity> a = co_await std::move(get);
  if (!a || !ctx.isAlive())
    co_return;
  if (a->replaceable.value_or(0) != 1)
    ctx.dispatch(MCDC::updateIsAnonymous(1));
  ctx.dispatch(MCDC::updateAnonymousInfo(*a));
}

void mcdMomentUserInfo(const MCDCtx& ctx, const QString& owner) {
  if (owner.isEmpty() || ctx.state().userCardObj->count(owner))
    return;
  auto cards = ctx.state().userCardObj;
  platform::async::spawn([ctx, owner, cards]() -> QCoro::Task<void> {
    QCoro::Task<CardInfo> get = ImUsercardManager::instance().getUserInfoByUserId(
        JidParseUtil::usernameToJid(owner), false);
    CardInfo card = co_await std::move(get);
    (*cards)[owner] = card;
    if (ctx.isAlive())
      ctx.dispatch(MCDC::updateUserCardObj(cards));
  });
}

QCoro::Task<void> mcdInitMomentData(MCDCtx ctx, QString uuid) {
  QCoro::Task<std::optional<MomentCircleNewPost>> get = ImMomentManager::getMomentDetail(uuid);
  std::optional<MomentCircleNewPost> post = co_await std::move(get);
  if (!post || !ctx.isAlive())
    co_return;
  ctx.dispatch(MCDC::updateMomentData(std::make_shared<MomentCircleNewPost>(*post)));
  mcdMomentUserInfo(ctx, mcdQ(post->owner));
}

void mcdInitState(const Action&, const MCDCtx& ctx) {
  const MCDState s = ctx.state();
  s.marks->paging = false;
  s.marks->allLoaded = false;
  platform::async::spawn([ctx]() -> QCoro::Task<void> {
    QCoro::Task<CardInfo> get = ImUsercardManager::instance().getUserInfoByUserId(
        ZorviBaseInfo::_instance().getFullJid(), false);
    CardInfo me = co_await std::move(get);
    if (!ctx.isAlive())
      co_return;
    platform::async::spawn(mcdInitAnonymous(ctx, mcdQ(me.xmppId)));
    ctx.dispatch(MCDC::updateLocalUser(me));
  });
  mcdMomentUserInfo(ctx, mcdQ(s.momentData->owner));
  if (s.uuid)
    platform::async::spawn(mcdInitMomentData(ctx, *s.uuid));
  platform::async::spawn(mcdInitComment(ctx));
}

QCoro::Task<void> mcdLoadMoreComment(Action, MCDCtx ctx) {
  const MCDState s = ctx.state();
  if (!s.marks->listening || s.isAll || s.marks->allLoaded || s.isLoading || s.marks->paging)
    co_return;
  Log::d(QStringLiteral("_loadMoreComment"));
  s.marks->paging = true;
  ctx.dispatch(MCDC::updateIsLoading(true));
  std::int64_t cursor = 0;
  if (!s.newComment->empty())
    cursor = s.newComment->back().id.value_or(0);
  QCoro::Task<std::optional<MomentDetailCommentDataEntity>> get =
      ImMomentManager::getHistoryComment(MomentCircleDetailPage::kHistoryPageSize, cursor,
                                         mcdPostUuid(s), mcdHotUuids(s));
  std::optional<MomentDetailCommentDataEntity> page = co_await std::move(get);
  s.marks->paging = false;
  if (!ctx.isAlive())
    co_return;
  if (!page) {
    ctx.dispatch(MCDC::updateIsLoading(false));
    co_return;
  }
  mcdCommentDataHandle(ctx, page->newComment);
  ctx.dispatch(MCDC::updateIsLoading(false));
  const auto got = page->newComment.value_or(MomentComments{});
  if (int(got.size()) < MomentCircleDetailPage::kHistoryPageSize) {
    s.marks->allLoaded = true;
    ctx.dispatch(MCDC::updateIsAll());
  }
  // Appended to whatever list the page shows now.
  auto list = ctx.state().newComment;
  list->insert(list->end(), got.begin(), got.end());
  ctx.dispatch(MCDC::updateNewComment(list));
}

QCoro::Task<void> mcdSendComment(Action a, MCDCtx ctx) {
  const MCDState s = ctx.state();
  if (s.lastContent.isEmpty())
    co_return;
  MomentCommentEntity c = a.as<MomentCommentEntity>();
  c.commentUUID = "1-" + uuidV1Hex().toStdString();
  c.postUUID = s.momentData->uuid;
  c.postOwner = s.momentData->owner;
  c.postOwnerHost = s.momentData->ownerHost;
  c.fromUser = s.localUser.userId;
  c.fromHost = mcdDomain(s.localUser.xmppId);
  c.content = s.lastContent.toStdString();
  if (s.isAnonymous == 1 && !s.anonymousInfo.anonymous.value_or(std::string()).empty()) {
    c.isAnonymous = 1;
    c.anonymousName = s.anonymousInfo.anonymous;
    c.anonymousPhoto = s.anonymousInfo.anonymousPhoto;
  } else {
    c.isAnonymous = 0;
  }
  if (!s.atUserList->empty())
    c.atList = moment_mention::atListText(*s.atUserList);
  if (s.isToComment && s.toComment) {
    const MomentCommentEntity& to = *s.toComment;
    c.toisAnonymous = 0;
    c.toUser = to.fromUser;
    c.toHost = to.fromHost;
    c.parentCommentUUID = to.commentUUID;
    c.superParentUUID =
        !to.superParentUUID.value_or(std::string()).empty() ? to.superParentUUID : to.commentUUID;
    if (to.isAnonymous.value_or(0) == 1) {
      c.toAnonymousName = to.anonymousName;
      c.toAnonymousPhoto = to.anonymousPhoto;
      c.toisAnonymous = 1;
    }
    c.hotCommentUUID = std::vector<std::string>{};
  }
  QWidget* where = ctx.widget();
  CommonDialog::showLoadingDialog(where, QStringLiteral("发布中..."));
  QCoro::Task<std::optional<MomentDetailCommentDataEntity>> send = ImMomentManager::sendComment(c);
  std::optional<MomentDetailCommentDataEntity> answer = co_await std::move(send);
  if (ctx.widget())
    ProgressDialog::dismiss(ctx.widget());
  if (!ctx.isAlive())
    co_return;
  if (!answer) {
    Log::d(QStringLiteral("发布评论失败"));
    ToastUtils::show(QStringLiteral("发布评论失败，请重试"));
    co_return;
  }
  ctx.dispatch(MCDC::updateAttachCommentList(mcdList(answer->attachCommentList)));
  mcdCommitAttach(mcdPostUuid(s), answer->attachCommentList);
  ctx.dispatch(MCDC::updateNewComment(mcdList(answer->newComment)));
  const MCDState now = ctx.state();
  now.textController->setText(QString());
  now.atUserList->clear();
  ctx.dispatch(MCDC::updateLastContent(QString()));
  ctx.dispatch(MCDC::changeIsToComment(false));
  ToastUtils::show(QStringLiteral("评论成功"));
}

void mcdMatchLike(MomentComments& list, const MomentLikeEntity& answer, bool replies) {
  const std::string id = answer.commentId.value_or(std::string());
  auto apply = [&](MomentCommentEntity& c) {
    if (c.commentUUID.value_or(std::string()) == id) {
      c.likeNum = answer.likeNum;
      c.isLike = answer.isLike;
    }
  };
  for (auto& c : list) {
    if (!replies)
      apply(c);
    else if (c.newChild)
      for (auto& r : *c.newChild)
        apply(r);
  }
}

QCoro::Task<void> mcdLikeOrNot(Action a, MCDCtx ctx) {
  MomentLikeRequest req = a.as<MomentLikeRequest>();
  const MCDState s = ctx.state();
  req.params.userId = s.localUser.userId;
  req.params.userHost = mcdDomain(s.localUser.xmppId).value_or(std::string());
  QCoro::Task<std::optional<MomentLikeEntity>> like = ImMomentManager::momentLikeOrNot(req.params);
  std::optional<MomentLikeEntity> answer = co_await std::move(like);
  if (!answer) {
    Log::w(QStringLiteral("详情点赞返回数据为null"));
    co_return;
  }
  if (!ctx.isAlive())
    co_return;
  const MCDState n = ctx.state();
  switch (req.type) {
    case 1:
    case 3:
      mcdMatchLike(*n.hotComment, *answer, req.type == 3);
      ctx.dispatch(MCDC::updateHotComment(n.hotComment));
      break;
    case 2:
    case 4:
      mcdMatchLike(*n.newComment, *answer, req.type == 4);
      ctx.dispatch(MCDC::updateNewComment(n.newComment));
      break;
    case 5:
      n.momentData->likeNum = answer->likeNum;
      n.momentData->isLike = answer->isLike;
      ctx.dispatch(MCDC::updateMomentData(n.momentData));
      break;
    default:
      break;
  }
}

void mcdReplyComment(const Action& a, const MCDCtx& ctx) {
  const MomentCommentEntity comment = a.as<MomentCommentEntity>();
  const MCDState s = ctx.state();
  media_pages::SheetItems items;
  if (comment.fromUser && s.localUser.userId && *comment.fromUser == *s.localUser.userId)
    items.push_back({QStringLiteral("删除"), QStringLiteral("删除")});
  for (const char* t : {"回复", "复制", "取消"})
    items.push_back({QString::fromUtf8(t), QString::fromUtf8(t)});
  media_pages::showActionSheet(ctx.widget(), items, [ctx, comment](QString key) {
    if (!ctx.isAlive())
      return;
    if (key == QStringLiteral("删除")) {
      platform::async::spawn([ctx, comment]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<Json>> del =
            ImMomentManager::deleteComment(mcdQ(comment.postUUID), mcdQ(comment.commentUUID));
        std::optional<Json> done = co_await std::move(del);
        if (done && ctx.isAlive())
          co_await mcdInitComment(ctx);
      });
    } else if (key == QStringLiteral("回复")) {
      Log::d(QStringLiteral("回复"));
      ctx.dispatch(MCDC::changeToComment(comment));
      ctx.dispatch(MCDC::changeIsToComment(true));
    } else if (key == QStringLiteral("复制")) {
      Log::d(QStringLiteral("复制内容"));
      QApplication::clipboard()->setText(mcdQ(comment.content));
    } else {
      Log::d(QStringLiteral("取消"));
      ctx.state().textController->clearFocus();
    }
  });
}

void mcdGoToUserCardPage(const Action& a, const MCDCtx& ctx) {
  const QString user = a.as<QString>();
  auto* nav = platform::navigator::Navigator::of(ctx.widget());
  if (!nav)
    return;
  QPointer<platform::navigator::Navigator> guard(nav);
  platform::async::spawn([guard, user]() -> QCoro::Task<void> {
    if (!guard)
      co_return;
    QCoro::Task<QVariant> pushed = guard->pushNamed(QStringLiteral("page/userCardPage"),
                                                    {{QStringLiteral("userIdDomain"), user}});
    co_await std::move(pushed);
  });
}

template <class T>
void mcdSet(platform::pages::ReducerTable<MCDState>& t, const char* type, T MCDState::*field) {
  t.on(type, [field](const MCDState& s, const Action& a) {
    MCDState n = s;
    n.*field = a.as<T>();
    ++n.version;
    return n;
  });
}

}  // namespace

// ---- action creators ----

Action MCDC::updateMomentData(std::shared_ptr<MomentCircleNewPost> post) {
  return makeAction(MCDA::updateMomentData, std::move(post));
}
Action MCDC::updateHotComment(MomentCommentsPtr list) {
  return makeAction(MCDA::updateHotComment, std::move(list));
}
Action MCDC::updateNewComment(MomentCommentsPtr list) {
  return makeAction(MCDA::updateNewComment, std::move(list));
}
Action MCDC::updateAttachCommentList(MomentCommentsPtr list) {
  return makeAction(MCDA::updateAttachCommentList, std::move(list));
}
Action MCDC::updateUserCardObj(std::shared_ptr<MomentCardMap> cards) {
  return makeAction(MCDA::updateUserCardObj, std::move(cards));
}
Action MCDC::updateIsLoading(bool loading) {
  return makeAction(MCDA::updateIsLoading, loading);
}
Action MCDC::updateIsAll() {
  return makeAction(MCDA::updateIsAll, true);
}
Action MCDC::updateAnonymousInfo(MomentAnonymousEntity info) {
  return makeAction(MCDA::updateAnonymousInfo, std::move(info));
}
Action MCDC::updateLocalUser(CardInfo card) {
  return makeAction(MCDA::updateLocalUser, std::move(card));
}
Action MCDC::updateIsAnonymous(int isAnonymous) {
  return makeAction(MCDA::updateIsAnonymous, isAnonymous);
}
Action MCDC::updateFocus(bool focused) {
  return makeAction(MCDA::updateFocus, focused);
}
Action MCDC::updateLastContent(QString text) {
  return makeAction(MCDA::updateLastContent, std::move(text));
}
Action MCDC::changeToComment(std::optional<MomentCommentEntity> comment) {
  return makeAction(MCDA::changeToComment, std::move(comment));
}
Action MCDC::changeIsToComment(bool on) {
  return makeAction(MCDA::changeIsToComment, on);
}
Action MCDC::goToUserCardPage(QString xmppId) {
  return makeAction(MCDA::goToUserCardPage, std::move(xmppId));
}
Action MCDC::replyComment(MomentCommentEntity comment) {
  return makeAction(MCDA::replyComment, std::move(comment));
}
Action MCDC::likeOrNot(MomentLikeRequest request) {
  return makeAction(MCDA::likeOrNot, std::move(request));
}
Action MCDC::sendComment(MomentCommentEntity empty) {
  return makeAction(MCDA::sendComment, std::move(empty));
}
Action MCDC::loadMoreComment() {
  return makeAction(MCDA::loadMoreComment);
}

MomentLikeEntity momentDetailLikeRequest(int target,
                                         const MomentCircleNewPost& post,
                                         const MomentCommentEntity* comment) {
  MomentLikeEntity like;
  if (target == 5 || !comment) {
    like.opType = 1;
    like.postId = post.uuid;
    like.likeType = post.isLike.value_or(0) == 1 ? 0 : 1;
  } else {
    like.opType = 2;
    like.postId = comment->postUUID;
    like.commentId = comment->commentUUID;
    like.superParentUUID = comment->superParentUUID;
    like.likeType = comment->isLike.value_or(0) == 1 ? 0 : 1;
  }
  like.likeId = "2-" + uuidV1Hex().toStdString();
  return like;
}

MomentCircleDetailState MomentCircleDetailPage::initState(const QVariantMap& args) {
  MCDState s;
  const QVariant post = args.value(QStringLiteral("momentData"));
  if (post.canConvert<std::shared_ptr<MomentCircleNewPost>>() &&
      post.value<std::shared_ptr<MomentCircleNewPost>>())
    s.momentData = post.value<std::shared_ptr<MomentCircleNewPost>>();
  else if (post.canConvert<MomentCircleNewPost>())
    s.momentData = std::make_shared<MomentCircleNewPost>(post.value<MomentCircleNewPost>());
  if (args.contains(QStringLiteral("uuid"))) {
    s.uuid = args.value(QStringLiteral("uuid")).toString();
    s.momentData->uuid = s.uuid->toStdString();
  }
  return s;
}

std::shared_ptr<platform::pages::Page<MCDState>> MomentCircleDetailPage::create() {
  auto page = std::make_shared<platform::pages::Page<MCDState>>();
  page->initState = &MomentCircleDetailPage::initState;
  auto& r = page->reducers;
  r.on(MCDA::action, [](const MCDState& s, const Action&) { return s; });
  mcdSet(r, MCDA::updateMomentData, &MCDState::momentData);
  mcdSet(r, MCDA::updateHotComment, &MCDState::hotComment);
  mcdSet(r, MCDA::updateNewComment, &MCDState::newComment);
  mcdSet(r, MCDA::updateAttachCommentList, &MCDState::attachCommentList);
  mcdSet(r, MCDA::updateUserCardObj, &MCDState::userCardObj);
  mcdSet(r, MCDA::updateIsLoading, &MCDState::isLoading);
  mcdSet(r, MCDA::updateIsAll, &MCDState::isAll);
  mcdSet(r, MCDA::updateAnonymousInfo, &MCDState::anonymousInfo);
  mcdSet(r, MCDA::updateLocalUser, &MCDState::localUser);
  mcdSet(r, MCDA::updateIsAnonymous, &MCDState::isAnonymous);
  mcdSet(r, MCDA::updateFocus, &MCDState::focused);
  mcdSet(r, MCDA::updateLastContent, &MCDState::lastContent);
  mcdSet(r, MCDA::changeToComment, &MCDState::toComment);
  mcdSet(r, MCDA::changeIsToComment, &MCDState::isToComment);
  page->effects.on(platform::pages::Lifecycle::initState, mcdInitState)
      .on(MCDA::action, [](const Action&, const MCDCtx&) {})
      .on(MCDA::goToUserCardPage, mcdGoToUserCardPage)
      .on(MCDA::replyComment, mcdReplyComment)
      .on(MCDA::likeOrNot, mcdLikeOrNot)
      .on(MCDA::sendComment, mcdSendComment)
      .on(MCDA::loadMoreComment, mcdLoadMoreComment);
  page->view = platform::pages::viewOf<MCDState, MomentCircleDetailView>();
  return page;
}
