#include "page_pc/star_mark_user_page/star_mark_user_page.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page/set_star_man_page/set_star_man_page.h"
#include "page/star_man_page/star_man_page.h"
#include "page_pc/star_mark_user_page/star_mark_user_list_model.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "views/custom_popup_menu.h"
#include "window/user_card_window.h"

#include "platform/async/spawn.h"
#include "platform/pinyin/pinyin.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using SmuState = StarMarkUserPageState;
using SmuCtx = platform::pages::Context<StarMarkUserPageState>;

Action StarMarkUserPageActionCreator::setUserInfoList(std::vector<CardInfo> cards) {
  return makeAction(StarMarkUserPageAction::setUserInfoList, std::move(cards));
}
Action StarMarkUserPageActionCreator::setCurrentUserInfo(CardInfo card) {
  return makeAction(StarMarkUserPageAction::setCurrentUserInfo, std::move(card));
}
Action StarMarkUserPageActionCreator::setStartMark(StarMarkChange change) {
  return makeAction(StarMarkUserPageAction::setStartMark, std::move(change));
}

QString StarMarkUserPagePage::sortKey(const CardInfo& card) {
  const std::string name = card.name.value_or(std::string());
  if (name.empty())
    return QString();
  const QString spelled = QString::fromStdString(pinyin::toPinyin(name, ","));
  const QString first = spelled.section(QLatin1Char(','), 0, 0);
  return first.isEmpty() ? QString() : first.left(1);
}

void StarMarkUserPagePage::userListSort(std::vector<CardInfo>& cards) {
  std::vector<std::pair<QString, CardInfo>> keyed;
  keyed.reserve(cards.size());
  for (auto& c : cards)
    keyed.emplace_back(sortKey(c), std::move(c));
  // QString's operator< compares UTF-16 code units; the empty key is the smallest.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    cards[i] = std::move(keyed[i].second);
}

QString StarMarkUserPagePage::departmentText(const CardInfo& card) {
  QString path = QString::fromStdString(card.descinfo.value_or(std::string()));
  // The first "/segment/" goes: the company's name is not worth a line.
  for (qsizetype i = path.indexOf(QLatin1Char('/')); i >= 0;) {
    const qsizetype j = path.indexOf(QLatin1Char('/'), i + 1);
    if (j < 0)
      break;
    if (j > i + 1) {
      path.remove(i, j - i + 1);
      break;
    }
    i = j;
  }
  return path;
}

QString StarMarkUserPagePage::nameText(const CardInfo& card) {
  if (card.name)
    return QString::fromStdString(*card.name);
  if (card.userId)
    return QString::fromStdString(*card.userId);
  return QString();
}

QRectF StarMarkUserPagePage::windowFrameForCard(std::optional<QRectF> area) {
  if (!area)
    return QRectF(0, 0, 0, 0);
  const double left = area->left() + (area->width() - 400) * 0.75;
  const double top = area->top() + (area->height() - 600) / 2;
  return QRectF(left, top, 400, 600);
}

QCoro::Task<void> StarMarkUserPagePage::openCreateUserCard(CardInfo card) {
  co_await user_card_window::open(QString::fromStdString(card.xmppId.value_or(std::string())),
                                  &StarMarkUserPagePage::windowFrameForCard);
}

void StarMarkUserPagePage::onMenuItem(const Ctx& ctx,
                                      const CardInfo& card,
                                      StarListMenuItems item) {
  switch (item) {
    case StarListMenuItems::MENU_DETAIL_STAR:
      platform::async::spawn(openCreateUserCard(card));
      break;
    case StarListMenuItems::MENU_DELETE_STAR:
      ctx.dispatch(StarMarkUserPageActionCreator::setStartMark({card, false}));
      ctx.dispatch(StarMarkUserPageActionCreator::setCurrentUserInfo(CardInfo()));
      break;
  }
}

namespace {

QCoro::Task<void> smuSearch(SmuCtx ctx) {
  std::vector<CardInfo> cards = co_await IMDbManager::instance().selectStarContractAsCard();
  if (cards.empty())
    ctx.dispatch(StarMarkUserPageActionCreator::setCurrentUserInfo(CardInfo()));
  StarMarkUserPagePage::userListSort(cards);
  ctx.dispatch(StarMarkUserPageActionCreator::setUserInfoList(std::move(cards)));
}

QCoro::Task<void> smuSetStartMark(Action a, SmuCtx ctx) {
  const auto change = a.as<StarMarkChange>();
  const bool on = change.isOn.value_or(false);
  const auto& info = ZorviBaseInfo::_instance();
  ClientConfigData d;
  d.username = info.userName.toStdString();
  d.host = info.domain.toStdString();
  d.key = "kStarContact";
  d.subkey = change.conversation.xmppId.value_or(std::string());
  d.value = on ? "1" : "0";
  d.operatePlat = "Mac";
  d.type = on ? 1 : 2;
  d.resource = info.jidModel.resource.value_or(QString()).toStdString();
  auto answer = co_await ImHttpManager::setClientConfig(std::move(d));
  if (!answer) {
    ToastUtils::show(QStringLiteral("操作失败,请重试"));
    co_return;
  }
  EventBus::instance().commit(QStringLiteral("update_session"), QString());
  platform::async::spawn(smuSearch(ctx));
}

std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>>& smuHandles() {
  static std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>> m;
  return m;
}

void smuStart(const Action&, const SmuCtx& ctx) {
  auto& handles = smuHandles()[ctx.widget()];
  const auto handler = [ctx](const QString& e, const std::any&, const std::any&) {
    if (!ctx.isAlive())
      return;
    if (e == QLatin1String("update_star_mark_user") || e == QLatin1String("pc_refresh_main_page"))
      platform::async::spawn(smuSearch(ctx));
  };
  for (const char* n : {"update_star_mark_user", "pc_refresh_main_page"}) {
    const QString name = QString::fromLatin1(n);
    handles.emplace_back(name, EventBus::instance().addEvent(name, handler));
  }
  platform::async::spawn(smuSearch(ctx));
}

void smuEnd(const Action&, const SmuCtx& ctx) {
  auto it = smuHandles().find(ctx.widget());
  if (it == smuHandles().end())
    return;
  for (const auto& [name, h] : it->second)
    EventBus::instance().removeEvent(name, h);
  smuHandles().erase(it);
}

// The list view: double taps and secondary taps reach the page by row.
class SmuListView : public QListView {
 public:
  using QListView::QListView;
  std::function<void(int row, QPoint global)> onSecondaryTap;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      const QModelIndex i = indexAt(e->position().toPoint());
      if (i.isValid() && onSecondaryTap)
        onSecondaryTap(i.row(), e->globalPosition().toPoint());
      return;
    }
    QListView::mousePressEvent(e);
  }
};

