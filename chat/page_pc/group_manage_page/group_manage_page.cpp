#include "page_pc/group_manage_page/group_manage_page.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page/group_pages.h"
#include "res/theme_manager.h"
#include "tools/time_utils.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "views/custom_popup_menu.h"
#include "widgets/common_checkbox.h"
#include "window/user_card_window.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/navigator/navigator.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

using platform::pages::Action;
using platform::pages::makeAction;
using GmpState = GroupManagePageState;
using GmpCtx = platform::pages::Context<GroupManagePageState>;
namespace GPA = GroupManagePageAction;

namespace {

QString gmpText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

MyGroupList gmpList(std::vector<MyGroupManageData> v) {
  return std::make_shared<const std::vector<MyGroupManageData>>(std::move(v));
}

enum class GroupManageMenuItems { SEND_MESSAGE, NOTICE_SWITCH, PROFILE_CARD, EXIT_GROUP };

// The muted flags from the local user configuration.
QCoro::Task<std::vector<MyGroupManageData>> gmpMarkMuted(std::vector<MyGroupManageData> list) {
  auto read = IMDbManager::instance().selectAllIsUndisturbGroupId();
  const std::vector<std::string> muted = co_await std::move(read);
  const std::set<std::string> ids(muted.begin(), muted.end());
  for (MyGroupManageData& g : list)
    g.isUndisturb = ids.count(g.mucName.value_or("")) != 0;
  co_return list;
}

QCoro::Task<std::vector<MyGroupManageData>> gmpFetch(GmpState s) {
  std::vector<MyGroupManageData> list;
  try {
    auto fetch = ImHttpManager::getMyGroupList(s.member, s.inactiveTime, s.keyword,
                                               s.isPositiveSort ? 1 : 2);
    list = co_await std::move(fetch);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("我的群组加载失败: ") + QString::fromUtf8(e.what()));
  }
  auto mark = gmpMarkMuted(std::move(list));
  co_return co_await std::move(mark);
}

QCoro::Task<void> gmpSearch(GmpCtx ctx) {
  auto fetch = gmpFetch(ctx.state());
  std::vector<MyGroupManageData> list = co_await std::move(fetch);
  if (!ctx.isAlive())
    co_return;
  const auto first = GroupManagePagePage::getSubList(list, 0);
  ctx.dispatch(makeAction(GPA::setGroupList, gmpList(std::move(list))));
  ctx.dispatch(makeAction(GPA::setSelectGroupList, std::vector<MyGroupManageData>()));
  ctx.dispatch(makeAction(GPA::setIsAllSelect, false));
  ctx.dispatch(makeAction(GPA::setCurrentShowList, gmpList(first)));
}

QCoro::Task<void> gmpReload(GmpCtx ctx) {
  auto fetch = gmpFetch(ctx.state());
  std::vector<MyGroupManageData> list = co_await std::move(fetch);
  if (!ctx.isAlive())
    co_return;
  const auto first = GroupManagePagePage::getSubList(list, 0);
  ctx.dispatch(makeAction(GPA::setGroupList, gmpList(std::move(list))));
  ctx.dispatch(makeAction(GPA::setCurrentShowList, gmpList(first)));
}

void gmpLoadMore(const GmpCtx& ctx) {
  const GmpState s = ctx.state();
  const auto more = GroupManagePagePage::getSubList(*s.groupList, s.currentShowList->size());
  if (more.empty())
    return;
  std::vector<MyGroupManageData> shown = *s.currentShowList;
  shown.insert(shown.end(), more.begin(), more.end());
  ctx.dispatch(makeAction(GPA::setCurrentShowList, gmpList(std::move(shown))));
  ctx.dispatch(makeAction(GPA::setIsAllSelect, false));
}

