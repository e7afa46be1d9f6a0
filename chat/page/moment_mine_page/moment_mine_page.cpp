#include "page/moment_mine_page/moment_mine_page.h"

#include "manager/im_moment_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/zorvi_base_info.h"
#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"
#include "page/moment_my_notice_page/moment_my_notice_page.h"
#include "res/theme_manager.h"
#include "utils/log.h"
#include "views/common_appbar.h"

#include "platform/async/spawn.h"

#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MMState = MomentMineState;
using MMCtx = platform::pages::Context<MomentMineState>;

namespace {

template <class T>
Action mmA(const char* type, T value) {
  return makeAction(type, std::move(value));
}

QCoro::Task<void> mmGetAtMeList(MMCtx ctx, bool more) {
  const MMState s = ctx.state();
  std::int64_t cursor = 0;
  if (more && !s.atMeState.atMeList->empty())
    cursor = s.atMeState.atMeList->back().createTime.value_or(0);
  QCoro::Task<std::optional<MomentAtMeEntity>> get = ImMomentManager::getMomentAtMeList(cursor);
  std::optional<MomentAtMeEntity> page = co_await std::move(get);
  if (!page || !ctx.isAlive())
    co_return;
  const auto got = page->newAtList.value_or(std::vector<MomentAtMeNewAtList>{});
  ctx.dispatch(mmA(MomentAtMeAction::updateIsAll, int(got.size()) < MomentMinePage::kPageSize));
  auto list = std::make_shared<std::vector<MomentAtMeNewAtList>>();
  if (more)
    *list = *ctx.state().atMeState.atMeList;
  list->insert(list->end(), got.begin(), got.end());
  ctx.dispatch(mmA(MomentAtMeAction::updateAtMeList, list));
  const MMState n = ctx.state();
  moment_notice::updateMomentDetail(moment_notice::postsOf(got), n.atMeState.momentDetails, [ctx] {
    if (ctx.isAlive())
      ctx.dispatch(
          mmA(MomentAtMeAction::updatteMomentDetails, ctx.state().atMeState.momentDetails));
  });
  platform::async::spawn(
      moment_notice::updateUserCard(moment_notice::sendersOf(got), n.atMeState.userObj, [ctx] {
        if (ctx.isAlive())
          ctx.dispatch(mmA(MomentAtMeAction::updateUserObj, ctx.state().atMeState.userObj));
      }));
}

QCoro::Task<void> mmGetMoreAtMeList(Action, MMCtx ctx) {
  const MMState s = ctx.state();
  if (s.atMeState.isAll) {
    Log::d(QStringLiteral("没有更多数据"));
    co_return;
  }
  if (s.atMeState.isLoading) {
    Log::d(QStringLiteral("正在加载中"));
    co_return;
  }
  ctx.dispatch(mmA(MomentAtMeAction::updateIsLoading, true));
  co_await mmGetAtMeList(ctx, true);
  Log::d(QStringLiteral("获取更多完成"));
  ctx.dispatch(mmA(MomentAtMeAction::updateIsLoading, false));
}

QCoro::Task<void> mmGetReplyList(MMCtx ctx, bool more) {
  const MMState s = ctx.state();
  std::int64_t cursor = 0;
  if (more && !s.myReplyState.replyList->empty())
    cursor = s.myReplyState.replyList->back().createTime.value_or(0);
  QCoro::Task<std::optional<MomentMyReplyEntity>> get = ImMomentManager::getMomentMyReply(cursor);
  std::optional<MomentMyReplyEntity> page = co_await std::move(get);
  if (!page || !ctx.isAlive())
    co_return;
  const auto got = page->newComment.value_or(std::vector<MomentMyReplyNewComment>{});
  ctx.dispatch(mmA(MomentMyReplyAction::updateIsAll, int(got.size()) < MomentMinePage::kPageSize));
  auto list = std::make_shared<std::vector<MomentMyReplyNewComment>>();
  if (more)
    *list = *ctx.state().myReplyState.replyList;
  list->insert(list->end(), got.begin(), got.end());
  ctx.dispatch(mmA(MomentMyReplyAction::updateReplyList, list));
  moment_notice::updateMomentDetail(moment_notice::postsOf(got),
                                    ctx.state().myReplyState.momentDetails, [ctx] {
                                      if (ctx.isAlive())
                                        ctx.dispatch(mmA(MomentMyReplyAction::updatteMomentDetails,
                                                         ctx.state().myReplyState.momentDetails));
                                    });
}

QCoro::Task<void> mmGetMoreReplyList(Action, MMCtx ctx) {
  auto loading = ctx.state().replyListLoading;
  if (ctx.state().myReplyState.isAll || *loading)
    co_return;
  *loading = true;
  co_await mmGetReplyList(ctx, true);
  *loading = false;
}

QCoro::Task<void> mmInitState(Action, MMCtx ctx) {
  QCoro::Task<CardInfo> get = ImUsercardManager::instance().getUserInfoByUserId(
      ZorviBaseInfo::_instance().getFullJid(), false);
  CardInfo me = co_await std::move(get);
  if (!ctx.isAlive())
    co_return;
  ctx.dispatch(mmA(MomentMineAction::updateLocalUser, me));
  ctx.dispatch(mmA(MomentMineAction::updateTabCtrl, true));
}

class MomentMineView : public platform::pages::View<MMState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentMine"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("momentMineTabs"));
    tabs_->setExpanding(true);
    tabs_->setFixedHeight(32);
    CommonAppBarOptions o;
    o.bottom = tabs_;
    col->addWidget(getCommonAppBar(this, QStringLiteral("我的鹭圈"), o));
    pages_ = new QStackedWidget(this);
    col->addWidget(pages_, 1);
    QWidget* posts = slot("moment_list");
    pages_->addWidget(posts ? posts : new QWidget());
    auto makeList = [&](const QString& name, QLabel*& empty) {
      auto* page = new QWidget();
      auto* pl = new QVBoxLayout(page);
      pl->setContentsMargins(0, 0, 0, 0);
      empty = new QLabel(QStringLiteral("暂时没有动态"), page);
      empty->setAlignment(Qt::AlignCenter);
      empty->setStyleSheet(QStringLiteral("color:#8C8C8C;"));
      pl->addWidget(empty);
      auto* list = new MomentNoticeList(page);
      list->setObjectName(name);
      pl->addWidget(list);
      pages_->addWidget(page);
      return list;
    };
    replies_ = makeList(QStringLiteral("momentMyReplyList"), replyEmpty_);
    atMe_ = makeList(QStringLiteral("momentAtMeList"), atMeEmpty_);
    replies_->tapped = [this](int i) {
      const MMState s = context().state();
      if (i < int(s.myReplyState.replyList->size()))
        openMomentDetailOf(
            this, *s.myReplyState.momentDetails,
            QString::fromStdString((*s.myReplyState.replyList)[i].postUUID.value_or("")));
    };
    atMe_->tapped = [this](int i) {
      const MMState s = context().state();
      if (i < int(s.atMeState.atMeList->size()))
        openMomentDetailOf(
            this, *s.atMeState.momentDetails,
            QString::fromStdString((*s.atMeState.atMeList)[i].postUUID.value_or("")));
    };
    replies_->nearEnd = [this] { dispatch(makeAction(MomentMyReplyAction::getMoreReplyList)); };
    atMe_->nearEnd = [this] {
      if (!context().state().atMeState.isLoading)
        dispatch(makeAction(MomentAtMeAction::getMoreAtMeList));
    };
    pages_->hide();
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
      pages_->setCurrentIndex(i);
      // A tab's list starts again each time it is shown.
      if (i == 1) {
        *context().state().replyListLoading = false;
        dispatch(makeAction(MomentMyReplyAction::initReplyList));
      } else if (i == 2) {
        dispatch(makeAction(MomentAtMeAction::initAtMeList));
      }
    });
  }

  void render(const MMState& s) override {
    const moment_card::Colors colors = moment_card::Colors::of(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colors.background);
    pal.setColor(QPalette::Base, colors.background);
    setPalette(pal);
    if (s.tabCtrl && tabs_->count() == 0) {
      for (const QString& t : s.tabTitles)
        tabs_->addTab(t);
      tabs_->setStyleSheet(
          QStringLiteral("QTabBar::tab{color:#212121;padding:4px 12px;}"
                         "QTabBar::tab:selected{color:%1;border-bottom:2px solid %1;}")
              .arg(colors.primary.name()));
      pages_->show();
    }
    tabs_->setVisible(s.tabCtrl);
    if (s.version == shown_)
      return;
    shown_ = s.version;
    std::vector<MomentNoticeRow> rr;
    for (const auto& r : *s.myReplyState.replyList)
      rr.push_back(moment_notice::replyRowOf(r.postUUID, r.content, r.createTime,
                                             s.myReplyState.localUser,
                                             *s.myReplyState.momentDetails));
    replyEmpty_->setVisible(rr.empty());
    replies_->setVisible(!rr.empty());
    replies_->setRows(std::move(rr), s.myReplyState.isAll ? QStringLiteral("没有更多数据")
                                                          : QStringLiteral("加载中..."));
    std::vector<MomentNoticeRow> ar;
    for (const auto& a : *s.atMeState.atMeList)
      ar.push_back(
          moment_notice::rowOf(a, *s.atMeState.userObj, *s.atMeState.momentDetails, false));
    atMeEmpty_->setVisible(ar.empty());
    atMe_->setVisible(!ar.empty());
    atMe_->setRows(std::move(ar), s.atMeState.isAll ? QStringLiteral("没有更多数据")
                                                    : QStringLiteral("加载中..."));
  }

  QTabBar* tabs() const { return tabs_; }

 private:
  QTabBar* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  MomentNoticeList* replies_ = nullptr;
  MomentNoticeList* atMe_ = nullptr;
  QLabel* replyEmpty_ = nullptr;
  QLabel* atMeEmpty_ = nullptr;
  std::uint64_t shown_ = ~0ull;
};