class SmuView : public platform::pages::View<SmuState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("starMarkUserPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QLabel(S::current().star_man(), this);
    header->setObjectName(QStringLiteral("starMarkHeader"));
    header->setFixedHeight(56);
    header->setContentsMargins(20, 0, 20, 0);
    header->setStyleSheet(QStringLiteral("font-size:16px;border-bottom:1px solid #E5E5E5"));
    col->addWidget(header);
    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    empty_ = new QLabel(QStringLiteral("暂无星标联系人"), body);
    empty_->setObjectName(QStringLiteral("starMarkEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(empty_);
    list_ = new SmuListView(body);
    list_->setObjectName(QStringLiteral("starMarkList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    model_ = new StarMarkUserListModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new StarMarkUserDelegate(list_));
    stack_->addWidget(list_);
    col->addWidget(body, 1);
    QObject::connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) {
      dispatch(StarMarkUserPageActionCreator::setCurrentUserInfo(model_->cardAt(i.row())));
    });
    QObject::connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
      const CardInfo& card = model_->cardAt(i.row());
      const QString jid = QString::fromStdString(card.xmppId.value_or(std::string()));
      auto c = std::make_shared<Conversation>(jid, QString(), 0, QString(), QString(), jid, 0, 0);
      EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"),
                                  std::shared_ptr<Conversation>(c));
    });
    list_->onSecondaryTap = [this](int row, QPoint global) {
      const CardInfo card = model_->cardAt(row);
      dispatch(StarMarkUserPageActionCreator::setCurrentUserInfo(card));
      platform::async::spawn(showMenu(card, global));
    };
  }

  void render(const SmuState& s) override {
    model_->setCards(s.userInfoList);
    model_->setCurrent(QString::fromStdString(s.currentUserInfo.xmppId.value_or(std::string())));
    stack_->setCurrentWidget(s.userInfoList.empty() ? static_cast<QWidget*>(empty_) : list_);
  }

 private:
  QCoro::Task<void> showMenu(CardInfo card, QPoint global) {
    QPointer<SmuView> self(this);
    const SmuCtx ctx = context();
    std::vector<PopupCustomMenuEntry*> items;
    const std::pair<StarListMenuItems, QString> entries[] = {
        {StarListMenuItems::MENU_DETAIL_STAR, S::current().my_profile()},
        {StarListMenuItems::MENU_DELETE_STAR, QStringLiteral("取消星标")}};
    for (const auto& [item, text] : entries) {
      auto* label = new QLabel(text);
      label->setContentsMargins(16, 0, 16, 0);
      items.push_back(new PopupCustomMenuItem(int(item), label));
    }
    QWidget* win = window();
    const QPoint at = win ? win->mapFromGlobal(global) : global;
    const RelativeRect rect{double(at.x()), double(at.y()), double(win ? win->width() - at.x() : 0),
                            double(win ? win->height() - at.y() : 0)};
    const QVariant chosen = co_await showCustomMenu(this, std::move(items), rect, MenuShape{6});
    if (!self || !chosen.isValid() || chosen.isNull())
      co_return;
    StarMarkUserPagePage::onMenuItem(ctx, card, StarListMenuItems(chosen.toInt()));
  }

  QStackedLayout* stack_ = nullptr;
  QLabel* empty_ = nullptr;
  SmuListView* list_ = nullptr;
  StarMarkUserListModel* model_ = nullptr;
};

}  // namespace

std::shared_ptr<platform::pages::Page<SmuState>> StarMarkUserPagePage::create() {
  auto page = std::make_shared<platform::pages::Page<SmuState>>();
  page->initState = [](const QVariantMap&) { return SmuState{}; };
  page->reducers
      .on(StarMarkUserPageAction::setUserInfoList,
          [](const SmuState& s, const Action& a) {
            SmuState n = s;
            n.userInfoList = a.as<std::vector<CardInfo>>();
            return n;
          })
      .on(StarMarkUserPageAction::setCurrentUserInfo, [](const SmuState& s, const Action& a) {
        SmuState n = s;
        n.currentUserInfo = a.as<CardInfo>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, smuStart)
      .on(platform::pages::Lifecycle::dispose, smuEnd)
      .on(StarMarkUserPageAction::setStartMark, smuSetStartMark);
  page->view = platform::pages::viewOf<SmuState, SmuView>();
  return page;
}

void registerContactPages() {
  RouteConfig::attach(QStringLiteral("pcPage/starMarkUserPage"), StarMarkUserPagePage::create());
  RouteConfig::attach(QStringLiteral("page/StarManPage"), StarManPage::create());
  RouteConfig::attach(QStringLiteral("page/SetStarManPage"), SetStarManPage::create());
}
