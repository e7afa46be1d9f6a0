#include "page/moment_belmo_circle_page/moment_belmo_circle_page.h"

#include "manager/im_database_manager.h"
#include "manager/im_moment_manager.h"
#include "page/moment_home_list_page/moment_home_list_page.h"
#include "page/moment_hot_top_page/moment_hot_top_page.h"
#include "page/moment_tag_detail_page/moment_tag_detail_page.h"
#include "page/moment_topic_pool_page/moment_topic_pool_page.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MBCtx = platform::pages::Context<MomentBelmoCircleState>;

namespace {

// A label that answers a click.
class MbClickable : public QLabel {
 public:
  MbClickable(QWidget* parent, std::function<void()> clicked)
      : QLabel(parent), clicked_(std::move(clicked)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked_)
      clicked_();
  }

 private:
  std::function<void()> clicked_;
};

// The round compose button with its pen.
class MbComposeButton : public QWidget {
 public:
  MbComposeButton(QWidget* parent, std::function<void()> clicked)
      : QWidget(parent), clicked_(std::move(clicked)) {
    setObjectName(QStringLiteral("momentCompose"));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ZVColors::getPrimaryColor(ZVColors::isDark(this)));
    p.drawEllipse(rect());
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 26), QPointF(25, 15));
    p.drawLine(QPointF(13, 28), QPointF(18, 28));
    p.drawLine(QPointF(21, 28), QPointF(28, 28));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && clicked_)
      clicked_();
  }

 private:
  std::function<void()> clicked_;
};

QCoro::Task<void> mbReadCount(MBCtx ctx) {
  QCoro::Task<std::int64_t> read = IMDbManager::instance().selectMomentNoticeUnreadCount();
  const std::int64_t n = co_await std::move(read);
  ctx.dispatch(MomentBelmoCircleActionCreator::updateNoticeUnreadCount(n));
}

QCoro::Task<void> mbOnNotice(MBCtx ctx) {
  QCoro::Task<bool> read = IMDbManager::instance().selectMomentNoticeConfig();
  const bool on = co_await std::move(read);
  if (!on) {
    Log::d(QStringLiteral("未开启鹭圈通知"));
    co_return;
  }
  co_await mbReadCount(ctx);
}

void mbInit(const Action&, const MBCtx& ctx) {
  auto handles = ctx.state().eventCallback;
  auto handler = [ctx](const QString& name, const std::any&, const std::any&) {
    if (!ctx.isAlive())
      return;
    if (name == QLatin1String("moment_notice"))
      platform::async::spawn(mbOnNotice(ctx));
    else
      ctx.dispatch(MomentBelmoCircleActionCreator::updateChannels(ImMomentManager::channels()));
  };
  for (const char* name : {"moment_notice", "moment_channel_update"}) {
    const QString n = QString::fromLatin1(name);
    handles->emplace_back(n, EventBus::instance().addEvent(n, handler, std::any(ctx.widget())));
  }
  platform::async::spawn(mbReadCount(ctx));
}

void mbDispose(const Action&, const MBCtx& ctx) {
  auto handles = ctx.state().eventCallback;
  for (const auto& [name, h] : *handles)
    EventBus::instance().removeEvent(name, h);
  handles->clear();
}

void mbChangeChannel(const Action& a, const MBCtx& ctx) {
  const int i = a.as<int>();
  ctx.dispatch(MomentBelmoCircleActionCreator::updateSelectedChannelIndex(i));
  const auto& channels = ImMomentManager::channels();
  if (channels.empty())
    return;
  std::int64_t key = -1;
  if (i > 0 && i - 1 < int(channels.size()))
    key = channels[i - 1].id.value_or(0);
  EventBus::instance().commit(QStringLiteral("moment_show_top"),
                              ImMomentManager::getChannelIsShowTop(key));
}