void gmpToggle(const Action& a, const GmpCtx& ctx) {
  const MyGroupManageData g = a.as<MyGroupManageData>();
  std::vector<MyGroupManageData> selected = ctx.state().selectGroupList;
  const auto it = std::find_if(selected.begin(), selected.end(),
                               [&](const MyGroupManageData& e) { return e.mucName == g.mucName; });
  if (it == selected.end())
    selected.push_back(g);
  else
    selected.erase(it);
  ctx.dispatch(makeAction(GPA::setSelectGroupList, selected));
}

void gmpAllSelect(const Action& a, const GmpCtx& ctx) {
  const bool on = a.as<bool>();
  Log::d(QStringLiteral("群组全选 ") + (on ? "1" : "0"));
  const GmpState s = ctx.state();
  std::vector<MyGroupManageData> selected = s.selectGroupList;
  std::set<std::string> shown;
  for (const MyGroupManageData& g : *s.currentShowList)
    shown.insert(g.mucName.value_or(""));
  if (on) {
    std::set<std::string> seen;
    std::vector<MyGroupManageData> out;
    std::vector<MyGroupManageData> all = selected;
    all.insert(all.end(), s.currentShowList->begin(), s.currentShowList->end());
    for (const MyGroupManageData& g : all)
      if (seen.insert(g.mucName.value_or("")).second)
        out.push_back(g);
    selected = std::move(out);
  } else {
    std::erase_if(selected, [&](const MyGroupManageData& g) {
      return shown.count(g.mucName.value_or("")) != 0;
    });
  }
  ctx.dispatch(makeAction(GPA::setIsAllSelect, on));
  ctx.dispatch(makeAction(GPA::setSelectGroupList, selected));
}

QCoro::Task<bool> gmpBulkLeave(GmpCtx ctx, QStringList ids) {
  auto leave = ImHttpManager::bulkLeaveGroup(ids);
  const bool ok = co_await std::move(leave);
  if (!ok) {
    ToastUtils::show(QStringLiteral("退出群聊失败,请重试"));
    co_return false;
  }
  ToastUtils::show(QStringLiteral("正在退群中，请稍后；不影响您使用Zorvi其他功能"));
  if (!ctx.isAlive())
    co_return true;
  std::vector<MyGroupManageData> selected = ctx.state().selectGroupList;
  for (const QString& id : ids) {
    const auto it = std::find_if(selected.begin(), selected.end(), [&](const MyGroupManageData& g) {
      return gmpText(g.mucName) == id;
    });
    if (it != selected.end())
      selected.erase(it);
  }
  platform::async::spawn(gmpReload(ctx));
  EventBus::instance().commit(QStringLiteral("update_my_group_count"), QString());
  ctx.dispatch(makeAction(GPA::setSelectGroupList, selected));
  co_return true;
}

QCoro::Task<bool> gmpAsk(QWidget* context, const QString& text, const char* name) {
  const S s = S::current();
  auto* ok = new QPushButton(s.common_ok());
  ok->setObjectName(QStringLiteral("groupManageConfirmOk"));
  auto* cancel = new QPushButton(s.common_cancel());
  QWidget* dialog = CommonDialog::showCommonDialog(QStringLiteral("提示"), text, {cancel, ok});
  dialog->setObjectName(QString::fromLatin1(name));
  QPointer<QWidget> guard(dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, [guard] { closeGroupRoute(guard, true); });
  QObject::connect(cancel, &QPushButton::clicked, dialog,
                   [guard] { closeGroupRoute(guard, QVariant()); });
  auto shown = showAppDialog(context, dialog);
  const QVariant chosen = co_await std::move(shown);
  co_return chosen.typeId() == QMetaType::Bool&& chosen.toBool();
}

