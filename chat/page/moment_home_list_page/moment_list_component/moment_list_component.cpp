#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"

#include "manager/im_database_manager.h"
#include "manager/im_moment_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/zorvi_base_info.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_view.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include <QCursor>
#include <QMenu>

#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using MLCtx = platform::pages::Context<MomentListState>;

namespace {

MomentListComponent::AskDelete& mlAskDelete() {
  static MomentListComponent::AskDelete ask;
  return ask;
}

std::int64_t mlNow() {
  return platform::async::Clock::current().wallMs();
}

QString mlChannelName(const MomentListState& s) {
  return s.channel ? QString::fromStdString(s.channel->name.value_or(std::string())) : QString();
}

QString mlIdText(std::optional<std::int64_t> id) {
  return id ? QString::number(*id) : QStringLiteral("null");
}

template <class T>
typename platform::pages::ReducerTable<MomentListState>::Reducer mlSet(T MomentListState::*field) {
  return [field](const MomentListState& s, const Action& a) {
    MomentListState n = s.clone();
    n.*field = a.as<T>();
    return n;
  };
}

// The cards of the people shown: each batch counts its own open requests, so a
// later batch never hides the cards of an earlier one; the map goes out once,
// when the batch's last card has come.
void mlCircleDataHandle(MomentPosts& posts, const MLCtx& ctx) {
  const MomentListState s = ctx.state();
  auto open = std::make_shared<int>(0);
  MomentCardsPtr cards = s.userCardObj;
  std::vector<QString> names;
  for (auto& post : posts) {
    const QString text = post.content
                             ? QString::fromStdString(post.content->content.value_or(std::string()))
                             : QString();
    if (MomentListComponent::needShowAll(text))
      post.needShowAllBtn = true;
    if (post.isAnonymous.value_or(0) == 0)
      names.push_back(QString::fromStdString(post.owner.value_or(std::string())));
    if (post.attachCommentList)
      for (const auto& c : *post.attachCommentList)
        if (c.isAnonymous.value_or(0) != 1)
          names.push_back(QString::fromStdString(c.fromUser.value_or(std::string())));
  }
  *open = int(names.size());
  s.runtime->openCardRequests = *open;
  for (const QString& name : names) {
    platform::async::spawn([name, open, cards, ctx]() -> QCoro::Task<void> {
      const QString jid = JidParseUtil::usernameToJid(name);
      QCoro::Task<CardInfo> fetch = ImUsercardManager::instance().getUserInfoByUserId(jid, false);
      CardInfo card = co_await std::move(fetch);
      (*cards)[name] = std::move(card);
      --*open;
      if (auto runtime = ctx.state().runtime)
        runtime->openCardRequests = *open;
      if (*open == 0 && !cards->empty())
        ctx.dispatch(MomentListActionCreator::updateUserCardObj(cards));
    });
  }
}

ImMomentManager::FeedArgs mlFeedArgs(const MomentListState& s) {
  ImMomentManager::FeedArgs a;
  a.owner = s.owner;
  a.ownerHost = s.ownerHost;
  if (s.hasTagTopic())
    a.tagId = QString::number(*s.topic->tagId);
  const std::optional<QString> tagText = a.tagId;
  // The plain feed (no owner, no tag) sends no attach count.
  if (!(s.owner == tagText))
    a.attachCommentCount = 0;
  a.channelId = s.channelId();
  return a;
}

QCoro::Task<void> mlRefreshCircle(MLCtx ctx) {
  MomentListState s = ctx.state();
  if (s.pageName == QLatin1String("home_circle")) {
    QCoro::Task<std::vector<MomentChannelEntity>> channels = ImMomentManager::getMomentChannels();
    co_await std::move(channels);
    s = ctx.state();
  }
  if (s.isLoading) {
    Log::f(QStringLiteral("刷新鹭圈 refreshCircleList ") + QStringLiteral("true"));
    co_return;
  }
  ctx.dispatch(MomentListActionCreator::updateIsLoading(true));
  ctx.dispatch(MomentListActionCreator::updateLoadedAll(false));
  ctx.dispatch(MomentListActionCreator::updateIsNoDatas(false));
  if (s.hasTagTopic()) {
    QCoro::Task<std::optional<MomentTopicDetail>> fetch =
        ImMomentManager::getMomentTopicTagHeaderWithTagID(QString::number(*s.topic->tagId));
    std::optional<MomentTopicDetail> header = co_await std::move(fetch);
    std::vector<std::string> users =
        header ? header->users.value_or(std::vector<std::string>{}) : std::vector<std::string>{};
    QCoro::Task<std::vector<UserInfoDbEntity>> read = IMDbManager::instance().getUserInfos(users);
    std::vector<UserInfoDbEntity> rows = co_await std::move(read);
    std::shared_ptr<MomentTopicDetail> detail;
    if (header) {
      header->userInfos = std::move(rows);
      detail = std::make_shared<MomentTopicDetail>(std::move(*header));
    }
    ctx.dispatch(MomentListActionCreator::updateTopicDetail(detail));
  }
  const std::optional<std::int64_t> noted = s.channelId();
  const QString line = QStringLiteral("刷新鹭圈 channelId:") + mlIdText(noted) +
                       QStringLiteral(", name:") + mlChannelName(s);
  Log::f(line);
  ImMomentManager::FeedArgs args = mlFeedArgs(s);
  args.postType = s.hasTagTopic() ? 1 : 7;
  args.postCreateTime = 0;
  Log::f(line + QStringLiteral("  阻塞"));
  std::optional<MomentCircleEntity> page;
  try {
    QCoro::Task<std::optional<MomentCircleEntity>> request =
        ImMomentManager::getBelmoCircleList(20, !noted.has_value(), args);
    page = co_await std::move(request);
  } catch (const std::exception&) {
    Log::f(QStringLiteral("刷新鹭圈 onError channelId:") + mlIdText(noted) +
           QStringLiteral(", name:") + mlChannelName(s) + QStringLiteral("  释放"));
    ctx.dispatch(MomentListActionCreator::updateIsLoading(false));
    // An empty list offers a new try instead of showing "loading" for good.
    ctx.dispatch(MomentListActionCreator::updateIsNoDatas(true));
    co_return;
  }
  const MomentListState now = ctx.state();
  if (now.channelId() != noted) {
    // A page asked for another channel than the one shown is dropped.
    Log::d(QStringLiteral("刷新鹭圈 频道变更，拦截不刷新, name:") + mlChannelName(now));
    Log::f(line + QStringLiteral("  释放"));
    ctx.dispatch(MomentListActionCreator::updateIsLoading(false));
    co_return;
  }
  Log::f(line + QStringLiteral("  释放"));
  if (!page) {
    ctx.dispatch(MomentListActionCreator::updateIsLoading(false));
    ctx.dispatch(MomentListActionCreator::updateIsNoDatas(true));
    co_return;
  }
  auto posts = std::make_shared<MomentPosts>(page->newPost.value_or(MomentPosts{}));
  if (posts->empty())
    ctx.dispatch(MomentListActionCreator::updateIsNoDatas(true));
  if (posts->size() < 20) {
    ctx.dispatch(MomentListActionCreator::updateLoadedAll(true));
    Log::d(QStringLiteral("鹭圈已加载全部-来源于_refreshCircle:") + QString::number(posts->size()));
  }
  ctx.dispatch(MomentListActionCreator::updateLastRefreshTime(mlNow()));
  mlCircleDataHandle(*posts, ctx);
  ctx.dispatch(MomentListActionCreator::updateCircleData(posts));
  StorageUtil::_ins().removeValue(QStringLiteral("momentHasNewUnread"));
  EventBus::instance().commit(QStringLiteral("moment_notice"), QString());
  ctx.dispatch(MomentListActionCreator::updateIsLoading(false));
}

QCoro::Task<void> mlInitCircleList(MLCtx ctx) {
  const MomentListState s = ctx.state();
  if (!s.hasTagTopic()) {
    std::optional<std::string> searchId;
    if (s.owner)
      searchId = s.owner->toStdString();
    QCoro::Task<MomentPosts> read =
        IMDbManager::instance().selectHistoryBelmoMoment(s.channelId(), searchId);
    auto posts = std::make_shared<MomentPosts>(co_await std::move(read));
    mlCircleDataHandle(*posts, ctx);
    ctx.dispatch(MomentListActionCreator::updateCircleData(posts));
  }
  if (s.pageName == QLatin1String("home_circle")) {
    QCoro::Task<std::vector<MomentChannelEntity>> read =
        IMDbManager::instance().selectMomentChannel();
    std::vector<MomentChannelEntity> cached = co_await std::move(read);
    ImMomentManager::updateChannels(cached);
  }
  s.runtime->onScroll = [ctx](int offset, int maxExtent) {
    if (!ctx.state().isLoading && offset > maxExtent - 200)
      ctx.dispatch(MomentListActionCreator::getMoreCircleList(20));
  };
  if (MomentListComponent::isNeedRefresh(ctx.state()))
    platform::async::spawn(mlRefreshCircle(ctx));
}

void mlScrollListToTop(const MLCtx& ctx) {
  const auto runtime = ctx.state().runtime;
  if (runtime->jumpToTop)
    runtime->jumpToTop();
  if (runtime->showRefresh)
    runtime->showRefresh();
}

void mlOnEvent(const QString& name, const std::any& payload, const MLCtx& ctx) {
  if (!ctx.isAlive())
    return;
  if (name == QLatin1String("MOMENT_CIRCLE_SCROLL_TOP")) {
    mlScrollListToTop(ctx);
  } else if (name == QLatin1String("MOMENT_CIRCLE_CLICK")) {
    bool refresh = false;
    if (const auto* map = std::any_cast<QVariantMap>(&payload))
      refresh = map->value(QStringLiteral("refresh")).toBool();
    if (refresh || MomentListComponent::isNeedRefresh(ctx.state()))
      platform::async::spawn(mlRefreshCircle(ctx));
  } else if (name == QLatin1String("moment_detail_update")) {
    const auto* post = std::any_cast<MomentCircleNewPost>(&payload);
    if (!post)
      return;
    auto list = ctx.state().circleData;
    for (auto& p : *list)
      if (p.uuid.value_or(std::string()) == post->uuid.value_or(std::string()))
        p = *post;
    ctx.dispatch(MomentListActionCreator::updateCircleData(list));
  } else if (name == QLatin1String("moment_attachmomentlist_update")) {
    const auto* map = std::any_cast<QVariantMap>(&payload);
    if (!map)
      return;
    const std::string uuid = map->value(QStringLiteral("uuid")).toString().toStdString();
    if (uuid.empty())
      return;
    std::vector<MomentCommentEntity> comments;
    const QVariant list = map->value(QStringLiteral("attachList"));
    if (list.canConvert<std::vector<MomentCommentEntity>>())
      comments = list.value<std::vector<MomentCommentEntity>>();
    auto posts = ctx.state().circleData;
    for (auto& p : *posts)
      if (p.uuid.value_or(std::string()) == uuid)
        p.attachCommentList = comments;
    ctx.dispatch(MomentListActionCreator::updateCircleData(posts));
  }
}

const QStringList& mlEvents() {
  static const QStringList names = {
      QStringLiteral("MOMENT_CIRCLE_SCROLL_TOP"), QStringLiteral("MOMENT_CIRCLE_CLICK"),
      QStringLiteral("moment_detail_update"), QStringLiteral("moment_attachmomentlist_update")};
  return names;
}

void mlInitState(const Action&, const MLCtx& ctx) {
  auto runtime = ctx.state().runtime;
  // One listener, registered under the four names.
  for (const QString& name : mlEvents()) {
    const EventBus::Handle h = EventBus::instance().addEvent(
        name, [ctx](const QString& n, const std::any& p, const std::any&) { mlOnEvent(n, p, ctx); },
        std::any(ctx.widget()));
    if (!runtime->eventCallback)
      runtime->eventCallback = h;
    runtime->handles.emplace_back(name, h);
  }
  platform::async::spawn(mlInitCircleList(ctx));
}

}  // namespace

