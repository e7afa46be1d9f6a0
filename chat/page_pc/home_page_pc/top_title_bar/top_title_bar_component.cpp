#include "page_pc/home_page_pc/top_title_bar/top_title_bar_component.h"

#include "main/my_app.h"
#include "manager/group_manager.h"
#include "window/user_card_window.h"

#include "manager/im_usercard_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "res/theme_manager.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "views/commom_widget.h"
#include "widgets/load_image.h"
#include "window/desktop_window.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/async/spawn.h"
#include "platform/plaintext/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

using platform::pages::Action;
using platform::pages::makeAction;
using TtbState = TopTitleBarComponentState;
using TtbCtx = platform::pages::Context<TopTitleBarComponentState>;

namespace {

// Characters of a title or signature laid out before eliding: more than the bar can show.
constexpr int kTtbLaidOut = 1000;
constexpr const char* kTtbOpenUserPath = "stuffStructure/openUserPath";  // std::string

bool ttbIsGroup(const Conversation* c) {
  return c && c->chatType.value_or(0) == 1;
}

QString ttbText(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(""));
}

QString ttbIconUrl(const ImGroupMucPlugin& p) {
  return p.pluginData ? ttbText(p.pluginData->iconurl) : QString();
}

bool ttbSelected(const TtbState& s, const ImGroupMucPlugin& p) {
  return !TopTitleBarStore::instance().pluginPanelClosed && s.currentMucPlugin &&
         ttbIconUrl(p) == ttbIconUrl(*s.currentMucPlugin);
}

std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>>& ttbHandles() {
  static std::map<const void*, std::vector<std::pair<QString, EventBus::Handle>>> m;
  return m;
}

QCoro::Task<void> ttbShowWebView(QString conversationId, ImGroupMucPlugin plugin) {
  Conversation c;
  c.id = conversationId;
  const QString key = TopTitleBarStore::key(&c, plugin);
  auto& store = TopTitleBarStore::instance().webSwitchStore;
  auto it = store.find(key);
  if (it == store.end() || it->second == -1) {
    const QString url = plugin.pluginData ? ttbText(plugin.pluginData->eventurl) : QString();
    WebviewPlacement at;
    at.width = 370;
    at.top = 50;
    at.right = 0;
    at.bottom = -50;
    const int id = co_await PCWebViewControl::openUrlInWebview(url, at);
    TopTitleBarStore::instance().webSwitchStore[key] = id;
  } else {
    const int id = it->second;
    co_await PCWebViewControl::showViewWithIdentifier(id);
  }
}