QCoro::Task<void> gmpShowLeaveDialog(GmpCtx ctx) {
  const int n = int(ctx.state().selectGroupList.size());
  auto ask = gmpAsk(ctx.widget(), QStringLiteral("您是否批量退出群聊?已选群组数量：%1个").arg(n),
                    "groupManageBulkDialog");
  if (!co_await std::move(ask) || !ctx.isAlive())
    co_return;
  QStringList ids;
  for (const MyGroupManageData& g : ctx.state().selectGroupList)
    ids << gmpText(g.mucName);
  auto leave = gmpBulkLeave(ctx, ids);
  co_await std::move(leave);
  if (ctx.isAlive())
    ctx.dispatch(makeAction(GPA::onUpdateAllSelect, false));
}

QCoro::Task<void> gmpLeaveOne(GmpCtx ctx, QStringList ids) {
  auto ask = gmpAsk(ctx.widget(), S::current().leave_group_confirm(), "groupManageLeaveDialog");
  if (!co_await std::move(ask) || !ctx.isAlive())
    co_return;
  platform::async::spawn([ctx, ids]() -> QCoro::Task<void> {
    auto leave = gmpBulkLeave(ctx, ids);
    co_await std::move(leave);
  });
}

QCoro::Task<void> gmpSetMute(GmpCtx ctx, QVariantMap m) {
  const QString id = m.value(QStringLiteral("conversationId")).toString();
  const bool muted = m.value(QStringLiteral("isOn")).toBool();
  const auto& info = ZorviBaseInfo::_instance();
  ClientConfigData d;
  d.username = info.userName.toStdString();
  d.host = info.domain.toStdString();
  d.resource = info.jidModel.resource.value_or(QString()).toStdString();
  d.key = "kNoticeStickJidDic";
  d.subkey = id.toStdString();
  d.operatePlat = "Mac";
  d.type = muted ? 2 : 1;
  d.value = muted ? "0" : "1";
  auto send = ImHttpManager::setClientConfig(std::move(d));
  std::optional<ClientConfigResult> result = co_await std::move(send);
  if (!result) {
    ToastUtils::show(QStringLiteral("操作免打扰失败,请重试"));
    co_return;
  }
  EventBus::instance().commit(QStringLiteral("RELOAD_CONVERSATION_LIST"), QString());
  if (!ctx.isAlive())
    co_return;
  auto mark = gmpMarkMuted(*ctx.state().currentShowList);
  std::vector<MyGroupManageData> shown = co_await std::move(mark);
  if (ctx.isAlive())
    ctx.dispatch(makeAction(GPA::setCurrentShowList, gmpList(std::move(shown))));
}

QCoro::Task<void> gmpOpenCard(QString id) {
  auto read = ImUsercardManager::instance().getGroupInfoByGroupId(id);
  co_await std::move(read);
  co_await user_card_window::openProfileCard(id, 1);
}

void gmpSendMessage(const MyGroupManageData& g) {
  const QString id = gmpText(g.mucName);
  auto c = std::make_shared<Conversation>(id, QString(), 0, QString(), QString(), id, 0, 1);
  EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"),
                              std::shared_ptr<Conversation>(c));
}

// The listener of each mounted page.
std::map<const void*, std::pair<QString, EventBus::Handle>>& gmpListeners() {
  static std::map<const void*, std::pair<QString, EventBus::Handle>> all;
  return all;
}

void gmpStart(const Action&, const GmpCtx& ctx) {
  const auto h = EventBus::instance().addEvent(
      QStringLiteral("update_my_group_list"),
      [ctx](const QString&, const std::any& p, const std::any&) {
        if (!ctx.isAlive())
          return;
        const auto* text = std::any_cast<QString>(&p);
        if (text && *text == QLatin1String("updateNotificationStatus")) {
          platform::async::spawn([ctx]() -> QCoro::Task<void> {
            auto mark = gmpMarkMuted(*ctx.state().currentShowList);
            std::vector<MyGroupManageData> shown = co_await std::move(mark);
            if (ctx.isAlive())
              ctx.dispatch(makeAction(GPA::setCurrentShowList, gmpList(std::move(shown))));
          });
          return;
        }
        ctx.dispatch(makeAction(GPA::onSearchAll));
      });
  if (QWidget* w = ctx.widget()) {
    gmpListeners()[w] = {QStringLiteral("update_my_group_list"), h};
    QObject::connect(w, &QObject::destroyed, [w] {
      auto it = gmpListeners().find(w);
      if (it == gmpListeners().end())
        return;
      EventBus::instance().removeEvent(it->second.first, it->second.second);
      gmpListeners().erase(it);
    });
  }
}