template <class Sub, class T>
void mmSet(platform::pages::ReducerTable<MMState>& t,
           const char* type,
           Sub MMState::*sub,
           T Sub::*field) {
  t.on(type, [sub, field](const MMState& s, const Action& a) {
    MMState n = s;
    (n.*sub).*field = a.as<T>();
    ++n.version;
    return n;
  });
}

}  // namespace

std::shared_ptr<platform::pages::Page<MMState>> MomentMinePage::create() {
  auto page = std::make_shared<platform::pages::Page<MMState>>();
  page->initState = [](const QVariantMap&) {
    MMState s;
    // The feed list of the user's own posts.
    s.myMomentState.listState.owner = ZorviBaseInfo::_instance().userName;
    s.myMomentState.listState.ownerHost = ZorviBaseInfo::_instance().domain;
    s.myMomentState.listState.pageName = QStringLiteral("my_circle");
    return s;
  };
  page->addSlot<MomentListState>(
      "moment_list", MomentListComponent::create(),
      {[](const MMState& s) { return s.myMomentState.listState; },
       [](MMState& s, const MomentListState& l) { s.myMomentState.listState = l; }});
  auto& r = page->reducers;
  r.on(MomentMineAction::action, [](const MMState& s, const Action&) { return s; })
      .on(MomentMineAction::updateLocalUser,
          [](const MMState& s, const Action& a) {
            MMState n = s;
            n.localUser = a.as<CardInfo>();
            n.myReplyState.localUser = n.localUser;
            n.atMeState.localUser = n.localUser;
            ++n.version;
            return n;
          })
      .on(MomentMineAction::updateTabCtrl, [](const MMState& s, const Action& a) {
        MMState n = s;
        n.tabCtrl = a.as<bool>();
        return n;
      });
  mmSet(r, MomentAtMeAction::updateAtMeList, &MMState::atMeState, &MomentAtMeState::atMeList);
  mmSet(r, MomentAtMeAction::updateIsAll, &MMState::atMeState, &MomentAtMeState::isAll);
  mmSet(r, MomentAtMeAction::updateIsLoading, &MMState::atMeState, &MomentAtMeState::isLoading);
  mmSet(r, MomentAtMeAction::updateUserObj, &MMState::atMeState, &MomentAtMeState::userObj);
  mmSet(r, MomentAtMeAction::updatteMomentDetails, &MMState::atMeState,
        &MomentAtMeState::momentDetails);
  mmSet(r, MomentMyReplyAction::updateReplyList, &MMState::myReplyState,
        &MomentMyReplyState::replyList);
  mmSet(r, MomentMyReplyAction::updateIsAll, &MMState::myReplyState, &MomentMyReplyState::isAll);
  mmSet(r, MomentMyReplyAction::updatteMomentDetails, &MMState::myReplyState,
        &MomentMyReplyState::momentDetails);
  page->effects.on(platform::pages::Lifecycle::initState, mmInitState)
      .on(MomentAtMeAction::initAtMeList,
          [](const Action&, const MMCtx& ctx) {
            platform::async::spawn(mmGetAtMeList(ctx, false));
          })
      .on(MomentAtMeAction::getMoreAtMeList, mmGetMoreAtMeList)
      .on(MomentMyReplyAction::initReplyList,
          [](const Action&, const MMCtx& ctx) {
            platform::async::spawn(mmGetReplyList(ctx, false));
          })
      .on(MomentMyReplyAction::getMoreReplyList, mmGetMoreReplyList);
  page->view = platform::pages::viewOf<MMState, MomentMineView>();
  return page;
}
