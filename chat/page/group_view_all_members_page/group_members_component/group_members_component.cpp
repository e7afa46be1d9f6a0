#include "page/group_view_all_members_page/group_members_component/group_members_component.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page/group_pages.h"
#include "routers_config/route_config.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/custom_popup_menu.h"
#include "widgets/common_checkbox.h"
#include "window/user_card_window.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

using platform::pages::Action;
using platform::pages::makeAction;
using GmcState = GroupMembersComponentState;
using GmcCtx = platform::pages::Context<GroupMembersComponentState>;
namespace GMA = GroupMembersComponentAction;

namespace {

QString gmcText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

QString gmcUserPart(const QString& memberId) {
  const int at = memberId.indexOf(QLatin1Char('@'));
  return at < 0 ? memberId : memberId.left(at);
}

std::int64_t gmcNowMs() {
  return platform::async::Clock::current().nowMs();
}

// The listeners of one mounted component: removed when it ends.
struct GmcListeners {
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  ~GmcListeners() {
    for (const auto& [name, h] : handles)
      EventBus::instance().removeEvent(name, h);
  }
};

std::map<const void*, std::shared_ptr<GmcListeners>>& gmcListeners() {
  static std::map<const void*, std::shared_ptr<GmcListeners>> all;
  return all;
}

bool gmcShown(const GmcCtx& ctx, const QString& groupId) {
  if (ctx.isAlive() && ctx.state().groupId == groupId)
    return true;
  Log::d(QStringLiteral("群成员: 群id不一致, 丢弃 ") + groupId);
  return false;
}

QCoro::Task<void> gmcLoadMembers(GmcCtx ctx, QString g, bool fetchCards) {
  if (!gmcShown(ctx, g))
    co_return;
  const std::string own = ZorviBaseInfo::_instance().getFullJid().toStdString();
  auto levelRead =
      IMDbManager::instance().queryGroupMemberPermissionsByGroupIdAndMemberId(g.toStdString(), own);
  const std::int64_t level = co_await std::move(levelRead);
  if (!gmcShown(ctx, g))
    co_return;
  std::int64_t t0 = gmcNowMs();
  auto membersRead = IMDbManager::instance().selectGroupMemberByGroupId(g.toStdString());
  std::vector<GroupMember> members = co_await std::move(membersRead);
  Log::d(QStringLiteral("切换会话 selectGroupMemberByGroupId:") + QString::number(gmcNowMs() - t0));
  if (!members.empty() && fetchCards) {
    QStringList missing;
    for (const GroupMember& m : members)
      if (gmcText(m.name).isEmpty() || gmcText(m.headsrc).isEmpty())
        missing << gmcText(m.memberId);
    if (!missing.isEmpty())
      platform::async::spawn([ctx, g, missing]() -> QCoro::Task<void> {
        auto fetch = ImUsercardManager::instance().getUserInfosFromNetByUserIds(missing);
        std::vector<CardInfo> cards = co_await std::move(fetch);
        if (!cards.empty())
          co_await gmcLoadMembers(ctx, g, false);
      });
  }
  t0 = gmcNowMs();
  auto cardRead = ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(g);
  std::optional<CardInfo> card = co_await std::move(cardRead);
  Log::d(QStringLiteral("切换会话 getGroupInfoByGroupIdFromLocal:") +
         QString::number(gmcNowMs() - t0));
  // Read last: role names that arrived while the members loaded are kept.
  t0 = gmcNowMs();
  std::optional<GroupRoles> roles = ImHttpManager::fetchGroupRoleFromMemory(g);
  Log::d(QStringLiteral("切换会话 fetchGroupRoleFromMemory:") + QString::number(gmcNowMs() - t0) +
         QStringLiteral(" roles ") + QString::number(roles ? int(roles->size()) : -1));
  if (!gmcShown(ctx, g))
    co_return;
  GroupMembersUpdate u;
  auto list = std::make_shared<const std::vector<GroupMember>>(std::move(members));
  u.members = list;
  u.showMembers = list;
  u.affiliation = level;
  u.groupRoles = std::make_shared<const GroupRoles>(roles.value_or(GroupRoles()));
  u.hasCard = true;
  u.cardInfo = card;
  ctx.dispatch(GroupMembersComponentActionCreator::setAffiliationAndMembers(std::move(u)));
}

// The card of the shown group only: a quick switch never shows the last
// group's notice.
QCoro::Task<void> gmcReadCard(GmcCtx ctx, QString g) {
  auto read = ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(g);
  std::optional<CardInfo> card = co_await std::move(read);
  if (card && gmcShown(ctx, g))
    ctx.dispatch(makeAction(GMA::pcSetCardInfo, *card));
}

QCoro::Task<void> gmcRefreshRoles(GmcCtx ctx, QString g, bool force) {
  auto fetch = ImHttpManager::fetchGroupRole(g, force);
  GroupRoles roles = co_await std::move(fetch);
  Log::d(QStringLiteral("群角色 ") + g + QStringLiteral(" ") + QString::number(roles.size()));
  QString full = g;
  if (!full.contains(QLatin1Char('@')))
    full += QLatin1Char('@') + ZorviBaseInfo::_instance().domain;
  if (!roles.empty() && ctx.isAlive() && ctx.state().groupId == full)
    ctx.dispatch(
        makeAction(GMA::setGroupRoleInfos, std::make_shared<const GroupRoles>(std::move(roles))));
}

void gmcUpdate(const Action& a, const GmcCtx& ctx) {
  const QString g = a.as<QString>();
  if (g.isEmpty()) {
    ctx.dispatch(makeAction(GMA::clearTexts));
    return;
  }
  ctx.dispatch(makeAction(GMA::setGroupId, g));
  platform::async::spawn(gmcLoadMembers(ctx, g, true));
  platform::async::spawn(gmcReadCard(ctx, g));
  platform::async::spawn(gmcRefreshRoles(ctx, g, false));
}

QString gmcEventText(const std::any& p) {
  if (const auto* s = std::any_cast<QString>(&p))
    return *s;
  if (const auto* s = std::any_cast<std::string>(&p))
    return QString::fromStdString(*s);
  return QString();
}

void gmcStart(const Action&, const GmcCtx& ctx) {
  auto listeners = std::make_shared<GmcListeners>();
  auto& bus = EventBus::instance();
  const auto on = [&](const char* name, std::function<void(const std::any&)> f) {
    listeners->handles.emplace_back(
        name, bus.addEvent(QString::fromLatin1(name),
                           [ctx, f](const QString&, const std::any& p, const std::any&) {
                             if (ctx.isAlive())
                               f(p);
                           }));
  };
  on("group_members_id_update", [ctx](const std::any& p) {
    const auto* m = std::any_cast<QVariantMap>(&p);
    if (!m)
      return;
    const QString g = m->value(QStringLiteral("groupId")).toString();
    if (g != ctx.state().groupId)
      return;
    std::vector<GroupMember> incoming;
    const QVariant list = m->value(QStringLiteral("groupMembers"));
    if (list.canConvert<std::vector<GroupMember>>())
      incoming = list.value<std::vector<GroupMember>>();
    if (GroupMembersComponent::isMembersChanged(incoming, *ctx.state().members))
      ctx.dispatch(GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(g));
  });
  on("group_or_user_card_update", [ctx](const std::any& p) {
    if (const auto* c = std::any_cast<std::shared_ptr<Conversation>>(&p))
      if (*c && (*c)->id == ctx.state().groupId)
        platform::async::spawn(gmcReadCard(ctx, ctx.state().groupId));
  });
  on("update_group_info", [ctx](const std::any& p) {
    const auto* c = std::any_cast<CardInfo>(&p);
    const QString g = c ? gmcText(c->groupId) : QString();
    if (g == ctx.state().groupId)
      platform::async::spawn(gmcReadCard(ctx, g));
  });
  for (const char* name : {"join_group", "remove_user", "invite_user"})
    on(name, [ctx](const std::any& p) {
      QString g = gmcEventText(p);
      const int slash = g.indexOf(QLatin1Char('/'));
      if (slash >= 0)
        g = g.left(slash);
      if (g == ctx.state().groupId && !g.isEmpty())
        platform::async::spawn(gmcLoadMembers(ctx, g, true));
    });
  on("PC_REFRESH_GROUP_ROLES", [ctx](const std::any& p) {
    platform::async::spawn(gmcRefreshRoles(ctx, gmcEventText(p), true));
  });
  if (QWidget* w = ctx.widget())
    gmcListeners()[w] = listeners;
  else
    gmcListeners()[listeners.get()] = listeners;
  if (QWidget* w = ctx.widget())
    QObject::connect(w, &QObject::destroyed, [w] { gmcListeners().erase(w); });
  ctx.dispatch(GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(ctx.state().groupId));
}

void gmcSend(const GmcCtx& ctx, const GroupMember& m, const char* what) {
  const QString g = ctx.state().groupId;
  const QString name = gmcText(m.name);
  const QString id = gmcText(m.memberId);
  if (name.isEmpty() || id.isEmpty()) {
    Log::d("踢人异常");
    return;
  }
  const std::string kind = what;
  platform::async::spawn([g, name, id, kind]() -> QCoro::Task<void> {
    if (kind == "admin")
      co_await ImMessageManager::sendMemberToAdminMessage(g, name, id);
    else if (kind == "member")
      co_await ImMessageManager::sendAdminToMemberMessage(g, name, id);
    else
      co_await ImMessageManager::sendKickMemberMessage(g, name, id);
  });
}

// Removal always asks first, with the count.
QCoro::Task<bool> gmcConfirmRemoval(QWidget* context, int count) {
  const S s = S::current();
  auto* ok = new QPushButton(s.common_ok());
  ok->setObjectName(QStringLiteral("groupMembersRemoveOk"));
  auto* cancel = new QPushButton(s.common_cancel());
  QWidget* dialog = CommonDialog::showCommonDialog(
      s.common_prompt(), QStringLiteral("确定移除%1个成员吗？").arg(count), {cancel, ok});
  dialog->setObjectName(QStringLiteral("groupMembersRemoveDialog"));
  QPointer<QWidget> guard(dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, [guard] { closeGroupRoute(guard, true); });
  QObject::connect(cancel, &QPushButton::clicked, dialog,
                   [guard] { closeGroupRoute(guard, QVariant()); });
  auto shown = showAppDialog(context, dialog, false);
  const QVariant chosen = co_await std::move(shown);
  co_return chosen.typeId() == QMetaType::Bool&& chosen.toBool();
}

QCoro::Task<void> gmcKickOne(GmcCtx ctx, GroupMember m) {
  auto ask = gmcConfirmRemoval(ctx.widget(), 1);
  if (co_await std::move(ask) && ctx.isAlive())
    gmcSend(ctx, m, "none");
}

QCoro::Task<void> gmcKickSelected(GmcCtx ctx) {
  const auto selected = ctx.state().selectedMembers;
  if (selected.empty())
    co_return;
  QWidget* w = ctx.widget();
  auto ask = gmcConfirmRemoval(w, int(selected.size()));
  if (!co_await std::move(ask) || !ctx.isAlive())
    co_return;
  for (const auto& [id, m] : selected)
    gmcSend(ctx, m, "none");
  if (auto* nav = w ? platform::navigator::Navigator::of(w) : nullptr)
    nav->pop();
}

void gmcChangeNotice(const Action& a, const GmcCtx& ctx) {
  const GmcState s = ctx.state();
  const CardInfo card = s.cardInfo.value_or(CardInfo{});
  const QString g = s.groupId;
  const QString notice = a.as<QString>();
  platform::async::spawn([g, card, notice]() -> QCoro::Task<void> {
    auto save = ImHttpManager::setSingleGroupCard(g, gmcText(card.headsrc), gmcText(card.name),
                                                  notice, gmcText(card.introduce));
    co_await std::move(save);
  });
}

// --- view ---

class GmcModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() || !members_ ? 0 : int(members_->size());
  }
  // Qt::DisplayRole: the name shown; Qt::UserRole: the role tag.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid())
      return {};
    if (role == Qt::UserRole)
      return roleOf(member(index.row()));
    if (role != Qt::DisplayRole)
      return {};
    const GroupMember& m = member(index.row());
    const QString name = gmcText(m.name);
    return name.isEmpty() ? gmcText(m.memberId) : name;
  }
  void set(const GmcState& s) {
    const bool same = members_ == s.showMembers && roles_ == s.groupRoles &&
                      kick_ == (s.status == QLatin1String("kickMember")) &&
                      selected_ == selectedIds(s);
    if (same)
      return;
    beginResetModel();
    members_ = s.showMembers;
    roles_ = s.groupRoles;
    kick_ = s.status == QLatin1String("kickMember");
    selected_ = selectedIds(s);
    endResetModel();
  }
  const GroupMember& member(int row) const { return (*members_)[std::size_t(row)]; }
  QString roleOf(const GroupMember& m) const {
    if (!roles_)
      return {};
    auto it = roles_->find(gmcUserPart(gmcText(m.memberId)));
    if (it == roles_->end() || !it->second.roleName)
      return {};
    return QString::fromStdString(*it->second.roleName);
  }
  bool kick() const { return kick_; }
  bool isSelected(const GroupMember& m) const { return selected_.contains(gmcText(m.memberId)); }

 private:
  static QStringList selectedIds(const GmcState& s) {
    QStringList out;
    for (const auto& [id, m] : s.selectedMembers)
      out << id;
    return out;
  }
  GroupMemberList members_;
  std::shared_ptr<const GroupRoles> roles_;
  bool kick_ = false;
  QStringList selected_;
};

class GmcDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(100, 40);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    const auto* model = static_cast<const GmcModel*>(index.model());
    const GroupMember& m = model->member(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect box = o.rect;
    if (o.state & QStyle::State_MouseOver)
      p->fillRect(box, QColor(0xF0, 0xF0, 0xF0));
    int x = box.left() + 12;
    if (model->kick()) {
      CommonCheckBox::paintBox(*p, QRectF(x, box.top() + 11, 18, 18), model->isSelected(m));
      x += 26;
    }
    const QString name = index.data().toString();
    const QRectF avatar(x, box.top() + 7.5, 25, 25);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0x5B, 0x8F, 0xF9));
    p->drawEllipse(avatar);
    QFont f = o.font;
    f.setPixelSize(12);
    p->setFont(f);
    p->setPen(Qt::white);
    p->drawText(avatar, Qt::AlignCenter, name.left(1));
    x += 33;
    f.setPixelSize(13);
    p->setFont(f);
    const QFontMetrics fm(f);
    const int badge = 20;
    const int room = std::min(150, box.right() - badge - 12 - x);
    const QString shown = fm.elidedText(name, Qt::ElideRight, std::max(0, room));
    p->setPen(QColor(0x33, 0x33, 0x33));
    p->drawText(QRect(x, box.top(), room, box.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    x += fm.horizontalAdvance(shown) + 6;
    const QString role = model->roleOf(m);
    if (!role.isEmpty()) {
      QFont t = f;
      t.setPixelSize(10);
      p->setFont(t);
      const int w = QFontMetrics(t).horizontalAdvance(role) + 8;
      const QRectF tag(x, box.top() + 12, w, 16);
      p->setPen(QColor(0x3A, 0x8D, 0xF7));
      p->setBrush(Qt::NoBrush);
      p->drawRoundedRect(tag, 3, 3);
      p->drawText(tag, Qt::AlignCenter, role);
    }
    const QString level = gmcText(m.affiliation);
    if (level == QLatin1String("0") || level == QLatin1String("1")) {
      // The owner's and an administrator's badge: a crown, gold or silver.
      const QRectF b(box.right() - badge - 12, box.top() + 10, badge, badge);
      p->setPen(Qt::NoPen);
      p->setBrush(level == QLatin1String("0") ? QColor(0xF5, 0xA6, 0x23)
                                              : QColor(0x9B, 0xA7, 0xB4));
      QPolygonF crown({b.bottomLeft() + QPointF(2, -4), b.topLeft() + QPointF(2, 5),
                       b.topLeft() + QPointF(6.5, 9), b.center() + QPointF(0, -8),
                       b.topRight() + QPointF(-6.5, 9), b.topRight() + QPointF(-2, 5),
                       b.bottomRight() + QPointF(-2, -4)});
      p->drawPolygon(crown);
    }
    p->restore();
  }
};