// --- view ---

class GmpModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() || !list_ ? 0 : int(list_->size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid())
      return {};
    const MyGroupManageData& g = group(index.row());
    const QString name = gmpText(g.showName);
    return name.trimmed().isEmpty() || name == QLatin1String("null") ? gmpText(g.mucName) : name;
  }
  void set(const GmpState& s) {
    std::set<std::string> selected;
    for (const MyGroupManageData& g : s.selectGroupList)
      selected.insert(g.mucName.value_or(""));
    if (list_ == s.currentShowList && selected == selected_)
      return;
    beginResetModel();
    list_ = s.currentShowList;
    selected_ = std::move(selected);
    endResetModel();
  }
  const MyGroupManageData& group(int row) const { return (*list_)[std::size_t(row)]; }
  bool isSelected(const MyGroupManageData& g) const {
    return selected_.count(g.mucName.value_or("")) != 0;
  }

 private:
  MyGroupList list_;
  std::set<std::string> selected_;
};

constexpr int kGmpRowHeight = 64;
constexpr int kGmpChatWidth = 40;

class GmpDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(100, kGmpRowHeight);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    const auto* model = static_cast<const GmpModel*>(index.model());
    const MyGroupManageData& g = model->group(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect box = o.rect;
    if (o.state & QStyle::State_MouseOver)
      p->fillRect(box, QColor(0xF5, 0xF5, 0xF5));
    CommonCheckBox::paintBox(*p, QRectF(box.left() + 16, box.center().y() - 9, 18, 18),
                             model->isSelected(g));
    const QRectF avatar(box.left() + 48, box.top() + 8, 48, 48);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0x4A, 0x90, 0xE2));
    p->drawEllipse(avatar);
    const QString name = index.data().toString();
    QFont f = o.font;
    f.setPixelSize(18);
    p->setFont(f);
    p->setPen(Qt::white);
    p->drawText(avatar, Qt::AlignCenter, name.left(1));
    f.setPixelSize(14);
    p->setFont(f);
    const QFontMetrics fm(f);
    const QString time = g.time ? TimeUtils::formatTimestamp(*g.time) : QStringLiteral("1年前");
    const int timeW = fm.horizontalAdvance(time) + 12;
    const int left = box.left() + 108;
    const int right = box.right() - kGmpChatWidth - timeW;
    p->setPen(QColor(0x33, 0x33, 0x33));
    p->drawText(QRect(left, box.top(), right - left, box.height()),
                Qt::AlignVCenter | Qt::AlignLeft,
                fm.elidedText(name, Qt::ElideRight, std::max(0, right - left)));
    p->setPen(QColor(0x99, 0x99, 0x99));
    p->drawText(QRect(right, box.top(), timeW, box.height()), Qt::AlignVCenter | Qt::AlignRight,
                time);
    // The chat icon: a speech bubble.
    const QRectF bubble(box.right() - kGmpChatWidth + 10, box.center().y() - 9, 20, 16);
    p->setPen(QPen(QColor(0x66, 0x66, 0x66), 1.4));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(bubble, 4, 4);
    p->drawLine(bubble.bottomLeft() + QPointF(5, 0), bubble.bottomLeft() + QPointF(3, 4));
    p->setPen(QColor(0xEE, 0xEE, 0xEE));
    p->drawLine(box.left() + 108, box.bottom(), box.right(), box.bottom());
    p->restore();
  }
};