namespace {

void mlDispose(const Action&, const MLCtx& ctx) {
  auto runtime = ctx.state().runtime;
  for (const auto& [name, h] : runtime->handles)
    EventBus::instance().removeEvent(name, h);
  runtime->handles.clear();
  runtime->eventCallback = 0;
  runtime->onScroll = nullptr;
}

QCoro::Task<void> mlRefreshCircleList(Action a, MLCtx ctx) {
  std::function<void()> done;
  if (const auto* cb = std::any_cast<std::function<void()>>(&a.payload))
    done = *cb;
  co_await mlRefreshCircle(ctx);
  Log::f(QStringLiteral("刷新鹭圈 refreshCircleList after _refreshCircle(), name:") +
         mlChannelName(ctx.state()));
  if (done)
    done();
}

QCoro::Task<void> mlGetMoreCircleList(Action a, MLCtx ctx) {
  const MomentListState s = ctx.state();
  if (s.isLoading) {
    Log::f(QStringLiteral("刷新鹭圈 refreshCircleList _getMoreCircleList loading:true, name:") +
           mlChannelName(s));
    co_return;
  }
  if (s.loadedAll || s.circleData->empty())
    co_return;
  ctx.dispatch(MomentListActionCreator::updateIsLoading(true));
  ImMomentManager::FeedArgs args = mlFeedArgs(s);
  args.postCreateTime = s.circleData->back().createTime.value_or(0);
  args.postType = 1;
  const bool write = !s.channel || !s.channel->id;
  std::optional<MomentCircleEntity> page;
  try {
    QCoro::Task<std::optional<MomentCircleEntity>> request =
        ImMomentManager::getBelmoCircleList(a.as<int>(), write, args);
    page = co_await std::move(request);
  } catch (const std::exception&) {
    page.reset();
  }
  if (!page) {
    ctx.dispatch(MomentListActionCreator::updateIsLoading(false));
    co_return;
  }
  MomentPosts fresh = page->newPost.value_or(MomentPosts{});
  if (fresh.size() < 20) {
    ctx.dispatch(MomentListActionCreator::updateLoadedAll(true));
    const QString count = QString::number(fresh.size());
    Log::f(QStringLiteral(
               "刷新鹭圈 refreshCircleList _getMoreCircleList 鹭圈已加载全部-来源于加载更多:") +
           count);
    Log::d(QStringLiteral("鹭圈已加载全部-来源于加载更多:") + count);
  }
  if (!fresh.empty()) {
    mlCircleDataHandle(fresh, ctx);
    auto list = std::make_shared<MomentPosts>(*ctx.state().circleData);
    list->insert(list->end(), fresh.begin(), fresh.end());
    ctx.dispatch(MomentListActionCreator::updateCircleData(list));
  }
  ctx.dispatch(MomentListActionCreator::updateIsLoading(false));
}

void mlChangeAllContext(const Action& a, const MLCtx& ctx) {
  auto list = ctx.state().circleData;
  const int i = a.as<int>();
  if (i < 0 || i >= int(list->size()))
    return;
  (*list)[i].allContext = !(*list)[i].allContext;
  ctx.dispatch(MomentListActionCreator::updateCircleData(list));
}

QCoro::Task<void> mlLikeOrNot(Action a, MLCtx ctx) {
  MomentLikeEntity like = a.as<MomentLikeEntity>();
  like.userId = ZorviBaseInfo::_instance().userName.toStdString();
  like.userHost = ZorviBaseInfo::_instance().domain.toStdString();
  QCoro::Task<std::optional<MomentLikeEntity>> request = ImMomentManager::momentLikeOrNot(like);
  std::optional<MomentLikeEntity> answer = co_await std::move(request);
  if (!answer) {
    Log::w(QStringLiteral("点赞返回数据为null"));
    co_return;
  }
  auto list = ctx.state().circleData;
  for (auto& p : *list) {
    if (p.uuid == like.postId) {
      p.likeNum = answer->likeNum;
      p.isLike = answer->isLike;
    }
  }
  ctx.dispatch(MomentListActionCreator::updateCircleData(list));
}

QCoro::Task<QString> mlMenuAsk(QWidget* near) {
  // The two entries, each its text as key and label.
  auto* menu = new QMenu(near);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("删除"));
  menu->addAction(QStringLiteral("取消"));
  QAction* chosen = menu->exec(QCursor::pos());
  co_return chosen ? chosen->text() : QString();
}