// The notice: read-only; a tap opens the editor.
class GmcNotice : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QPlainTextEdit::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && onTap)
      onTap();
  }
};

class GmcList : public QListView {
 public:
  using QListView::QListView;
  std::function<void(int, QPoint)> onMenu;
  std::function<void(int)> onDoubleTap;
  std::function<void(int)> onTap;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    QListView::mousePressEvent(e);
    const QModelIndex i = indexAt(e->position().toPoint());
    if (i.isValid() && e->button() == Qt::RightButton && onMenu)
      onMenu(i.row(), e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QListView::mouseReleaseEvent(e);
    const QModelIndex i = indexAt(e->position().toPoint());
    if (i.isValid() && e->button() == Qt::LeftButton && onTap)
      onTap(i.row());
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QListView::mouseDoubleClickEvent(e);
    const QModelIndex i = indexAt(e->position().toPoint());
    if (i.isValid() && e->button() == Qt::LeftButton && onDoubleTap)
      onDoubleTap(i.row());
  }
};

class GmcView : public platform::pages::View<GmcState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("groupMembersComponent"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#groupMembersComponent{background:white}"));
    const S s = S::current();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 0, 10, 0);
    col->setSpacing(4);
    auto* title = new QLabel(s.groupchat_notice(), this);
    title->setFixedHeight(30);
    title->setStyleSheet(QStringLiteral("font-size:13px;color:#333333"));
    col->addWidget(title);
    notice_ = new GmcNotice(this);
    notice_->setObjectName(QStringLiteral("groupMembersNotice"));
    notice_->setReadOnly(true);
    notice_->setPlaceholderText(s.groupchat_notice_empty());
    notice_->setFrameShape(QFrame::NoFrame);
    notice_->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;background:#F7F7F7"));
    notice_->setMaximumHeight(notice_->fontMetrics().lineSpacing() * 7 + 12);
    notice_->onTap = [this] { openEditor(); };
    col->addWidget(notice_);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("groupMembersFilter"));
    filter_->setFixedHeight(30);
    filter_->setStyleSheet(QStringLiteral(
        "QLineEdit{background:#F0F0F0;border:none;border-radius:4px;padding:0 8px}"));
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& t) {
      dispatch(GroupMembersComponentActionCreator::filterMembers(t));
    });
    col->addWidget(filter_);
    list_ = new GmcList(this);
    list_->setObjectName(QStringLiteral("groupMembersList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    model_ = new GmcModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new GmcDelegate(list_));
    list_->onDoubleTap = [this](int row) { openChat(model_->member(row)); };
    list_->onTap = [this](int row) {
      if (context().state().status == QLatin1String("kickMember"))
        dispatch(GroupMembersComponentActionCreator::updateSelectedMembers(model_->member(row)));
    };
    list_->onMenu = [this](int row, QPoint at) {
      platform::async::spawn(showMenu(model_->member(row), at));
    };
    col->addWidget(list_, 1);
  }

  void render(const GmcState& st) override {
    const QString notice = st.notice.value_or(QString());
    if (notice_->toPlainText() != notice)
      notice_->setPlainText(notice);
    if (st.clearSerial != cleared_) {
      cleared_ = st.clearSerial;
      filter_->blockSignals(true);
      filter_->clear();
      filter_->blockSignals(false);
      notice_->clear();
    }
    const bool kick = st.status == QLatin1String("kickMember");
    filter_->setVisible(!kick);
    filter_->setPlaceholderText(QString::number(st.showMembers->size()) +
                                S::current().groupchat_members_count());
    model_->set(st);
  }

 private:
  void openChat(const GroupMember& m) {
    auto c = std::make_shared<Conversation>(gmcText(m.memberId), QString(), 0, gmcText(m.name),
                                            gmcText(m.headsrc), gmcText(m.memberId), 0, 0);
    EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"),
                                std::shared_ptr<Conversation>(c));
  }

  QCoro::Task<void> showMenu(GroupMember m, QPoint global) {
    QPointer<GmcView> self(this);
    const GmcCtx ctx = context();
    const bool own = gmcText(m.memberId) == ZorviBaseInfo::_instance().getFullJid();
    const auto entries =
        GroupMembersComponent::menuFor(ctx.state().affiliation, gmcText(m.affiliation), own);
    const S s = S::current();
    std::vector<PopupCustomMenuEntry*> items;
    for (GroupMemberMenu e : entries) {
      QString text;
      switch (e) {
        case GroupMemberMenu::MENU_CARD_INFO:
          text = s.menu_view_card_info();
          break;
        case GroupMemberMenu::MENU_REMOVE_MANAGER:
          text = s.menu_remove_manager();
          break;
        case GroupMemberMenu::MENU_APPOINT_AS_MANAGER:
          text = s.menu_appoint_as_manager();
          break;
        case GroupMemberMenu::MENU_REMOVE_MEMBER:
          text = s.menu_remove_member();
          break;
      }
      auto* label = new QLabel(text);
      label->setContentsMargins(16, 0, 16, 0);
      items.push_back(new PopupCustomMenuItem(int(e), label));
    }
    QWidget* win = window();
    const QPoint at = win ? win->mapFromGlobal(global) : global;
    const RelativeRect rect{double(at.x()), double(at.y()), double(win ? win->width() - at.x() : 0),
                            double(win ? win->height() - at.y() : 0)};
    const QVariant chosen = co_await showCustomMenu(this, std::move(items), rect, MenuShape{6});
    if (!self || !chosen.isValid() || chosen.isNull())
      co_return;
    switch (GroupMemberMenu(chosen.toInt())) {
      case GroupMemberMenu::MENU_CARD_INFO:
        co_await user_card_window::openProfileCard(gmcText(m.memberId), 0);
        break;
      case GroupMemberMenu::MENU_REMOVE_MANAGER:
        ctx.dispatch(GroupMembersComponentActionCreator::pcSetAdminToMember(m));
        break;
      case GroupMemberMenu::MENU_APPOINT_AS_MANAGER:
        ctx.dispatch(GroupMembersComponentActionCreator::pcSetMemberToAdmin(m));
        break;
      case GroupMemberMenu::MENU_REMOVE_MEMBER:
        ctx.dispatch(GroupMembersComponentActionCreator::pcKickMember(m));
        break;
    }
  }

  void openEditor() {
    const S s = S::current();
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("groupNoticeEditor"));
    auto* col = new QVBoxLayout(box);
    auto* title = new QLabel(s.groupchat_notice(), box);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto* field = new QPlainTextEdit(box);
    field->setObjectName(QStringLiteral("groupNoticeEditorField"));
    field->setFixedWidth(500);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 15 + 12);
    field->setPlaceholderText(s.groupchat_notice_empty());
    field->setPlainText(context().state().notice.value_or(QString()));
    col->addWidget(field);
    auto* row = new QHBoxLayout();
    auto* cancel = new QPushButton(s.common_cancel(), box);
    auto* ok = new QPushButton(s.common_ok(), box);
    ok->setObjectName(QStringLiteral("groupNoticeEditorOk"));
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
    col->addLayout(row);
    QWidget* dialog = CommonDialog::showCustomDialog({box}, QMargins(16, 16, 16, 16),
                                                     AlertDialogView::kDefaultInset);
    QPointer<QWidget> guard(dialog);
    connect(cancel, &QPushButton::clicked, dialog,
            [guard] { closeGroupRoute(guard, QStringLiteral("cancel")); });
    QPointer<GmcView> self(this);
    connect(ok, &QPushButton::clicked, dialog, [self, guard, field] {
      if (self)
        self->dispatch(
            GroupMembersComponentActionCreator::pcChangeGroupNotice(field->toPlainText()));
      closeGroupRoute(guard, QStringLiteral("ok"));
    });
    platform::async::spawn([this, dialog]() -> QCoro::Task<void> {
      auto shown = showAppDialog(this, dialog, false);
      co_await std::move(shown);
    });
  }

  GmcNotice* notice_ = nullptr;
  QLineEdit* filter_ = nullptr;
  GmcList* list_ = nullptr;
  GmcModel* model_ = nullptr;
  std::int64_t cleared_ = 0;
};