class GmpList : public QListView {
 public:
  using QListView::QListView;
  std::function<void(int, bool chatIcon)> onTap;
  std::function<void(int, QPoint)> onMenu;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QListView::mouseReleaseEvent(e);
    const QModelIndex i = indexAt(e->position().toPoint());
    if (!i.isValid())
      return;
    if (e->button() == Qt::LeftButton && onTap)
      onTap(i.row(), e->position().x() > viewport()->width() - kGmpChatWidth);
    else if (e->button() == Qt::RightButton && onMenu)
      onMenu(i.row(), e->globalPosition().toPoint());
  }
};

class GmpView : public platform::pages::View<GmpState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("groupManagePage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#groupManagePage{background:white}"));
    const S s = S::current();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(16, 12, 16, 12);
    bar->setSpacing(8);
    const auto field = [&](const QString& label, const QString& hint, const char* name) {
      bar->addWidget(new QLabel(label, this));
      auto* e = new QLineEdit(this);
      e->setObjectName(QString::fromLatin1(name));
      e->setPlaceholderText(hint);
      e->setFixedWidth(140);
      return e;
    };
    keyword_ = field(QStringLiteral("群名称"), QStringLiteral("关键字"), "groupManageKeyword");
    bar->addWidget(keyword_);
    connect(keyword_, &QLineEdit::textChanged, this,
            [this](const QString& t) { dispatch(makeAction(GPA::setKeyword, t)); });
    member_ = field(s.group_members(), QStringLiteral("请输入用户ID"), "groupManageMember");
    bar->addWidget(member_);
    connect(member_, &QLineEdit::textChanged, this,
            [this](const QString& t) { dispatch(makeAction(GPA::setMember, t)); });
    bar->addWidget(new QLabel(QStringLiteral("不活跃时间"), this));
    inactive_ = new QComboBox(this);
    inactive_->setObjectName(QStringLiteral("groupManageInactive"));
    inactive_->addItem(QStringLiteral("无限制"), 0);
    inactive_->addItem(QStringLiteral("近6个月不活跃"), 180);
    inactive_->addItem(QStringLiteral("近1年不活跃"), 365);
    connect(inactive_, &QComboBox::activated, this, [this](int i) {
      dispatch(makeAction(GPA::setInactiveTime, inactive_->itemData(i).toInt()));
    });
    bar->addWidget(inactive_);
    bar->addStretch(1);
    auto* search = new QPushButton(s.search(), this);
    search->setObjectName(QStringLiteral("groupManageSearch"));
    connect(search, &QPushButton::clicked, this,
            [this] { dispatch(makeAction(GPA::onSearchAll)); });
    bar->addWidget(search);
    sort_ = new QToolButton(this);
    sort_->setObjectName(QStringLiteral("groupManageSort"));
    connect(sort_, &QToolButton::clicked, this,
            [this] { dispatch(makeAction(GPA::onUpdateIsPositiveSort)); });
    bar->addWidget(sort_);
    col->addLayout(bar);

    list_ = new GmpList(this);
    list_->setObjectName(QStringLiteral("groupManageList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    model_ = new GmpModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new GmpDelegate(list_));
    list_->onTap = [this](int row, bool chat) {
      const MyGroupManageData g = model_->group(row);
      if (chat)
        gmpSendMessage(g);
      else
        dispatch(makeAction(GPA::onUpdateSelectGroupList, g));
    };
    list_->onMenu = [this](int row, QPoint at) {
      platform::async::spawn(showMenu(model_->group(row), at));
    };
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
      if (v >= list_->verticalScrollBar()->maximum() - 50)
        dispatch(makeAction(GPA::onloadMore));
    });
    col->addWidget(list_, 1);

    auto* foot = new QWidget(this);
    foot->setFixedHeight(50);
    auto* fr = new QHBoxLayout(foot);
    fr->setContentsMargins(16, 0, 16, 0);
    all_ = new CommonCheckBox(
        false,
        [this](bool) {
          dispatch(makeAction(GPA::onUpdateAllSelect, !context().state().isAllSelect));
        },
        foot);
    all_->setObjectName(QStringLiteral("groupManageSelectAll"));
    all_->setToolTip(QStringLiteral("选择当前页"));
    fr->addWidget(all_);
    fr->addWidget(new QLabel(s.select_all(), foot));
    count_ = new QLabel(foot);
    count_->setObjectName(QStringLiteral("groupManageCount"));
    fr->addWidget(count_);
    fr->addStretch(1);
    auto* bulk = new QPushButton(QStringLiteral("批量退群"), foot);
    bulk->setObjectName(QStringLiteral("groupManageBulkLeave"));
    connect(bulk, &QPushButton::clicked, this, [this] {
      auto t = platform::errorreport::ErrorReport::startTransaction(
          QStringLiteral("GroupManage-Bulk"), QStringLiteral("click"));
      if (t)
        platform::async::spawn(t->finish());
      dispatch(makeAction(GPA::onShowLeaveDialog));
    });
    fr->addWidget(bulk);
    col->addWidget(foot);
  }

  void render(const GmpState& st) override {
    model_->set(st);
    all_->setValue(st.isAllSelect);
    count_->setText(
        QStringLiteral("已选 %1/%2 ").arg(st.selectGroupList.size()).arg(st.groupList->size()));
    sort_->setText(st.isPositiveSort ? QStringLiteral("↑") : QStringLiteral("↓"));
    const int i = inactive_->findData(st.inactiveTime);
    if (i >= 0 && i != inactive_->currentIndex())
      inactive_->setCurrentIndex(i);
  }

 private:
  QCoro::Task<void> showMenu(MyGroupManageData g, QPoint global) {
    QPointer<GmpView> self(this);
    const GmpCtx ctx = context();
    const S s = S::current();
    const std::pair<GroupManageMenuItems, QString> entries[] = {
        {GroupManageMenuItems::SEND_MESSAGE, s.send_message()},
        {GroupManageMenuItems::NOTICE_SWITCH, g.isUndisturb ? s.cancel_undisturb() : s.undisturb()},
        {GroupManageMenuItems::PROFILE_CARD, QStringLiteral("资料卡片")},
        {GroupManageMenuItems::EXIT_GROUP, QStringLiteral("退出群聊")}};
    std::vector<PopupCustomMenuEntry*> items;
    for (const auto& [item, text] : entries) {
      auto* label = new QLabel(text);
      label->setStyleSheet(
          QStringLiteral("font-size:14px;color:%1")
              .arg(ZVColors::isDark(this) ? QStringLiteral("white") : QStringLiteral("#4F4F4F")));
      label->setContentsMargins(16, 0, 16, 0);
      label->setFixedHeight(48);
      items.push_back(new PopupCustomMenuItem(int(item), label));
    }
    QWidget* win = window();
    const QPoint at = win ? win->mapFromGlobal(global) : global;
    const RelativeRect rect{double(at.x()), double(at.y()), double(win ? win->width() - at.x() : 0),
                            double(win ? win->height() - at.y() : 0)};
    const QVariant chosen = co_await showCustomMenu(this, std::move(items), rect, MenuShape{6});
    if (!self || !chosen.isValid() || chosen.isNull())
      co_return;
    const QString id = gmpText(g.mucName);
    switch (GroupManageMenuItems(chosen.toInt())) {
      case GroupManageMenuItems::SEND_MESSAGE:
        gmpSendMessage(g);
        break;
      case GroupManageMenuItems::NOTICE_SWITCH:
        ctx.dispatch(makeAction(GPA::onSetNotificationOpen,
                                QVariantMap{{"conversationId", id}, {"isOn", g.isUndisturb}}));
        break;
      case GroupManageMenuItems::PROFILE_CARD:
        ctx.dispatch(makeAction(GPA::onOpenGroupCard, id));
        break;
      case GroupManageMenuItems::EXIT_GROUP:
        ctx.dispatch(makeAction(GPA::onLeaveGroup, QStringList{id}));
        break;
    }
  }

  QLineEdit* keyword_ = nullptr;
  QLineEdit* member_ = nullptr;
  QComboBox* inactive_ = nullptr;
  QToolButton* sort_ = nullptr;
  GmpList* list_ = nullptr;
  GmpModel* model_ = nullptr;
  CommonCheckBox* all_ = nullptr;
  QLabel* count_ = nullptr;
};