QCoro::Task<void> mlDeleteMoment(Action a, MLCtx ctx) {
  const MomentCircleNewPost post = a.as<MomentCircleNewPost>();
  QCoro::Task<QString> asking =
      mlAskDelete() ? mlAskDelete()(ctx.widget()) : mlMenuAsk(ctx.widget());
  const QString choice = co_await std::move(asking);
  if (choice != QStringLiteral("删除"))
    co_return;
  const std::string uuid = post.uuid.value_or(std::string());
  QCoro::Task<bool> request = ImMomentManager::deleteMomentCircle(QString::fromStdString(uuid));
  const bool deleted = co_await std::move(request);
  if (!deleted)
    co_return;
  auto list = ctx.state().circleData;
  std::erase_if(*list, [&](const MomentCircleNewPost& p) { return p.uuid.value_or("") == uuid; });
  ctx.dispatch(MomentListActionCreator::updateCircleData(list));
}

QCoro::Task<void> mlChangeChannelAndUpdateList(Action, MLCtx ctx) {
  const MomentListState s = ctx.state();
  QCoro::Task<MomentPosts> read =
      IMDbManager::instance().selectHistoryBelmoMoment(s.channelId(), std::nullopt);
  auto posts = std::make_shared<MomentPosts>(co_await std::move(read));
  mlCircleDataHandle(*posts, ctx);
  ctx.dispatch(MomentListActionCreator::updateCircleData(posts));
  if (posts->size() < 8)
    co_await mlRefreshCircle(ctx);
}

}  // namespace

