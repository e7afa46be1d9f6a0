#include "page/moment_circle_search_page/moment_circle_search_page.h"

#include "generated/l10n.h"
#include "manager/im_moment_manager.h"
#include "page/media_page_support.h"
#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"
#include "page/moment_my_notice_page/moment_my_notice_page.h"
#include "utils/chat_text_helper.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MCSState = MomentCircleSearchState;
using MCSCtx = platform::pages::Context<MomentCircleSearchState>;
namespace MCSA = MomentCircleSearchAction;

namespace {

// The typing timer: one for the whole program.
platform::async::Clock::TimerId& mcsSearchTimer() {
  static platform::async::Clock::TimerId id = 0;
  return id;
}

void mcsCancelTimer() {
  if (mcsSearchTimer()) {
    platform::async::Clock::current().cancel(mcsSearchTimer());
    mcsSearchTimer() = 0;
  }
}

template <class T>
Action mcsA(const char* type, T value) {
  return makeAction(type, std::move(value));
}

// One page of a search; a further page continues the search it belongs to.
QCoro::Task<void> mcsGetSearchList(MCSCtx ctx, bool more) {
  const MCSState s = ctx.state();
  const std::int64_t start = more ? std::int64_t(s.searchResultList->size()) : 0;
  const std::int64_t time = s.searchTime;
  QCoro::Task<std::optional<std::vector<MomentAtMeNewAtList>>> search =
      ImMomentManager::searchMoments(start, time, s.searchKey);
  std::optional<std::vector<MomentAtMeNewAtList>> answer = co_await std::move(search);
  if (!answer || !ctx.isAlive())
    co_return;
  // A newer search has begun: this answer is its predecessor's and is dropped.
  if (ctx.state().searchTime != time)
    co_return;
  ctx.dispatch(mcsA(MCSA::updateIsAll, int(answer->size()) < MomentCircleSearchPage::kPageSize));
  std::shared_ptr<std::vector<MomentAtMeNewAtList>> list;
  if (more) {
    list = ctx.state().searchResultList;
    list->insert(list->end(), answer->begin(), answer->end());
  } else {
    list = std::make_shared<std::vector<MomentAtMeNewAtList>>(*answer);
  }
  ctx.dispatch(mcsA(MCSA::updateSearchResultList, list));
  const MCSState n = ctx.state();
  moment_notice::updateMomentDetail(moment_notice::postsOf(*answer), n.momentDetails, [ctx] {
    if (ctx.isAlive())
      ctx.dispatch(mcsA(MCSA::updatteMomentDetails, ctx.state().momentDetails));
  });
  platform::async::spawn(
      moment_notice::updateUserCard(moment_notice::sendersOf(*answer), n.userObj, [ctx] {
        if (ctx.isAlive())
          ctx.dispatch(mcsA(MCSA::updateUserObj, ctx.state().userObj));
      }));
}

QCoro::Task<void> mcsSearchAction(Action a, MCSCtx ctx) {
  const QString key = a.as<QString>();
  std::int64_t now = platform::async::Clock::current().wallMs() * 1000;
  // Two searches in one millisecond still get times of their own.
  if (now <= ctx.state().searchTime)
    now = ctx.state().searchTime + 1;
  ctx.dispatch(mcsA(MCSA::updateSearchTime, now));
  ctx.dispatch(mcsA(MCSA::updateSearchKey, key));
  ctx.dispatch(mcsA(MCSA::updateIsLoading, true));
  co_await mcsGetSearchList(ctx, false);
  if (ctx.isAlive() && ctx.state().searchTime == now)
    ctx.dispatch(mcsA(MCSA::updateIsLoading, false));
}

QCoro::Task<void> mcsGetMoreSearchList(Action, MCSCtx ctx) {
  const MCSState s = ctx.state();
  if (s.isAll) {
    Log::d(QStringLiteral("没有更多数据"));
    co_return;
  }
  if (s.isLoading) {
    Log::d(QStringLiteral("正在加载中"));
    co_return;
  }
  ctx.dispatch(mcsA(MCSA::updateIsLoading, true));
  co_await mcsGetSearchList(ctx, true);
  Log::d(QStringLiteral("获取更多完成"));
  if (ctx.isAlive())
    ctx.dispatch(mcsA(MCSA::updateIsLoading, false));
}

class MomentCircleSearchView : public platform::pages::View<MCSState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentCircleSearch"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(60);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(16, 10, 16, 10);
    field_ = new QLineEdit(bar);
    field_->setObjectName(QStringLiteral("momentSearchField"));
    field_->setPlaceholderText(QStringLiteral("🔍 ") + S::current().search());
    field_->setStyleSheet(
        QStringLiteral("QLineEdit{background:#F2F3F5;border:none;border-radius:6px;padding:6px;}"));
    *context().state().textController = field_;
    bl->addWidget(field_, 1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), bar);
    cancel->setObjectName(QStringLiteral("momentSearchCancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, [this] {
      const auto ctx = context();
      media_pages::closeHoldingRoute(this);
      ctx.dispatch(MomentCircleSearchActionCreator::clearSearch());
    });
    bl->addWidget(cancel);
    col->addWidget(bar);
    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("momentSearchEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color:#8C8C8C;"));
    col->addWidget(empty_, 1);
    list_ = new MomentNoticeList(this);
    list_->setObjectName(QStringLiteral("momentSearchList"));
    list_->tapped = [this](int i) {
      field_->clearFocus();
      const MCSState s = context().state();
      if (i < int(s.searchResultList->size()))
        openMomentDetailOf(this, *s.momentDetails,
                           QString::fromStdString((*s.searchResultList)[i].postUUID.value_or("")));
    };
    list_->nearEnd = [this] {
      if (!context().state().isLoading)
        dispatch(makeAction(MCSA::getMoreSearchList));
    };
    col->addWidget(list_, 1);
    // Typing: a search of the text 800 ms after the last change of two or more characters.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (text.size() < 2)
        return;
      mcsCancelTimer();
      const auto ctx = context();
      QPointer<QLineEdit> field(field_);
      mcsSearchTimer() = platform::async::Clock::current().schedule(
          MomentCircleSearchPage::kTypingDelayMs, [ctx, field] {
            mcsSearchTimer() = 0;
            if (ctx.isAlive() && field)
              ctx.dispatch(MomentCircleSearchActionCreator::searchAction(field->text()));
          });
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
      const QString text = field_->text();
      if (text.size() < 2)
        ToastUtils::show(QStringLiteral("请至少输入两个字符进行搜索"));
      else
        dispatch(MomentCircleSearchActionCreator::searchAction(text));
      field_->clearFocus();
    });
    field_->setFocus();
  }

  void render(const MCSState& s) override {
    const moment_card::Colors colors = moment_card::Colors::of(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colors.background);
    pal.setColor(QPalette::Base, colors.background);
    setPalette(pal);
    const bool rows = !s.searchResultList->empty();
    empty_->setVisible(!rows);
    list_->setVisible(rows);
    if (s.isLoading)
      empty_->setText(QStringLiteral("正在搜索\"%1\"").arg(s.searchKey));
    else if (!s.searchKey.isEmpty())
      empty_->setText(QStringLiteral("未找到\"%1\"相关结果").arg(s.searchKey));
    else
      empty_->setText(QStringLiteral("支持\"姓名\"或\"关键字\"搜索"));
    if (s.version == shown_)
      return;
    shown_ = s.version;
    std::vector<MomentNoticeRow> out;
    for (const MomentAtMeNewAtList& e : *s.searchResultList) {
      MomentNoticeRow r = moment_notice::rowOf(e, *s.userObj, *s.momentDetails, false);
      r.text = MomentCircleSearchPage::contentText(r.text);
      out.push_back(std::move(r));
    }
    list_->setRows(std::move(out),
                   s.isAll ? QStringLiteral("没有更多数据") : QStringLiteral("加载中..."));
  }

 private:
  QLineEdit* field_ = nullptr;
  QLabel* empty_ = nullptr;
  MomentNoticeList* list_ = nullptr;
  std::uint64_t shown_ = ~0ull;
};