QCoro::Task<void> ttbUpdateCardInfo(Action a, TtbCtx ctx) {
  const auto c = a.as<std::shared_ptr<Conversation>>();
  if (!c)
    co_return;
  const auto desk = ctx.state().currentDesktopConversation;
  const QString noted = desk ? desk->id : QString();
  std::optional<CardInfo> card;
  try {
    if (ttbIsGroup(c.get()))
      card = co_await ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(c->id);
    else
      card = co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(c->id);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("title bar card not read: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (!ctx.isAlive())
    co_return;
  // The card of a conversation that was left meanwhile is dropped.
  const auto now = ctx.state().currentDesktopConversation;
  if ((now ? now->id : QString()) != noted)
    co_return;
  ctx.dispatch(TopTitleBarComponentActionCreator::setCardInfo(card));
}

QCoro::Task<void> ttbUpdateExtraButtons(Action a, TtbCtx ctx) {
  const auto list = a.as<std::vector<ImGroupMucPlugin>>();
  ctx.dispatch(TopTitleBarComponentActionCreator::setExtraButtons(list));
  if (list.empty())
    co_return;
  const TtbState s = ctx.state();
  std::optional<ImGroupMucPlugin> chosen;
  for (const ImGroupMucPlugin& p : list)
    if (p.pluginData && p.pluginData->webshow.value_or(false))
      chosen = p;
  auto& store = TopTitleBarStore::instance();
  if (chosen) {
    auto it = store.webSwitchStore.find(TopTitleBarStore::key(s.curConversation.get(), chosen));
    if (it != store.webSwitchStore.end() && it->second == -1)
      chosen.reset();
  }
  if (!chosen || store.pluginPanelClosed) {
    co_await WebviewMac::hideAllWebView();
  } else {
    const QString id = s.curConversation ? s.curConversation->id : QString();
    co_await ttbShowWebView(id, *chosen);
  }
  if (ctx.isAlive())
    ctx.dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(chosen));
}

void ttbUpdateConversation(const Action& a, const TtbCtx& ctx) {
  const auto c = a.as<std::shared_ptr<Conversation>>();
  ctx.dispatch(TopTitleBarComponentActionCreator::setConversation(c));
  if (c && c->title.isEmpty())
    ctx.dispatch(TopTitleBarComponentActionCreator::updateCardInfo(c));
}

QCoro::Task<void> ttbReadGroupCard(QString id, TtbCtx ctx) {
  std::optional<CardInfo> card;
  try {
    card = co_await ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(id);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("group card not read: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (card && ctx.isAlive())
    ctx.dispatch(TopTitleBarComponentActionCreator::setCardInfo(card));
}

void ttbOnEvent(const TtbCtx& ctx, const QString& name, const std::any& payload) {
  if (!ctx.isAlive())
    return;
  const TtbState s = ctx.state();
  const QString current = s.curConversation ? s.curConversation->id : QString();
  if (name == QLatin1String("pc_webview_closed")) {
    // A panel's page closed itself (or every view went): its identifier is
    // forgotten so the next tap opens the page anew, and a panel that was
    // shown is put away as a tap on its icon would.
    const auto* closed = std::any_cast<std::optional<int>>(&payload);
    if (!closed)
      return;
    auto& store = TopTitleBarStore::instance();
    const QString shownKey =
        s.currentMucPlugin ? TopTitleBarStore::key(s.curConversation.get(), s.currentMucPlugin)
                           : QString();
    bool shownGone = false;
    for (auto& [key, tag] : store.webSwitchStore) {
      if (tag == -1 || (*closed && tag != **closed))
        continue;
      shownGone = shownGone || key == shownKey;
      tag = -1;
    }
    if (shownGone) {
      store.pluginPanelClosed = true;
      ctx.dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
    }
    return;
  }
  if (name == QLatin1String("group_or_user_card_update")) {
    std::shared_ptr<Conversation> c;
    if (const auto* p = std::any_cast<std::shared_ptr<Conversation>>(&payload))
      c = *p;
    else if (const auto* v = std::any_cast<Conversation>(&payload))
      c = std::make_shared<Conversation>(*v);
    if (c && s.curConversation && c->id == s.curConversation->id)
      ctx.dispatch(TopTitleBarComponentActionCreator::updateCardInfo(c));
    return;
  }
  std::optional<CardInfo> card;
  if (const auto* p = std::any_cast<CardInfo>(&payload))
    card = *p;
  else if (const auto* o = std::any_cast<std::optional<CardInfo>>(&payload))
    card = *o;
  if (card && ttbText(card->groupId) == current)
    platform::async::spawn(ttbReadGroupCard(current, ctx));
}

void ttbStart(const Action&, const TtbCtx& ctx) {
  auto& handles = ttbHandles()[ctx.widget()];
  for (const char* n : {"group_or_user_card_update", "update_group_info", "pc_webview_closed"}) {
    const QString name = QString::fromLatin1(n);
    handles.emplace_back(name, EventBus::instance().addEvent(
                                   name,
                                   [ctx](const QString& e, const std::any& payload,
                                         const std::any&) { ttbOnEvent(ctx, e, payload); },
                                   ctx.widget()));
  }
}

void ttbEnd(const Action&, const TtbCtx& ctx) {
  auto it = ttbHandles().find(ctx.widget());
  if (it == ttbHandles().end())
    return;
  for (const auto& [name, h] : it->second)
    EventBus::instance().removeEvent(name, h);
  ttbHandles().erase(it);
}

// The taps of the right-hand items.
void ttbTapStructure(const TtbCtx& ctx) {
  const TtbState s = ctx.state();
  ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(5));
  commonStatusBarTapAction([ctx](const Action& a) { ctx.dispatch(a); });
  ctx.dispatch(makeAction(kTtbOpenUserPath, s.cardInfo ? s.cardInfo->userId.value_or("") : ""));
}

QCoro::Task<void> ttbTapInvite(TtbState s) {
  const QVariantMap data = TopTitleBarComponent::invitationDataOf(s);
  std::function<QCoro::Task<void>()> open = [data]() -> QCoro::Task<void> {
    MultipleWindowUtils::addWindowHandle(QStringLiteral("GroupInvitationWindow"));
    MultipleWindowUtils::createWindow(GroupInvitationWindowState::toInitData(data));
    co_return;
  };
  co_await Veil::show<void>(std::move(open));
}

bool ttbHiddenOrCovered(const TtbState& s) {
  if (GroupManager::instance().hideGroupBarInfo)
    return true;
  for (const ImGroupMucPlugin& p : s.extraButtons)
    if (ttbSelected(s, p))
      return true;
  return false;
}

void ttbTapMembers(const TtbCtx& ctx) {
  const TtbState s = ctx.state();
  if (!s.curConversation)
    return;
  auto& store = TopTitleBarStore::instance();
  GroupManager::instance().hideGroupBarInfo = !ttbHiddenOrCovered(s);
  ctx.dispatch(HomePagePcActionCreator::refreshConversation(s.curConversation));
  store.webSwitchStore[TopTitleBarStore::key(s.curConversation.get(), s.currentMucPlugin)] = -1;
  ctx.dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
  platform::async::spawn(WebviewMac::hideAllWebView());
}

QCoro::Task<void> ttbTapPlugin(TtbCtx ctx, ImGroupMucPlugin plugin) {
  const TtbState s = ctx.state();
  const bool selected = ttbSelected(s, plugin);
  auto& store = TopTitleBarStore::instance();
  store.pluginPanelClosed = selected;
  if (!selected) {
    GroupManager::instance().hideGroupBarInfo = true;
    // Named first: a temporary inside the awaited expression can be destroyed twice.
    const QString id = s.curConversation ? s.curConversation->id : QString();
    QCoro::Task<void> shown = ttbShowWebView(id, plugin);
    co_await std::move(shown);
    if (ctx.isAlive())
      ctx.dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(plugin));
  } else {
    store.webSwitchStore[TopTitleBarStore::key(s.curConversation.get(), plugin)] = -1;
    co_await WebviewMac::hideAllWebView();
    if (ctx.isAlive())
      ctx.dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
  }
}

// A 30 x 30 item: a drawn icon for the bar's own buttons, the server's image
// for a plug-in.
class TtbIcon : public QWidget {
 public:
  TtbIcon(const QString& icon, bool remote, QWidget* parent) : QWidget(parent), icon_(icon) {
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setProperty("icon", icon);
    remote_ = remote;
    if (remote && !icon.isEmpty()) {
      // The plug-in's picture from the server, over the tile that stands for
      // it while it loads or when it cannot be had.
      LoadImage::Options o;
      o.url = icon;
      o.width = o.height = 30;
      o.fit = BoxFit::contain;
      auto* picture = new LoadImage(o, this);
      picture->setObjectName(QStringLiteral("pluginIcon"));
      picture->setGeometry(rect());
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x66, 0x66, 0x66), 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (remote_) {
      p.drawRoundedRect(QRectF(4, 4, 22, 22), 5, 5);
    } else if (icon_ == QLatin1String("pc_structure_normal")) {
      p.drawRect(QRectF(12, 6, 6, 5));
      p.drawRect(QRectF(5, 19, 6, 5));
      p.drawRect(QRectF(19, 19, 6, 5));
      p.drawLine(QPointF(15, 11), QPointF(15, 15));
      p.drawLine(QPointF(8, 15), QPointF(22, 15));
      p.drawLine(QPointF(8, 15), QPointF(8, 19));
      p.drawLine(QPointF(22, 15), QPointF(22, 19));
    } else if (icon_ == QLatin1String("pc_add_group_normal")) {
      p.drawEllipse(QRectF(7, 6, 9, 9));
      p.drawArc(QRectF(3, 16, 17, 14), 0, 180 * 16);
      p.drawLine(QPointF(22, 10), QPointF(22, 20));
      p.drawLine(QPointF(17, 15), QPointF(27, 15));
    } else if (icon_.startsWith(QLatin1String("pc_group_member"))) {
      p.drawEllipse(QRectF(10, 5, 10, 10));
      p.drawArc(QRectF(5, 16, 20, 16), 0, 180 * 16);
      if (icon_.endsWith(QLatin1String("invisible")))
        p.drawLine(QPointF(5, 25), QPointF(25, 5));
    }
  }

 private:
  QString icon_;
  bool remote_ = false;
};

class TtbView : public platform::pages::View<TtbState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("topTitleBar"));
    setFixedHeight(50);
    // A drag on it moves the window; a double tap maximises or restores it.
    desktop_window::dragsWindow(this);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    title_ = new QPushButton(this);
    title_->setObjectName(QStringLiteral("topTitleBarTitle"));
    title_->setFlat(true);
    title_->setFixedHeight(25);
    title_->setMaximumWidth(520);
    title_->setCursor(Qt::PointingHandCursor);
    QFont tf = title_->font();
    tf.setPointSize(16);
    title_->setFont(tf);
    connect(title_, &QPushButton::clicked, this, [this] {
      const TtbState s = context().state();
      TopTitleBarComponent::openProfileCard(
          TopTitleBarComponent::profileIdOf(s),
          s.curConversation ? s.curConversation->chatType.value_or(0) : 0);
    });
    row_->addWidget(title_);
    mood_ = new QLabel;
    mood_->setObjectName(QStringLiteral("topTitleBarMood"));
    QFont mf = mood_->font();
    mf.setPointSize(14);
    mood_->setFont(mf);
    moodTip_ = new CommonTooltip(this, QString(), mood_, this);
    row_->addWidget(moodTip_, 1);
    row_->addStretch(1);
    items_ = new QWidget(this);
    items_->setObjectName(QStringLiteral("topTitleBarItems"));
    new QHBoxLayout(items_);
    items_->layout()->setContentsMargins(0, 0, 0, 0);
    items_->layout()->setSpacing(0);
    row_->addWidget(items_);
  }

  void render(const TtbState& s) override {
    // The title in the theme's title colour, the mood in grey, readable on
    // the light and the dark background alike.
    const QColor titleColour = ZVColors::getConvListTitleColor(this);
    if (titleColour != titleColour_) {
      titleColour_ = titleColour;
      title_->setStyleSheet(
          QStringLiteral("QPushButton{border:none;text-align:left;padding:0 10px;color:%1}")
              .arg(titleColour.name()));
      mood_->setStyleSheet(QStringLiteral("color:#8C8C8C"));
    }
    const QString title = TopTitleBarComponent::titleOf(s);
    title_->setProperty("fullText", title);
    // Eliding lays out the whole text: a name or signature of megabytes is cut before that.
    title_->setText(platform::plaintext::buttonText(title_->fontMetrics().elidedText(
        platform::plaintext::cut(title, kTtbLaidOut), Qt::ElideRight, 500)));
    // The task bar tells the client's windows apart by what they show; while
    // another tab covers the bar, that tab names the window.
    if (!isWindow() && isVisibleTo(window()))
      window()->setWindowTitle(MyApp::mainWindowTitle(title));
    const QString mood = s.cardInfo ? ttbText(s.cardInfo->mood) : QString();
    mood_->setProperty("fullText", mood);
    const int free = std::max(0, (width() - title_->width() - items_->width()) / 2);
    mood_->setText(mood_->fontMetrics().elidedText(platform::plaintext::cut(mood, kTtbLaidOut),
                                                   Qt::ElideRight, free));
    rebuildItems(s);
  }

 private:
  void addItem(const QString& name,
               const QString& icon,
               bool remote,
               const QString& tip,
               std::function<void()> tap) {
    auto* icon_w = new TtbIcon(icon, remote, nullptr);
    icon_w->setObjectName(name);
    icon_w->onTap = std::move(tap);
    auto* wrap = new CommonTooltip(this, tip, icon_w, items_);
    wrap->setObjectName(name + QStringLiteral("Tip"));
    wrap->setContentsMargins(0, 0, 10, 0);
    items_->layout()->addWidget(wrap);
  }

  void rebuildItems(const TtbState& s) {
    const Conversation* c = s.curConversation.get();
    const bool group = ttbIsGroup(c);
    // The plug-in buttons decide the member-list toggle's look, so they are
    // worked out first.
    std::vector<bool> selected;
    for (const ImGroupMucPlugin& p : s.extraButtons)
      selected.push_back(ttbSelected(s, p));
    const bool structure =
        !group && StorageUtil::_ins().getBool(QStringLiteral("str_invisible")).value_or(false);
    QStringList sig{QString::number(structure), QString::number(group)};
    const bool covered = ttbHiddenOrCovered(s);
    sig << QString::number(covered);
    for (size_t i = 0; i < s.extraButtons.size(); ++i) {
      const auto& d = s.extraButtons[i].pluginData;
      sig << ttbIconUrl(s.extraButtons[i]) << (d ? ttbText(d->iconhoverurl) : QString())
          << QString::number(selected[i]);
    }
    if (sig == signature_)
      return;
    signature_ = sig;
    // Later: a tap on an item can be what rebuilds the row.
    while (QLayoutItem* it = items_->layout()->takeAt(0)) {
      if (QWidget* w = it->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      delete it;
    }
    if (structure)
      addItem(QStringLiteral("titleBarStructure"), QStringLiteral("pc_structure_normal"), false,
              QStringLiteral("组织架构"), [this] { ttbTapStructure(context()); });
    addItem(QStringLiteral("titleBarInvite"), QStringLiteral("pc_add_group_normal"), false,
            group ? QStringLiteral("邀请入群") : QStringLiteral("创建群组"),
            [this] { platform::async::spawn(ttbTapInvite(context().state())); });
    if (group)
      addItem(QStringLiteral("titleBarMembers"),
              covered ? QStringLiteral("pc_group_member_invisible")
                      : QStringLiteral("pc_group_member_visible"),
              false, QStringLiteral("群组界面"), [this] { ttbTapMembers(context()); });
    for (size_t i = 0; i < s.extraButtons.size(); ++i) {
      const ImGroupMucPlugin p = s.extraButtons[i];
      const auto& d = p.pluginData;
      const QString icon = d ? ttbText(selected[i] ? d->iconhoverurl : d->iconurl) : QString();
      addItem(QStringLiteral("titleBarPlugin%1").arg(i), icon, true,
              d ? ttbText(d->icontip) : QString(),
              [this, p] { platform::async::spawn(ttbTapPlugin(context(), p)); });
    }
  }

  QHBoxLayout* row_ = nullptr;
  QPushButton* title_ = nullptr;
  QLabel* mood_ = nullptr;
  QColor titleColour_;
  CommonTooltip* moodTip_ = nullptr;
  QWidget* items_ = nullptr;
  QStringList signature_;
};