using MLA = MomentListActionCreator;

Action MLA::refreshCircleList(std::function<void()> done) {
  return makeAction(MomentListAction::refreshCircleList, std::move(done));
}
Action MLA::getMoreCircleList(int pageSize) {
  return makeAction(MomentListAction::getMoreCircleList, pageSize);
}
Action MLA::changeAllContext(int index) {
  return makeAction(MomentListAction::changeAllContext, index);
}
Action MLA::likeOrNot(MomentLikeEntity like) {
  return makeAction(MomentListAction::likeOrNot, std::move(like));
}
Action MLA::deleteMoment(MomentCircleNewPost post) {
  return makeAction(MomentListAction::deleteMoment, std::move(post));
}
Action MLA::updateCircleData(MomentPostsPtr list) {
  return makeAction(MomentListAction::updateCircleData, std::move(list));
}
Action MLA::updateUserCardObj(MomentCardsPtr cards) {
  return makeAction(MomentListAction::updateUserCardObj, std::move(cards));
}
Action MLA::updateIsLoading(bool v) {
  return makeAction(MomentListAction::updateIsLoading, v);
}
Action MLA::updateLoadedAll(bool v) {
  return makeAction(MomentListAction::updateLoadedAll, v);
}
Action MLA::updateIsNoDatas(bool v) {
  return makeAction(MomentListAction::updateIsNoDatas, v);
}
Action MLA::updateLastRefreshTime(std::int64_t v) {
  return makeAction(MomentListAction::updateLastRefreshTime, v);
}
Action MLA::updateTopicDetail(std::shared_ptr<MomentTopicDetail> v) {
  return makeAction(MomentListAction::updateTopicDetail, std::move(v));
}
Action MLA::updateMomentShowTop(bool v) {
  return makeAction(MomentListAction::updateMomentShowTop, v);
}