template <class T>
void mcsSet(platform::pages::ReducerTable<MCSState>& t, const char* type, T MCSState::*field) {
  t.on(type, [field](const MCSState& s, const Action& a) {
    MCSState n = s;
    n.*field = a.as<T>();
    ++n.version;
    return n;
  });
}

}  // namespace

Action MomentCircleSearchActionCreator::searchAction(QString key) {
  return makeAction(MCSA::searchAction, std::move(key));
}
Action MomentCircleSearchActionCreator::clearSearch() {
  return makeAction(MCSA::clearSearch);
}

QString MomentCircleSearchPage::contentText(const QString& content) {
  QString shown = content;
  const Json doc = Json::parse(content.toStdString(), nullptr, false);
  if (doc.is_object()) {
    try {
      const auto c = fromJsonAsT<MomentCircleNewPostContent>(doc);
      const auto type = c.type.value_or(0);
      if (type == 1 || type == 2 || type == 3)
        shown = QString::fromStdString(c.exContent ? *c.exContent : c.content.value_or(""));
      else
        shown = QString::fromStdString(c.content.value_or(""));
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("解析content异常:") + QString::fromUtf8(e.what()));
    }
  }
  QString out;
  for (const TextPart& part : ChatTextHelper::analysis(shown))
    out += part.value(QStringLiteral("value"));
  return out;
}

std::shared_ptr<platform::pages::Page<MCSState>> MomentCircleSearchPage::create() {
  auto page = std::make_shared<platform::pages::Page<MCSState>>();
  page->initState = [](const QVariantMap&) { return MCSState{}; };
  auto& r = page->reducers;
  r.on(MCSA::action, [](const MCSState& s, const Action&) { return s; });
  mcsSet(r, MCSA::updateSearchTime, &MCSState::searchTime);
  mcsSet(r, MCSA::updateSearchKey, &MCSState::searchKey);
  mcsSet(r, MCSA::updateIsLoading, &MCSState::isLoading);
  mcsSet(r, MCSA::updateIsAll, &MCSState::isAll);
  mcsSet(r, MCSA::updateUserObj, &MCSState::userObj);
  mcsSet(r, MCSA::updatteMomentDetails, &MCSState::momentDetails);
  mcsSet(r, MCSA::updateSearchResultList, &MCSState::searchResultList);
  page->effects.on(MCSA::searchAction, mcsSearchAction)
      .on(MCSA::getMoreSearchList, mcsGetMoreSearchList)
      .on(MCSA::clearSearch, [](const Action&, const MCSCtx&) {})
      .on(platform::pages::Lifecycle::dispose,
          [](const Action&, const MCSCtx&) { mcsCancelTimer(); });
  page->view = platform::pages::viewOf<MCSState, MomentCircleSearchView>();
  return page;
}
