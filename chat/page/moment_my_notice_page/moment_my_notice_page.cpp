#include "page/moment_my_notice_page/moment_my_notice_page.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_moment_manager.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"
#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"
#include "res/theme_manager.h"
#include "views/common_appbar.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QLabel>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MMNState = MomentMyNoticeState;
using MMNCtx = platform::pages::Context<MomentMyNoticeState>;
namespace MMNA = MomentMyNoticeAction;
using MMNC = MomentMyNoticeActionCreator;

void openMomentDetailOf(QWidget* from, const MomentDetailsMap& posts, const QString& uuid) {
  auto it = posts.find(uuid);
  if (it == posts.end())
    return;
  auto* nav = platform::navigator::Navigator::of(from);
  if (!nav)
    return;
  QPointer<platform::navigator::Navigator> guard(nav);
  auto post = std::make_shared<MomentCircleNewPost>(it->second);
  platform::async::spawn([guard, post]() -> QCoro::Task<void> {
    if (!guard)
      co_return;
    QCoro::Task<QVariant> pushed =
        guard->pushNamed(QStringLiteral("page/momentCircleDetailPage"),
                         {{QStringLiteral("momentData"), QVariant::fromValue(post)}});
    co_await std::move(pushed);
  });
}

namespace {

QCoro::Task<void> mmnInitState(Action, MMNCtx ctx) {
  QCoro::Task<std::vector<MomentNoticeItem>> select =
      IMDbManager::instance().selectMomentNotice(ctx.state().unreadCount);
  auto list = std::make_shared<std::vector<MomentNoticeItem>>(co_await std::move(select));
  if (!ctx.isAlive())
    co_return;
  ctx.dispatch(MMNC::updateNoticeList(list));
  if (list->empty())
    co_return;
  std::int64_t t = list->front().createTime.value_or(0);
  if (t == 0)
    t = platform::async::Clock::current().wallMs();
  platform::async::spawn([t]() -> QCoro::Task<void> {
    QCoro::Task<bool> mark = ImMomentManager::setMomentNoticeReadTime(t);
    co_await std::move(mark);
  });
  const MMNState s = ctx.state();
  moment_notice::updateMomentDetail(moment_notice::postsOf(*list), s.momentDetails, [ctx] {
    if (ctx.isAlive())
      ctx.dispatch(MMNC::updatteMomentDetails(ctx.state().momentDetails));
  });
  platform::async::spawn(
      moment_notice::updateUserCard(moment_notice::sendersOf(*list), s.userObj, [ctx] {
        if (ctx.isAlive())
          ctx.dispatch(MMNC::updateUserObj(ctx.state().userObj));
      }));
}

class MomentMyNoticeView : public platform::pages::View<MMNState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentMyNotice"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(getCommonAppBar(this, S::current().moment_my_notice()));
    empty_ = new QLabel(QStringLiteral("暂时没有通知"), this);
    empty_->setObjectName(QStringLiteral("momentNoticeEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color:#8C8C8C;"));
    col->addWidget(empty_, 1);
    list_ = new MomentNoticeList(this);
    list_->setObjectName(QStringLiteral("momentNoticeList"));
    list_->tapped = [this](int i) {
      const MMNState s = context().state();
      if (i < int(s.noticeList->size()))
        openMomentDetailOf(this, *s.momentDetails,
                           QString::fromStdString((*s.noticeList)[i].postUUID.value_or("")));
    };
    col->addWidget(list_, 1);
  }
  void render(const MMNState& s) override {
    const moment_card::Colors colors = moment_card::Colors::of(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colors.background);
    pal.setColor(QPalette::Base, colors.background);
    setPalette(pal);
    empty_->setVisible(s.noticeList->empty());
    list_->setVisible(!s.noticeList->empty());
    if (s.version == shown_)
      return;
    shown_ = s.version;
    std::vector<MomentNoticeRow> rows;
    for (const MomentNoticeItem& n : *s.noticeList)
      rows.push_back(moment_notice::rowOf(n, *s.userObj, *s.momentDetails, true));
    list_->setRows(std::move(rows), std::nullopt);
  }
  MomentNoticeList* list() const { return list_; }

 private:
  QLabel* empty_ = nullptr;
  MomentNoticeList* list_ = nullptr;
  std::uint64_t shown_ = ~0ull;
};

template <class T>
void mmnSet(platform::pages::ReducerTable<MMNState>& t, const char* type, T MMNState::*field) {
  t.on(type, [field](const MMNState& s, const Action& a) {
    MMNState n = s;
    n.*field = a.as<T>();
    ++n.version;
    return n;
  });
}

}  // namespace

Action MMNC::updateNoticeList(std::shared_ptr<std::vector<MomentNoticeItem>> list) {
  return makeAction(MMNA::updateNoticeList, std::move(list));
}
Action MMNC::updateUserObj(MomentUserObjPtr users) {
  return makeAction(MMNA::updateUserObj, std::move(users));
}
Action MMNC::updatteMomentDetails(MomentDetailsPtr posts) {
  return makeAction(MMNA::updatteMomentDetails, std::move(posts));
}

std::shared_ptr<platform::pages::Page<MMNState>> MomentMyNoticePage::create() {
  auto page = std::make_shared<platform::pages::Page<MMNState>>();
  page->initState = [](const QVariantMap& args) {
    MMNState s;
    s.unreadCount = args.value(QStringLiteral("unreadCount")).toLongLong();
    return s;
  };
  auto& r = page->reducers;
  r.on(MMNA::action, [](const MMNState& s, const Action&) { return s; });
  mmnSet(r, MMNA::updateNoticeList, &MMNState::noticeList);
  mmnSet(r, MMNA::updateUserObj, &MMNState::userObj);
  mmnSet(r, MMNA::updatteMomentDetails, &MMNState::momentDetails);
  page->effects.on(platform::pages::Lifecycle::initState, mmnInitState)
      .on(MMNA::action, [](const Action&, const MMNCtx&) {});
  page->view = platform::pages::viewOf<MMNState, MomentMyNoticeView>();
  return page;
}