template <class T>
platform::pages::ReducerTable<GmcState>::Reducer gmcSet(T GmcState::*field) {
  return [field](const GmcState& s, const Action& a) {
    GmcState n = s.clone();
    n.*field = a.as<T>();
    return n;
  };
}

void gmcAddTables(platform::pages::Component<GmcState>& c) {
  c.reducers.on(GMA::setGroupId, gmcSet(&GmcState::groupId))
      .on(GMA::setSelectedList, gmcSet(&GmcState::selectedMembers))
      .on(GMA::setGroupRoleInfos, gmcSet(&GmcState::groupRoles))
      .on(GMA::clearTexts,
          [](const GmcState& s, const Action&) {
            GmcState n = s.clone();
            ++n.clearSerial;
            return n;
          })
      .on(GMA::pcSetCardInfo,
          [](const GmcState& s, const Action& a) {
            const CardInfo card = a.as<CardInfo>();
            if (s.cardInfo && s.cardInfo->toMap().dump() == card.toMap().dump())
              return s;
            GmcState n = s.clone();
            n.cardInfo = card;
            n.notice = gmcText(card.topic);
            return n;
          })
      .on(GMA::setAffiliationAndMembers, [](const GmcState& s, const Action& a) {
        const GroupMembersUpdate u = a.as<GroupMembersUpdate>();
        GmcState n = s.clone();
        if (u.affiliation)
          n.affiliation = *u.affiliation;
        if (u.members)
          n.members = *u.members;
        if (u.showMembers)
          n.showMembers = *u.showMembers;
        if (u.groupRoles)
          n.groupRoles = *u.groupRoles ? *u.groupRoles : std::make_shared<const GroupRoles>();
        if (u.hasCard) {
          n.cardInfo = u.cardInfo;
          n.notice = u.cardInfo ? gmcText(u.cardInfo->topic) : QString();
        }
        return n;
      });
  c.effects.on(platform::pages::Lifecycle::initState, gmcStart)
      .on(GMA::pcUpdateMembersByGroupId, gmcUpdate)
      .on(GMA::refreshGroupRoleInfos,
          [](const Action& a, const GmcCtx& ctx) {
            const QVariantMap m = a.as<QVariantMap>();
            platform::async::spawn(gmcRefreshRoles(ctx, m.value("group_id").toString(),
                                                   m.value("isForceRefresh").toBool()));
          })
      .on(GMA::filterMembers,
          [](const Action& a, const GmcCtx& ctx) {
            const GmcState s = ctx.state();
            if (s.members->empty())
              return;
            GroupMembersUpdate u;
            u.showMembers = std::make_shared<const std::vector<GroupMember>>(
                GroupMembersComponent::filter(*s.members, a.as<QString>()));
            ctx.dispatch(GroupMembersComponentActionCreator::setAffiliationAndMembers(u));
          })
      .on(GMA::updateSelectedMembers,
          [](const Action& a, const GmcCtx& ctx) {
            const GroupMember m = a.as<GroupMember>();
            auto selected = ctx.state().selectedMembers;
            const QString id = gmcText(m.memberId);
            // The signed-in user is never offered for removal.
            if (id == ZorviBaseInfo::_instance().getFullJid())
              return;
            if (!selected.erase(id))
              selected[id] = m;
            ctx.dispatch(makeAction(GMA::setSelectedList, selected));
          })
      .on(GMA::kickMembers, [](const Action&, const GmcCtx& ctx) { return gmcKickSelected(ctx); })
      .on(GMA::pcKickMember,
          [](const Action& a, const GmcCtx& ctx) { return gmcKickOne(ctx, a.as<GroupMember>()); })
      .on(GMA::pcSetAdminToMember,
          [](const Action& a, const GmcCtx& ctx) { gmcSend(ctx, a.as<GroupMember>(), "member"); })
      .on(GMA::pcSetMemberToAdmin,
          [](const Action& a, const GmcCtx& ctx) { gmcSend(ctx, a.as<GroupMember>(), "admin"); })
      .on(GMA::pcChangeGroupNotice, gmcChangeNotice);
}