class MomentBelmoCircleView : public platform::pages::View<MomentBelmoCircleState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentBelmoCircle"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The new-messages bar.
    noticeBar_ = new QWidget(this);
    noticeBar_->setFixedHeight(45);
    auto* nb = new QHBoxLayout(noticeBar_);
    nb->setContentsMargins(0, 10, 0, 5);
    notice_ = new MbClickable(noticeBar_, [this] {
      open(QStringLiteral("page/momentMyNoticePage"),
           {{QStringLiteral("unreadCount"), qlonglong(context().state().noticeUnreadCount)}});
    });
    notice_->setObjectName(QStringLiteral("momentNoticeBar"));
    notice_->setTextFormat(Qt::RichText);  // its own coloured marks around a count
    notice_->setFixedHeight(30);
    notice_->setAlignment(Qt::AlignCenter);
    nb->addStretch(1);
    nb->addWidget(notice_);
    nb->addStretch(1);
    col->addWidget(noticeBar_);
    // The entries.
    auto* entries = new QWidget(this);
    auto* er = new QHBoxLayout(entries);
    er->setContentsMargins(16, 8, 16, 8);
    er->setSpacing(10);
    hot_ = new MbClickable(entries, [this] { open(QStringLiteral("page/momentHotTopPage"), {}); });
    hot_->setObjectName(QStringLiteral("momentHotEntry"));
    hot_->setText(QStringLiteral("🔥  热帖榜"));
    topics_ =
        new MbClickable(entries, [this] { open(QStringLiteral("page/momentTopicPoolPage"), {}); });
    topics_->setObjectName(QStringLiteral("momentTopicEntry"));
    topics_->setText(QStringLiteral("#  话题池"));
    for (QLabel* l : {hot_, topics_}) {
      l->setFixedHeight(36);
      l->setAlignment(Qt::AlignCenter);
      er->addWidget(l, 1);
    }
    hot_->setStyleSheet(
        QStringLiteral("background:#FFF6D9; color:#333333; font-weight:bold; border-radius:6px;"));
    topics_->setStyleSheet(
        QStringLiteral("background:#D2FBFB; color:#333333; font-weight:bold; border-radius:6px;"));
    col->addWidget(entries);
    // The channel tabs.
    chips_ = new QScrollArea(this);
    chips_->setObjectName(QStringLiteral("momentChannelTabs"));
    chips_->setFixedHeight(34);
    chips_->setFrameShape(QFrame::NoFrame);
    chips_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chips_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chips_->setWidgetResizable(true);
    // The page's own ground shows through (it follows the theme).
    chips_->viewport()->setAutoFillBackground(false);
    col->addWidget(chips_);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("momentDivider"));
    divider->setAutoFillBackground(true);
    divider_ = divider;
    col->addWidget(divider);
    pages_ = new QWidget(this);
    auto* pl = new QVBoxLayout(pages_);
    pl->setContentsMargins(0, 0, 0, 0);
    col->addWidget(pages_, 1);
    compose_ = new MbComposeButton(this, [this] { composeClicked(); });
    compose_->raise();
  }

  void render(const MomentBelmoCircleState& s) override {
    const bool dark = ZVColors::isDark(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x23, 0x23, 0x26) : QColor(Qt::white));
    setPalette(pal);
    QPalette dp = divider_->palette();
    dp.setColor(QPalette::Window, dark ? QColor(0x33, 0x33, 0x33) : QColor(0xEE, 0xEE, 0xEE));
    divider_->setPalette(dp);
    const QString primary = ZVColors::getPrimaryColor(dark).name();
    noticeBar_->setVisible(s.noticeUnreadCount >= 1);
    notice_->setText(QStringLiteral("<span style='color:#F04134'>●</span>&nbsp;&nbsp;") +
                     QString::number(s.noticeUnreadCount) + QStringLiteral("条消息") +
                     QStringLiteral("&nbsp;&nbsp;<span style='color:#999999'>›</span>"));
    notice_->setStyleSheet(QStringLiteral("background:white; color:%1; border-radius:15px;"
                                          "padding:0 16px; border:1px solid #EEEEEE;")
                               .arg(primary));
    renderChips(s, primary);
    renderPage(s);
  }

 protected:
  // The ground follows the theme at every paint (a theme change is no state change).
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ZVColors::isDark(this) ? QColor(0x23, 0x23, 0x26) : QColor(Qt::white));
  }
  void resizeEvent(QResizeEvent* e) override {
    platform::pages::View<MomentBelmoCircleState>::resizeEvent(e);
    compose_->move(width() - 20 - compose_->width(), height() - 25 - compose_->height());
    compose_->raise();
  }

 private:
  void open(const QString& route, const QVariantMap& args) {
    auto* nav = platform::navigator::Navigator::of(this);
    if (!nav)
      return;
    QPointer<platform::navigator::Navigator> guard(nav);
    platform::async::spawn([guard, route, args]() -> QCoro::Task<void> {
      if (!guard)
        co_return;
      QCoro::Task<QVariant> pushed = guard->pushNamed(route, args);
      co_await std::move(pushed);
    });
  }

  void composeClicked() {
    auto* nav = platform::navigator::Navigator::of(this);
    if (!nav)
      return;
    QPointer<platform::navigator::Navigator> guard(nav);
    const MBCtx ctx = context();
    platform::async::spawn([guard, ctx]() -> QCoro::Task<void> {
      if (!guard)
        co_return;
      QCoro::Task<QVariant> pushed = guard->pushNamed(QStringLiteral("page/momentSendCirclePage"));
      const QVariant result = co_await std::move(pushed);
      const QVariantMap map = result.toMap();
      const QVariant update = map.value(QStringLiteral("updateMomentList"));
      if (!ctx.isAlive() || update.typeId() != QMetaType::Bool || !update.toBool())
        co_return;
      ctx.dispatch(MomentBelmoCircleActionCreator::changeChannel(0));
      Log::f(QStringLiteral("刷新鹭圈 momentSendCirclePage return refreshCircleList"));
      EventBus::instance().commit(QStringLiteral("MOMENT_CIRCLE_SCROLL_TOP"), QVariantMap());
    });
  }

  void renderChips(const MomentBelmoCircleState& s, const QString& primary) {
    chips_->setVisible(!s.channels->empty());
    if (s.channels.get() == chipsOf_ && s.selectedChannelIndex == chipsSelected_ && chipRow_)
      return;
    chipsOf_ = s.channels.get();
    chipsSelected_ = s.selectedChannelIndex;
    auto* row = new QWidget();
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(16, 5, 16, 5);
    rl->setSpacing(8);
    const int count = int(s.channels->size()) + 1;
    for (int i = 0; i < count; ++i) {
      const QString name = i == 0 ? QStringLiteral("全部")
                                  : QString::fromStdString((*s.channels)[i - 1].name.value_or(""));
      auto* chip = new MbClickable(row, [this, i] {
        if (i != context().state().selectedChannelIndex)
          dispatch(MomentBelmoCircleActionCreator::changeChannel(i));
      });
      chip->setObjectName(QStringLiteral("momentChip%1").arg(i));
      chip->setText(name);
      chip->setFixedHeight(24);
      const bool selected = i == s.selectedChannelIndex;
      chip->setProperty("selected", selected);
      chip->setStyleSheet(
          selected ? QStringLiteral("background:white; color:%1; border:1px solid %1;"
                                    "border-radius:12px; padding:0 12px; font-size:12px;")
                         .arg(primary)
                   : QStringLiteral("background:#F4F5F6; color:#333333; border:1px solid #F4F5F6;"
                                    "border-radius:12px; padding:0 12px; font-size:12px;"));
      rl->addWidget(chip);
    }
    rl->addStretch(1);
    // The old row may hold the chip being clicked: it goes after the event.
    if (QWidget* old = chips_->takeWidget())
      old->deleteLater();
    chips_->setWidget(row);
    row->setAutoFillBackground(false);
    chipRow_ = row;
  }

  // Page 0, the feed of all channels, is built once and kept; a channel's feed
  // lives only while its tab is chosen.
  void renderPage(const MomentBelmoCircleState& s) {
    if (!all_) {
      all_ = RouteConfig::buildPage(QStringLiteral("page/momentListPage"),
                                    {{QStringLiteral("pageName"), QStringLiteral("home_circle")}});
      if (all_) {
        all_->setParent(pages_);
        pages_->layout()->addWidget(all_);
      }
    }
    const int i = s.selectedChannelIndex;
    if (i != shownIndex_ || s.channelsVersion != shownVersion_) {
      // The page left may be the one whose work is running now: it goes after it.
      if (channelPage_) {
        channelPage_->hide();
        channelPage_->deleteLater();
      }
      channelPage_ = nullptr;
      if (i > 0 && i - 1 < int(s.channels->size())) {
        QVariantMap args{{QStringLiteral("channel"), QVariant::fromValue((*s.channels)[i - 1])},
                         {QStringLiteral("pageName"), QStringLiteral("home_circle")}};
        channelPage_ = RouteConfig::buildPage(QStringLiteral("page/momentListPage"), args);
        if (channelPage_) {
          channelPage_->setParent(pages_);
          pages_->layout()->addWidget(channelPage_);
        }
      }
      shownIndex_ = i;
      shownVersion_ = s.channelsVersion;
    }
    if (all_)
      all_->setVisible(i == 0 || !channelPage_);
    if (channelPage_)
      channelPage_->setVisible(true);
  }

  QWidget* noticeBar_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* hot_ = nullptr;
  QLabel* topics_ = nullptr;
  QScrollArea* chips_ = nullptr;
  QWidget* chipRow_ = nullptr;
  const void* chipsOf_ = nullptr;
  int chipsSelected_ = -1;
  QWidget* divider_ = nullptr;
  QWidget* pages_ = nullptr;
  QPointer<QWidget> all_;
  QPointer<QWidget> channelPage_;
  int shownIndex_ = 0;
  std::uint64_t shownVersion_ = 0;
  MbComposeButton* compose_ = nullptr;
};

}  // namespace