template <class T>
platform::pages::ReducerTable<GmpState>::Reducer gmpSet(T GmpState::*field) {
  return [field](const GmpState& s, const Action& a) {
    GmpState n = s.clone();
    n.*field = a.as<T>();
    return n;
  };
}

}  // namespace

bool GroupManagePageState::isSelected(const MyGroupManageData& g) const {
  return std::any_of(selectGroupList.begin(), selectGroupList.end(),
                     [&](const MyGroupManageData& e) { return e.mucName == g.mucName; });
}

std::vector<MyGroupManageData> GroupManagePagePage::getSubList(
    const std::vector<MyGroupManageData>& list,
    std::size_t start) {
  if (start >= list.size())
    return {};
  const std::size_t end = std::min(list.size(), start + std::size_t(kPageSize));
  return std::vector<MyGroupManageData>(list.begin() + std::ptrdiff_t(start),
                                        list.begin() + std::ptrdiff_t(end));
}

std::shared_ptr<platform::pages::Page<GmpState>> GroupManagePagePage::create() {
  auto page = std::make_shared<platform::pages::Page<GmpState>>();
  page->initState = [](const QVariantMap&) { return GmpState{}; };
  page->reducers.on(GPA::setGroupList, gmpSet(&GmpState::groupList))
      .on(GPA::setCurrentShowList, gmpSet(&GmpState::currentShowList))
      .on(GPA::setSelectGroupList, gmpSet(&GmpState::selectGroupList))
      .on(GPA::setIsAllSelect, gmpSet(&GmpState::isAllSelect))
      .on(GPA::setInactiveTime, gmpSet(&GmpState::inactiveTime))
      .on(GPA::setIsPositiveSort, gmpSet(&GmpState::isPositiveSort))
      .on(GPA::setKeyword, gmpSet(&GmpState::keyword))
      .on(GPA::setMember, gmpSet(&GmpState::member));
  page->effects.on(platform::pages::Lifecycle::initState, gmpStart)
      .on(GPA::onSearchAll, [](const Action&, const GmpCtx& ctx) { return gmpSearch(ctx); })
      .on(GPA::onUpdateIsPositiveSort,
          [](const Action&, const GmpCtx& ctx) {
            ctx.dispatch(makeAction(GPA::setIsPositiveSort, !ctx.state().isPositiveSort));
            ctx.dispatch(makeAction(GPA::onSearchAll));
          })
      .on(GPA::onloadMore, [](const Action&, const GmpCtx& ctx) { gmpLoadMore(ctx); })
      .on(GPA::onUpdateSelectGroupList, gmpToggle)
      .on(GPA::onUpdateAllSelect, gmpAllSelect)
      .on(GPA::onSetNotificationOpen,
          [](const Action& a, const GmpCtx& ctx) { return gmpSetMute(ctx, a.as<QVariantMap>()); })
      .on(GPA::onShowLeaveDialog,
          [](const Action&, const GmpCtx& ctx) { return gmpShowLeaveDialog(ctx); })
      .on(GPA::onLeaveGroup,
          [](const Action& a, const GmpCtx& ctx) { return gmpLeaveOne(ctx, a.as<QStringList>()); })
      .on(GPA::onOpenGroupCard,
          [](const Action& a, const GmpCtx&) { return gmpOpenCard(a.as<QString>()); });
  page->view = platform::pages::viewOf<GmpState, GmpView>();
  return page;
}