// --- the page ---

class GvamView : public platform::pages::View<GroupViewAllMembersState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("groupViewAllMembersPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(16, 10, 16, 10);
    auto* title = new QLabel(S::current().groupchat_members(), this);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#333333"));
    bar->addWidget(title);
    bar->addStretch(1);
    delete_ = new QPushButton(this);
    delete_->setObjectName(QStringLiteral("groupMembersDelete"));
    connect(delete_, &QPushButton::clicked, this,
            [this] { dispatch(GroupMembersComponentActionCreator::kickMembers()); });
    bar->addWidget(delete_);
    col->addLayout(bar);
    if (QWidget* members = slot("groupMembersComponent"))
      col->addWidget(members, 1);
  }
  void render(const GroupViewAllMembersState& s) override {
    const int n = int(s.membersState.selectedMembers.size());
    delete_->setVisible(s.status == QLatin1String("kickMember"));
    delete_->setText(S::current().delete_() + QStringLiteral(" (") + QString::number(n) +
                     QStringLiteral(")"));
    delete_->setEnabled(n > 0);
  }

 private:
  QPushButton* delete_ = nullptr;
};

}  // namespace

Action GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(QString groupId) {
  return makeAction(GMA::pcUpdateMembersByGroupId, std::move(groupId));
}
Action GroupMembersComponentActionCreator::filterMembers(QString text) {
  return makeAction(GMA::filterMembers, std::move(text));
}
Action GroupMembersComponentActionCreator::pcKickMember(GroupMember m) {
  return makeAction(GMA::pcKickMember, std::move(m));
}
Action GroupMembersComponentActionCreator::pcSetAdminToMember(GroupMember m) {
  return makeAction(GMA::pcSetAdminToMember, std::move(m));
}
Action GroupMembersComponentActionCreator::pcSetMemberToAdmin(GroupMember m) {
  return makeAction(GMA::pcSetMemberToAdmin, std::move(m));
}
Action GroupMembersComponentActionCreator::updateSelectedMembers(GroupMember m) {
  return makeAction(GMA::updateSelectedMembers, std::move(m));
}
Action GroupMembersComponentActionCreator::kickMembers() {
  return makeAction(GMA::kickMembers);
}
Action GroupMembersComponentActionCreator::pcChangeGroupNotice(QString notice) {
  return makeAction(GMA::pcChangeGroupNotice, std::move(notice));
}
Action GroupMembersComponentActionCreator::setAffiliationAndMembers(GroupMembersUpdate u) {
  return makeAction(GMA::setAffiliationAndMembers, std::move(u));
}