using MBA = MomentBelmoCircleActionCreator;

Action MBA::updateNoticeUnreadCount(std::int64_t n) {
  return makeAction(MomentBelmoCircleAction::updateNoticeUnreadCount, n);
}
Action MBA::updateSelectedChannelIndex(int i) {
  return makeAction(MomentBelmoCircleAction::updateSelectedChannelIndex, i);
}
Action MBA::updateChannels(std::vector<MomentChannelEntity> channels) {
  return makeAction(MomentBelmoCircleAction::updateChannels,
                    std::make_shared<std::vector<MomentChannelEntity>>(std::move(channels)));
}
Action MBA::changeChannel(int i) {
  return makeAction(MomentBelmoCircleAction::changeChannel, i);
}

std::shared_ptr<platform::pages::Page<MomentBelmoCircleState>> MomentBelmoCirclePage::create() {
  using S = MomentBelmoCircleState;
  auto page = std::make_shared<platform::pages::Page<S>>();
  page->initState = [](const QVariantMap&) { return S{}; };
  page->reducers.on(MomentBelmoCircleAction::action, [](const S& s, const Action&) { return s; })
      .on(MomentBelmoCircleAction::updateNoticeUnreadCount,
          [](const S& s, const Action& a) {
            S n = s;
            n.noticeUnreadCount = a.as<std::int64_t>();
            return n;
          })
      .on(MomentBelmoCircleAction::updateSelectedChannelIndex,
          [](const S& s, const Action& a) {
            S n = s;
            n.selectedChannelIndex = a.as<int>();
            return n;
          })
      .on(MomentBelmoCircleAction::updateChannels, [](const S& s, const Action& a) {
        S n = s;
        n.channels = a.as<std::shared_ptr<std::vector<MomentChannelEntity>>>();
        n.selectedChannelIndex = 0;
        ++n.channelsVersion;
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, mbInit)
      .on(platform::pages::Lifecycle::dispose, mbDispose)
      .on(MomentBelmoCircleAction::changeChannel, mbChangeChannel)
      .on(MomentBelmoCircleAction::refreshCircleList, [](const Action&, const MBCtx&) {
        EventBus::instance().commit(QStringLiteral("MOMENT_CIRCLE_CLICK"),
                                    QVariantMap{{QStringLiteral("refresh"), true}});
      });
  page->view = platform::pages::viewOf<S, MomentBelmoCircleView>();
  return page;
}

void registerMomentPages() {
  RouteConfig::attach(QStringLiteral("page/momentBelmoCirclePage"),
                      MomentBelmoCirclePage::create());
  registerMomentHomeListPage();
  registerMomentTagDetailPage();
  registerMomentTopicPoolPage();
  registerMomentHotTopPage();
}