bool MomentListComponent::needShowAll(const QString& text) {
  if (text.isEmpty())
    return false;
  int lines = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    lines += (int(line.size()) + 17) / 18;
  return lines > 4;
}

bool MomentListComponent::isNeedRefresh(const MomentListState& s) {
  return mlNow() - s.lastRefreshTime > 300000;
}

void MomentListComponent::setAskDeleteForTest(AskDelete ask) {
  mlAskDelete() = std::move(ask);
}

std::shared_ptr<platform::pages::Component<MomentListState>> MomentListComponent::create() {
  auto c = std::make_shared<platform::pages::Component<MomentListState>>();
  c->reducers.on(MomentListAction::action,
                 [](const MomentListState& s, const Action&) { return s.clone(); });
  c->reducers.on(MomentListAction::updateCircleData, [](const MomentListState& s, const Action& a) {
    MomentListState n = s.clone();
    n.circleData = a.as<MomentPostsPtr>();
    ++n.dataVersion;
    return n;
  });
  c->reducers.on(MomentListAction::updateUserCardObj,
                 [](const MomentListState& s, const Action& a) {
                   MomentListState n = s.clone();
                   n.userCardObj = a.as<MomentCardsPtr>();
                   ++n.dataVersion;
                   return n;
                 });
  c->reducers.on(MomentListAction::changeRefreshLoading, mlSet(&MomentListState::refreshLoading))
      .on(MomentListAction::updateIsLoading, mlSet(&MomentListState::isLoading))
      .on(MomentListAction::updateLoadedAll, mlSet(&MomentListState::loadedAll))
      .on(MomentListAction::updateIsNoDatas, mlSet(&MomentListState::isNoDatas))
      .on(MomentListAction::updateLastRefreshTime, mlSet(&MomentListState::lastRefreshTime))
      .on(MomentListAction::updateTopicDetail, mlSet(&MomentListState::topicDetail))
      .on(MomentListAction::updateMomentShowTop, mlSet(&MomentListState::momentShowTop));
  c->effects.on(platform::pages::Lifecycle::initState, mlInitState)
      .on(platform::pages::Lifecycle::dispose, mlDispose)
      .on(MomentListAction::refreshCircleList, mlRefreshCircleList)
      .on(MomentListAction::getMoreCircleList, mlGetMoreCircleList)
      .on(MomentListAction::changeAllContext, mlChangeAllContext)
      .on(MomentListAction::likeOrNot, mlLikeOrNot)
      .on(MomentListAction::deleteMoment, mlDeleteMoment)
      .on(MomentListAction::changeChannelAndUpdateList, mlChangeChannelAndUpdateList);
  c->view = platform::pages::viewOf<MomentListState, MomentListView>();
  return c;
}