std::vector<GroupMemberMenu> GroupMembersComponent::menuFor(std::int64_t own,
                                                            const QString& row,
                                                            bool ownRow) {
  std::vector<GroupMemberMenu> out{GroupMemberMenu::MENU_CARD_INFO};
  if (ownRow)
    return out;
  if (own == 0 && row == QLatin1String("1"))
    out.push_back(GroupMemberMenu::MENU_REMOVE_MANAGER);
  if (own == 0 && row == QLatin1String("2"))
    out.push_back(GroupMemberMenu::MENU_APPOINT_AS_MANAGER);
  if ((own == 0 || own == 1) && row == QLatin1String("2"))
    out.push_back(GroupMemberMenu::MENU_REMOVE_MEMBER);
  return out;
}

std::vector<GroupMember> GroupMembersComponent::filter(const std::vector<GroupMember>& members,
                                                       const QString& text) {
  if (text.isEmpty())
    return members;
  std::vector<GroupMember> out;
  for (const GroupMember& m : members) {
    const bool hit = gmcText(m.name).contains(text) ||
                     gmcUserPart(gmcText(m.memberId)).contains(text) ||
                     (m.fuzzy && QString::fromStdString(*m.fuzzy).contains(text));
    if (hit)
      out.push_back(m);
  }
  return out;
}