template <class T>
platform::pages::ReducerTable<TtbState>::Reducer ttbSet(T TtbState::*field) {
  return [field](const TtbState& s, const Action& a) {
    TtbState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

}  // namespace

TopTitleBarStore& TopTitleBarStore::instance() {
  static TopTitleBarStore store;
  return store;
}

QString TopTitleBarStore::key(const Conversation* conversation,
                              const std::optional<ImGroupMucPlugin>& p) {
  const QString id = conversation ? conversation->id : QString();
  const QString url = p && p->pluginData ? ttbText(p->pluginData->eventurl) : QString();
  return id + QLatin1Char('_') + url;
}

void TopTitleBarStore::reset() {
  webSwitchStore.clear();
  GroupManager::instance().hideGroupBarInfo = false;
  pluginPanelClosed = false;
}

QString TopTitleBarComponent::titleOf(const TtbState& s) {
  if (s.curConversation && !s.curConversation->title.isEmpty())
    return s.curConversation->title;
  if (s.cardInfo && !ttbText(s.cardInfo->name).isEmpty())
    return ttbText(s.cardInfo->name);
  return s.curConversation ? s.curConversation->id : QString();
}

QString TopTitleBarComponent::profileIdOf(const TtbState& s) {
  if (ttbIsGroup(s.curConversation.get())) {
    // A card without its id (from the name cache) still names the open group.
    const QString id = s.cardInfo ? ttbText(s.cardInfo->groupId) : QString();
    return id.isEmpty() ? s.curConversation->id : id;
  }
  // The conversation names its partner by the full JID, as a message's avatar
  // does; a card from the name cache often carries no user id at all.
  if (s.curConversation) {
    if (!s.curConversation->realJid.isEmpty())
      return s.curConversation->realJid;
    if (!s.curConversation->id.isEmpty())
      return s.curConversation->id;
  }
  return JidParseUtil::usernameToJid(s.cardInfo ? ttbText(s.cardInfo->userId) : QString());
}

QVariantMap TopTitleBarComponent::invitationDataOf(const TtbState& s) {
  // A group's card from the name cache may lack its id: without one the picker
  // would create a new group instead of inviting into this one.
  const bool group = ttbIsGroup(s.curConversation.get());
  const QString id = profileIdOf(s);
  const QString cardJid = s.cardInfo ? ttbText(s.cardInfo->xmppId) : QString();
  return {{"groupId", group ? id : QString()},
          {"userId", cardJid.isEmpty() ? id : cardJid},
          {"selfId", ZorviBaseInfo::_instance().getFullJid()}};
}

void TopTitleBarComponent::openProfileCard(const QString& id, std::int64_t chatType) {
  platform::async::spawn(user_card_window::openProfileCard(id, chatType));
}

std::shared_ptr<platform::pages::Component<TtbState>> TopTitleBarComponent::create() {
  auto c = std::make_shared<platform::pages::Component<TtbState>>();
  c->reducers.on(TopTitleBarComponentAction::setConversation, ttbSet(&TtbState::curConversation))
      .on(TopTitleBarComponentAction::setCardInfo, ttbSet(&TtbState::cardInfo))
      .on(TopTitleBarComponentAction::setExtraButtons, ttbSet(&TtbState::extraButtons))
      .on(TopTitleBarComponentAction::setCurrentMucPlugin, ttbSet(&TtbState::currentMucPlugin));
  c->effects.on(platform::pages::Lifecycle::initState, ttbStart)
      .on(platform::pages::Lifecycle::dispose, ttbEnd)
      .on(TopTitleBarComponentAction::updateConversation, ttbUpdateConversation)
      .on(TopTitleBarComponentAction::updateCardInfo, ttbUpdateCardInfo)
      .on(TopTitleBarComponentAction::updateExtraButtons, ttbUpdateExtraButtons);
  c->view = platform::pages::viewOf<TtbState, TtbView>();
  return c;
}