bool GroupMembersComponent::isMembersChanged(std::vector<GroupMember> incoming,
                                             const std::vector<GroupMember>& members) {
  if (incoming.empty() || members.empty() || incoming.size() != members.size())
    return true;
  std::stable_sort(incoming.begin(), incoming.end(),
                   [](const GroupMember& a, const GroupMember& b) {
                     return a.affiliation.value_or("") < b.affiliation.value_or("");
                   });
  for (std::size_t i = 0; i < incoming.size(); ++i)
    if (incoming[i].affiliation.value_or("") != members[i].affiliation.value_or(""))
      return true;
  // A member replaced by another of the same level is a change too.
  auto ids = [](const std::vector<GroupMember>& l) {
    std::vector<std::string> out;
    for (const GroupMember& m : l)
      out.push_back(m.memberId.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  };
  return ids(incoming) != ids(members);
}

std::shared_ptr<platform::pages::Component<GmcState>> GroupMembersComponent::create() {
  auto c = std::make_shared<platform::pages::Component<GmcState>>();
  gmcAddTables(*c);
  c->view = platform::pages::viewOf<GmcState, GmcView>();
  return c;
}

std::shared_ptr<platform::pages::Page<GroupViewAllMembersState>> GroupViewAllMembersPage::create() {
  auto page = std::make_shared<platform::pages::Page<GroupViewAllMembersState>>();
  page->initState = [](const QVariantMap& args) {
    GroupViewAllMembersState s;
    s.status = args.value(QStringLiteral("status"), QStringLiteral("allMember")).toString();
    s.membersState.status = s.status;
    s.membersState.groupId = args.value(QStringLiteral("groupId")).toString();
    std::vector<GroupMember> members;
    const QVariant given = args.value(QStringLiteral("members"));
    if (given.canConvert<std::vector<GroupMember>>())
      members = given.value<std::vector<GroupMember>>();
    s.membersState.members = std::make_shared<const std::vector<GroupMember>>(members);
    if (s.status == QLatin1String("kickMember")) {
      const std::string own = ZorviBaseInfo::_instance().getFullJid().toStdString();
      std::erase_if(members, [&](const GroupMember& m) { return m.memberId.value_or("") == own; });
    }
    s.membersState.showMembers = std::make_shared<const std::vector<GroupMember>>(members);
    return s;
  };
  page->addSlot<GmcState>(
      "groupMembersComponent", GroupMembersComponent::create(),
      {[](const GroupViewAllMembersState& s) { return s.membersState; },
       [](GroupViewAllMembersState& s, const GmcState& m) { s.membersState = m; }});
  page->view = platform::pages::viewOf<GroupViewAllMembersState, GvamView>();
  return page;
}
