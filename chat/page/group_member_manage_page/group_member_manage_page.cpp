#include "page/group_member_manage_page/group_member_manage_page.h"

#include "common/zorvi_nav_config.h"
#include "generated/l10n.h"
#include "main/window_host_view.h"
#include "page/group_pages.h"
#include "res/theme_manager.h"
#include "utils/common_dialog.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "widgets/cell_image_cache.h"
#include "widgets/common_checkbox.h"
#include "widgets/image_utils.h"
#include "window/desktop_window.h"
#include "window/main_window_call.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "platform/windows/window_shell.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

using platform::pages::Action;
using platform::pages::makeAction;
using GmmState = GroupMemberManageState;
using GmmCtx = platform::pages::Context<GroupMemberManageState>;

namespace {

QString gmmText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

QString gmmJid(const CardInfo& c) {
  return gmmText(c.xmppId);
}

std::optional<CardInfo> gmmCard(const QVariant& answer) {
  try {
    const Json map = Json::parse(answer.toString().toStdString());
    if (map.is_object())
      return CardInfo::fromJson(map);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("选人名片解析失败: ") + QString::fromUtf8(e.what()));
  }
  return std::nullopt;
}

// Whether the picker is the page of a window of its own (the invitation
// window's host holds it), not a route pushed over another page.
bool gmmInOwnWindow(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (const auto* host = dynamic_cast<const WindowHostView*>(p))
      return host->shownClass() != QLatin1String("MainWindow");
  return false;
}

void gmmCloseWindow(const GmmCtx& ctx) {
  // Pushed by route over another page (the moments mention, the user card):
  // only the route goes, with nothing picked; the window stays.
  if (QWidget* w = ctx.widget(); w && !gmmInOwnWindow(w))
    if (auto* nav = platform::navigator::Navigator::of(w); nav && nav->depth() > 1) {
      QWidget* route = w;
      while (route->parentWidget() && route->parentWidget() != nav)
        route = route->parentWidget();
      if (nav->popRoute(route))
        return;
    }
  // The picker's own window.
  if (platform::windows::WindowShell* shell = desktop_window::shell())
    shell->close();
}

QCoro::Task<void> gmmLoad(GmmCtx ctx) {
  if (!ctx.state().userId.isEmpty())
    ctx.dispatch(makeAction(GroupMemberManageAction::getUserCard));
  auto recent = main_window_call::call(QStringLiteral("queryRecentConversation"), QVariantMap());
  std::optional<QVariant> list = co_await std::move(recent);
  if (!ctx.isAlive())
    co_return;
  std::vector<Conversation> conversations;
  if (list)
    for (const QVariant& v : list->toList()) {
      try {
        conversations.push_back(Conversation::fromJson(Json::parse(v.toString().toStdString())));
      } catch (const std::exception& e) {
        Log::w(QStringLiteral("会话解析失败: ") + QString::fromUtf8(e.what()));
      }
    }
  ctx.dispatch(makeAction(GroupMemberManageAction::setConversationList, conversations));
  auto inGroup =
      main_window_call::call(QStringLiteral("queryRecentConversationInGroup"), ctx.state().groupId);
  std::optional<QVariant> ids = co_await std::move(inGroup);
  if (!ctx.isAlive())
    co_return;
  ctx.dispatch(makeAction(GroupMemberManageAction::setConversationInGroupList,
                          ids ? ids->toStringList() : QStringList()));
}

QCoro::Task<void> gmmPreset(GmmCtx ctx) {
  const QStringList ids = ctx.state().presetUserIds;
  QVariantList jids;
  for (const QString& id : ids)
    jids << id;
  auto read = main_window_call::call(QStringLiteral("getUserInfoMapByUserIdFromPC"),
                                     QVariantMap{{"jidList", jids}});
  std::optional<QVariant> answer = co_await std::move(read);
  if (!answer || !ctx.isAlive())
    co_return;
  const Json map = Json::parse(answer->toString().toStdString(), nullptr, false);
  if (!map.is_object())
    co_return;
  for (const QString& id : ids) {
    auto it = map.find(id.toStdString());
    if (it != map.end() && it->is_string())
      if (auto card = gmmCard(QString::fromStdString(it->get<std::string>())))
        if (!ctx.state().isPicked(gmmJid(*card)))
          ctx.dispatch(makeAction(GroupMemberManageAction::addUser, *card));
  }
}

void gmmStart(const Action&, const GmmCtx& ctx) {
  if (!ctx.state().presetUserIds.isEmpty())
    platform::async::spawn(gmmPreset(ctx));
  QWidget* view = ctx.widget();
  if (!view) {
    platform::async::spawn(gmmLoad(ctx));
    return;
  }
  QTimer::singleShot(0, view, [ctx] {
    if (ctx.isAlive())
      platform::async::spawn(gmmLoad(ctx));
  });
}

QCoro::Task<void> gmmUserCard(GmmCtx ctx) {
  const QString id = ctx.state().userId;
  if (id.isEmpty())
    co_return;
  auto read = main_window_call::call(QStringLiteral("getUserInfoByUserIdFromPC"), id);
  std::optional<QVariant> answer = co_await std::move(read);
  if (!answer || !ctx.isAlive())
    co_return;
  if (auto card = gmmCard(*answer))
    if (!ctx.state().isPicked(gmmJid(*card)))
      ctx.dispatch(makeAction(GroupMemberManageAction::addUser, *card));
}

QCoro::Task<void> gmmSearch(QString text, GmmCtx ctx) {
  ctx.dispatch(makeAction(GroupMemberManageAction::beginSearch));
  const std::int64_t serial = ctx.state().searchSerial;
  auto search =
      main_window_call::call(QStringLiteral("searchUserByText"),
                             QVariantMap{{"groupId", ctx.state().groupId}, {"searchText", text}});
  std::optional<QVariant> answer = co_await std::move(search);
  // A newer search (or an emptied field) replaced this one.
  if (!answer || !ctx.isAlive() || ctx.state().searchSerial != serial)
    co_return;
  std::vector<CardInfo> cards;
  for (const QVariant& v : answer->toList())
    if (auto c = gmmCard(v))
      cards.push_back(*c);
  ctx.dispatch(makeAction(GroupMemberManageAction::setSearchList, cards));
}

QCoro::Task<void> gmmTap(GroupMemberCandidate c, GmmCtx ctx) {
  if (GroupMemberManagePage::isLocked(ctx.state(), c)) {
    Log::d("已经在群里，不能点");
    co_return;
  }
  std::optional<CardInfo> card = c.card;
  if (c.conversation) {
    auto read = main_window_call::call(QStringLiteral("getUserInfoByUserIdFromPC"),
                                       c.conversation->realJid);
    std::optional<QVariant> answer = co_await std::move(read);
    if (!answer || !ctx.isAlive())
      co_return;
    card = gmmCard(*answer);
  }
  if (!card)
    co_return;
  if (ctx.state().isPicked(gmmJid(*card)))
    ctx.dispatch(makeAction(GroupMemberManageAction::removeUser, *card));
  else
    ctx.dispatch(makeAction(GroupMemberManageAction::addUser, *card));
}

QCoro::Task<void> gmmBatch(QString text, GmmCtx ctx) {
  const QStringList ids =
      GroupMemberManagePage::batchIds(text, ctx.state().selectList, ZorviNavConfig::domain);
  if (ids.isEmpty())
    co_return;
  Log::f(QStringLiteral("批量加人: ") + ids.join(QLatin1Char(',')));
  QVariantList jids;
  for (const QString& id : ids)
    jids << id;
  auto read = main_window_call::call(QStringLiteral("getUserInfoMapByUserIdFromPC"),
                                     QVariantMap{{"jidList", jids}});
  std::optional<QVariant> answer = co_await std::move(read);
  if (!answer || !ctx.isAlive())
    co_return;
  Log::f(QStringLiteral("批量加人结果: ") + answer->toString());
  const Json map = Json::parse(answer->toString().toStdString(), nullptr, false);
  if (!map.is_object())
    co_return;
  // The batch adds to the picks: earlier ones, the pre-picked peer first, stay.
  for (const QString& id : ids) {
    auto it = map.find(id.toStdString());
    if (it == map.end() || !it->is_string())
      continue;
    if (auto card = gmmCard(QString::fromStdString(it->get<std::string>())))
      if (!ctx.state().isPicked(gmmJid(*card)))
        ctx.dispatch(makeAction(GroupMemberManageAction::addUser, *card));
  }
}

QVariantList gmmInviteList(const GmmState& s) {
  QVariantList out;
  for (const CardInfo& c : s.selectList)
    out << gmmJid(c);
  return out;
}

QCoro::Task<void> gmmCreate(QString customName, GmmCtx ctx) {
  const GmmState s = ctx.state();
  QStringList names;
  for (const CardInfo& c : s.selectList)
    names << gmmText(c.name);
  if (QWidget* w = ctx.widget())
    CommonDialog::showLoadingDialog(w, QStringLiteral("创建中..."));
  auto create = main_window_call::call(QStringLiteral("createGroupFromPC"),
                                       QVariantMap{{"inviteList", gmmInviteList(s)},
                                                   {"memberNames", names.join(QLatin1Char(','))},
                                                   {"customGroupName", customName}});
  co_await std::move(create);
  if (ctx.isAlive())
    gmmCloseWindow(ctx);
}

QCoro::Task<void> gmmAdd(GmmCtx ctx) {
  const GmmState s = ctx.state();
  auto add =
      main_window_call::call(QStringLiteral("addGroupMemberFromPC"),
                             QVariantMap{{"inviteList", gmmInviteList(s)}, {"groupId", s.groupId}});
  co_await std::move(add);
  if (ctx.isAlive())
    gmmCloseWindow(ctx);
}

void gmmFinishPick(const GmmCtx& ctx) {
  // "mention" and "select_user": the caller waits for the picked cards.
  closeGroupRoute(ctx.widget(), QVariant::fromValue(ctx.state().selectList));
}

// --- view ---

struct GmmRow {
  QString title;
  QString sub;
  bool ticked = false;
  bool picked = false;  // a row of the picked list: a cancel mark
  QString avatar;       // the picture's address; empty: the default head
};

// The conversation's picture, else the card's.
QString gmmAvatar(const std::optional<Conversation>& conversation,
                  const std::optional<CardInfo>& card) {
  QString address = conversation ? conversation->headsrc : QString();
  if (address.isEmpty() && card)
    address = gmmText(card->headsrc);
  return address.isEmpty() ? QString() : JidParseUtil::fillUrlWithNavconfig(address);
}

class GmmModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= int(rows_.size()))
      return {};
    if (role == Qt::DisplayRole)
      return rows_[index.row()].title;
    return {};
  }
  void setRows(std::vector<GmmRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const GmmRow& row(int i) const { return rows_[std::size_t(i)]; }

 private:
  std::vector<GmmRow> rows_;
};

class GmmDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(100, 51);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    const auto* model = static_cast<const GmmModel*>(index.model());
    const GmmRow& r = model->row(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect box = o.rect;
    p->fillRect(box, (o.state & QStyle::State_MouseOver) ? QColor(0xF0, 0xF0, 0xF0) : Qt::white);
    paintAvatar(p, QRect(box.left() + 16, box.top() + 8, 36, 36), r.avatar);
    QFont f = o.font;
    const int textLeft = box.left() + 64;
    const int textRight = box.right() - 44;
    f.setPixelSize(13);
    p->setFont(f);
    p->setPen(QColor(0x33, 0x33, 0x33));
    const QFontMetrics fm(f);
    if (r.sub.isEmpty()) {
      p->drawText(QRect(textLeft, box.top(), textRight - textLeft, box.height()),
                  Qt::AlignVCenter | Qt::AlignLeft,
                  fm.elidedText(r.title, Qt::ElideRight, textRight - textLeft));
    } else {
      p->drawText(QRect(textLeft, box.top() + 8, textRight - textLeft, 18),
                  Qt::AlignVCenter | Qt::AlignLeft,
                  fm.elidedText(r.title, Qt::ElideRight, textRight - textLeft));
      QFont s = f;
      s.setPixelSize(11);
      p->setFont(s);
      p->setPen(QColor(0x99, 0x99, 0x99));
      p->drawText(QRect(textLeft, box.top() + 27, textRight - textLeft, 16),
                  Qt::AlignVCenter | Qt::AlignLeft,
                  QFontMetrics(s).elidedText(r.sub, Qt::ElideRight, textRight - textLeft));
    }
    const QRectF mark(box.right() - 34, box.top() + 16, 18, 18);
    if (r.picked) {
      p->setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 1.6));
      p->drawLine(mark.topLeft() + QPointF(4, 4), mark.bottomRight() - QPointF(4, 4));
      p->drawLine(mark.topRight() + QPointF(-4, 4), mark.bottomLeft() + QPointF(4, -4));
    } else {
      CommonCheckBox::paintBox(*p, mark, r.ticked);
    }
    p->setPen(QColor(0xEE, 0xEE, 0xEE));
    p->drawLine(box.left() + 64, box.bottom(), box.right(), box.bottom());
    p->restore();
  }

 private:
  // The member's picture, decoded at cell size by the cell cache, round; the
  // default head while it loads or when there is none.
  static void paintAvatar(QPainter* p, const QRect& face, const QString& address) {
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    QImage picture;
    if (!address.isEmpty())
      picture = CellImageCache::instance().image(address, (QSizeF(face.size()) * dpr).toSize());
    static const QImage fallback =
        ImageUtils::loadAsset(ImageUtils::getImgPath(QStringLiteral("singleHeaderDefault")));
    const QImage& shown = picture.isNull() ? fallback : picture;
    QPainterPath clip;
    clip.addEllipse(QRectF(face));
    p->save();
    p->setClipPath(clip);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    if (shown.isNull())
      p->fillRect(face, QColor(0xEE, 0xEE, 0xEE));
    else
      p->drawImage(QRectF(face), shown);
    p->restore();
  }
};

QPushButton* gmmButton(const QString& text, const char* name, bool filled, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFixedHeight(30);
  b->setMinimumWidth(80);
  b->setCursor(Qt::PointingHandCursor);
  const QString primary = ZVColors::getPrimaryColor(false).name();
  b->setStyleSheet(
      filled ? QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:4px}"
                              "QPushButton:disabled{background:#C8C8C8}")
                   .arg(primary)
             : QStringLiteral("QPushButton{background:white;color:#333333;border:1px solid "
                              "#D0D0D0;border-radius:4px}"));
  return b;
}

class GmmView : public platform::pages::View<GmmState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("groupMemberManagePage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#groupMemberManagePage{background:white}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("groupMemberTitleBar"));
    bar->setFixedHeight(50);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(QStringLiteral("#groupMemberTitleBar{background:#F7F7F7}"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 0, 20, 0);
    title_ = new QLabel(bar);
    title_->setObjectName(QStringLiteral("groupMemberTitle"));
    title_->setStyleSheet(QStringLiteral("font-size:16px;color:#333333"));
    barRow->addWidget(title_);
    barRow->addStretch(1);
    column->addWidget(bar);

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    auto* left = new QWidget(this);
    left->setFixedWidth(320);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    search_ = new QLineEdit(left);
    search_->setObjectName(QStringLiteral("groupMemberSearch"));
    search_->setPlaceholderText(QStringLiteral("搜索"));
    search_->setStyleSheet(QStringLiteral(
        "QLineEdit{background:#F0F0F0;border:none;border-radius:6px;padding:6px 10px}"));
    auto* searchArea = new QWidget(left);
    searchArea->setFixedHeight(60);
    auto* searchBox = new QHBoxLayout(searchArea);
    searchBox->setContentsMargins(14, 12, 14, 12);
    searchBox->addWidget(search_);
    leftColumn->addWidget(searchArea);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (text.isEmpty())
        dispatch(makeAction(GroupMemberManageAction::setSearchList, std::vector<CardInfo>()));
      else
        dispatch(makeAction(GroupMemberManageAction::searchUserByTextFromPC, text));
    });
    candidates_ = listView("groupMemberCandidates", &candidateModel_, left);
    connect(candidates_, &QListView::clicked, this, [this](const QModelIndex& i) {
      const auto all = candidateItems(context().state());
      if (i.row() < int(all.size()))
        dispatch(makeAction(GroupMemberManageAction::tapCandidate, all[std::size_t(i.row())]));
    });
    leftColumn->addWidget(candidates_, 1);
    body->addWidget(left);
    auto* grip = new QWidget(this);
    grip->setFixedWidth(1);
    grip->setAttribute(Qt::WA_StyledBackground, true);
    grip->setStyleSheet(QStringLiteral("background:#F2F2F2"));
    body->addWidget(grip);
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 14, 0, 0);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("groupMemberCount"));
    count_->setContentsMargins(16, 0, 16, 8);
    count_->setStyleSheet(QStringLiteral("font-size:13px;color:#666666"));
    right->addWidget(count_);
    picked_ = listView("groupMemberPicked", &pickedModel_, this);
    connect(picked_, &QListView::clicked, this, [this](const QModelIndex& i) {
      const GmmState s = context().state();
      if (i.row() >= int(s.selectList.size()))
        return;
      const CardInfo card = s.selectList[std::size_t(i.row())];
      const QString jid = gmmJid(card);
      if (jid == s.userId || jid == s.selfId || card.isInGroup) {
        Log::d("已经在群里，不能点");
        return;
      }
      dispatch(makeAction(GroupMemberManageAction::removeUser, card));
    });
    right->addWidget(picked_, 1);
    nameArea_ = new QWidget(this);
    auto* nameRow = new QHBoxLayout(nameArea_);
    nameRow->setContentsMargins(16, 8, 16, 8);
    nameRow->addWidget(new QLabel(QStringLiteral("群名称"), nameArea_));
    groupName_ = new QLineEdit(nameArea_);
    groupName_->setObjectName(QStringLiteral("groupMemberGroupName"));
    groupName_->setPlaceholderText(QStringLiteral(" 取个群名方便后续搜索"));
    groupName_->setStyleSheet(QStringLiteral(
        "QLineEdit{background:#F0F0F0;border:none;border-radius:6px;padding:6px 10px}"));
    nameRow->addWidget(groupName_, 1);
    right->addWidget(nameArea_);
    body->addLayout(right, 1);
    column->addLayout(body, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(16, 10, 16, 10);
    auto* batch = gmmButton(QStringLiteral("批量加人"), "groupMemberBatch", false, this);
    connect(batch, &QPushButton::clicked, this, [this] { openBatchDialog(); });
    buttons->addWidget(batch);
    buttons->addStretch(1);
    auto* cancel = gmmButton(QStringLiteral("取消"), "groupMemberCancel", false, this);
    connect(cancel, &QPushButton::clicked, this, [this] { gmmCloseWindow(context()); });
    buttons->addWidget(cancel);
    ok_ = gmmButton(QStringLiteral("确定"), "groupMemberOk", true, this);
    connect(ok_, &QPushButton::clicked, this, [this] {
      const GmmState s = context().state();
      if (s.selectList.empty())
        return;
      if (!s.groupId.isEmpty())
        dispatch(makeAction(GroupMemberManageAction::addGroupMember));
      else if (s.memberOperationType == QLatin1String("mention") ||
               s.memberOperationType == QLatin1String("select_user"))
        dispatch(makeAction(GroupMemberManageAction::finishPick));
      else
        dispatch(makeAction(GroupMemberManageAction::createGroup, groupName_->text()));
    });
    buttons->addWidget(ok_);
    column->addLayout(buttons);
    QTimer::singleShot(0, search_, [s = QPointer<QLineEdit>(search_)] {
      if (s)
        s->setFocus();
    });
  }

  void render(const GmmState& st) override {
    title_->setText(st.title);
    std::vector<GmmRow> rows;
    for (const GroupMemberCandidate& c : candidateItems(st)) {
      GmmRow r;
      if (c.conversation && !c.conversation->title.isEmpty())
        r.title = c.conversation->title;
      else if (c.card)
        r.title = gmmText(c.card->name);
      if (c.card)
        r.sub = gmmText(c.card->descInfo);
      r.ticked = GroupMemberManagePage::isTicked(st, c);
      r.avatar = gmmAvatar(c.conversation, c.card);
      rows.push_back(r);
    }
    candidateModel_->setRows(std::move(rows));
    std::vector<GmmRow> picks;
    for (const CardInfo& c : st.selectList)
      picks.push_back(
          {gmmText(c.name), gmmText(c.descInfo), true, true, gmmAvatar(std::nullopt, c)});
    pickedModel_->setRows(std::move(picks));
    count_->setText(QStringLiteral("已选择了%1个联系人").arg(st.selectList.size()));
    nameArea_->setVisible(st.memberOperationType == QLatin1String("create_group"));
    ok_->setEnabled(!st.selectList.empty());
  }

  static std::vector<GroupMemberCandidate> candidateItems(const GmmState& s) {
    std::vector<GroupMemberCandidate> out;
    if (s.searchList.empty()) {
      for (const Conversation& c : s.conversationList)
        out.push_back({c, std::nullopt});
    } else {
      for (const CardInfo& c : s.searchList)
        out.push_back({std::nullopt, c});
    }
    return out;
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && e->position().y() < 50 && desktop_window::shell() &&
        window()->windowHandle())
      window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(e);
  }

 private:
  QListView* listView(const char* name, GmmModel** model, QWidget* parent) {
    auto* v = new QListView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setFrameShape(QFrame::NoFrame);
    v->setMouseTracking(true);
    v->setUniformItemSizes(true);
    v->setSelectionMode(QAbstractItemView::NoSelection);
    *model = new GmmModel(v);
    v->setModel(*model);
    v->setItemDelegate(new GmmDelegate(v));
    // A picture decoded later repaints the rows that wait for it.
    connect(&CellImageCache::instance(), &CellImageCache::ready, v->viewport(),
            [vp = v->viewport()](const QString&) { vp->update(); });
    return v;
  }

  void openBatchDialog() {
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("groupMemberBatchDialog"));
    auto* col = new QVBoxLayout(box);
    auto* title = new QLabel(QStringLiteral("批量加人进群"), box);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto* field = new QPlainTextEdit(box);
    field->setObjectName(QStringLiteral("groupMemberBatchField"));
    field->setFixedWidth(300);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 15 + 12);
    field->setPlaceholderText(QStringLiteral("请输入需要加入的同学的ID, 以;分割"));
    col->addWidget(field);
    auto* row = new QHBoxLayout();
    const S s = S::current();
    auto* cancel = gmmButton(s.common_cancel(), "groupMemberBatchCancel", false, box);
    auto* ok = gmmButton(s.common_ok(), "groupMemberBatchOk", true, box);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
    col->addLayout(row);
    QWidget* dialog = CommonDialog::showCustomDialog({box}, QMargins(16, 16, 16, 16),
                                                     AlertDialogView::kDefaultInset);
    QPointer<QWidget> guard(dialog);
    const auto close = [guard](const QString& result) { closeGroupRoute(guard, result); };
    connect(cancel, &QPushButton::clicked, dialog, [close] { close(QStringLiteral("cancel")); });
    QPointer<GmmView> self(this);
    connect(ok, &QPushButton::clicked, dialog, [self, field, close] {
      const QString text = field->toPlainText();
      field->clear();
      if (self)
        self->dispatch(makeAction(GroupMemberManageAction::setBatchUser, text));
      close(QStringLiteral("ok"));
    });
    platform::async::spawn([this, dialog]() -> QCoro::Task<void> {
      auto shown = showAppDialog(this, dialog, false);
      co_await std::move(shown);
    });
  }

  QLabel* title_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListView* candidates_ = nullptr;
  QListView* picked_ = nullptr;
  GmmModel* candidateModel_ = nullptr;
  GmmModel* pickedModel_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* nameArea_ = nullptr;
  QLineEdit* groupName_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace

bool GroupMemberManageState::isPicked(const QString& xmppId) const {
  for (const CardInfo& c : selectList)
    if (gmmJid(c) == xmppId)
      return true;
  return false;
}

QStringList GroupMemberManagePage::batchIds(const QString& text,
                                            const std::vector<CardInfo>& picked,
                                            const QString& domain) {
  QString compact;
  for (const QChar ch : text)
    if (!ch.isSpace())
      compact += ch;
  if (compact.isEmpty())
    return {};
  QStringList ids;
  for (const CardInfo& c : picked)
    ids << gmmJid(c);
  for (QString part : compact.split(QLatin1Char(';'))) {
    if (part.isEmpty())
      continue;
    if (!part.contains(QLatin1Char('@')))
      part += QLatin1Char('@') + domain;
    if (!ids.contains(part))
      ids << part;
  }
  return ids;
}

bool GroupMemberManagePage::isTicked(const GroupMemberManageState& s,
                                     const GroupMemberCandidate& c) {
  const QString convId = c.conversation ? c.conversation->id : QString();
  const QString cardId = c.card ? gmmJid(*c.card) : QString();
  if ((!convId.isEmpty() && s.isPicked(convId)) || (!cardId.isEmpty() && s.isPicked(cardId)))
    return true;
  if (c.card && c.card->isInGroup)
    return true;
  if (c.card && cardId == s.selfId)
    return true;
  return !convId.isEmpty() && s.conversationInGroupList.contains(convId);
}

bool GroupMemberManagePage::isLocked(const GroupMemberManageState& s,
                                     const GroupMemberCandidate& c) {
  const QString convId = c.conversation ? c.conversation->id : QString();
  const QString cardId = c.card ? gmmJid(*c.card) : QString();
  if (!s.userId.isEmpty() && (cardId == s.userId || convId == s.userId))
    return true;
  if (c.card && (c.card->isInGroup || cardId == s.selfId))
    return true;
  return !convId.isEmpty() && s.conversationInGroupList.contains(convId);
}

std::shared_ptr<platform::pages::Page<GmmState>> GroupMemberManagePage::create() {
  auto page = std::make_shared<platform::pages::Page<GmmState>>();
  page->initState = [](const QVariantMap& args) {
    GmmState s;
    s.memberOperationType = args.value(QStringLiteral("memberOperationType")).toString();
    s.groupId = args.value(QStringLiteral("groupId")).toString();
    s.selfId = args.value(QStringLiteral("selfId")).toString();
    const QString mode = s.memberOperationType;
    if (mode == QLatin1String("create_group")) {
      s.userId = args.value(QStringLiteral("userId")).toString();
    } else if (mode == QLatin1String("add_member")) {
      s.title = QStringLiteral("选择联系人");
    } else if (mode == QLatin1String("mention")) {
      s.title = S::current().mention_someone();
    } else if (mode == QLatin1String("select_user")) {
      s.title = QStringLiteral("选择联系人");
      s.presetUserIds = args.value(QStringLiteral("selected_users")).toStringList();
    }
    return s;
  };
  page->reducers
      .on(GroupMemberManageAction::updateSelecteList,
          [](const GmmState& s, const Action& a) {
            GmmState n = s.clone();
            n.selectList = a.as<std::vector<CardInfo>>();
            return n;
          })
      .on(GroupMemberManageAction::setConversationList,
          [](const GmmState& s, const Action& a) {
            GmmState n = s.clone();
            n.conversationList = a.as<std::vector<Conversation>>();
            return n;
          })
      .on(GroupMemberManageAction::setConversationInGroupList,
          [](const GmmState& s, const Action& a) {
            GmmState n = s.clone();
            n.conversationInGroupList = a.as<QStringList>();
            return n;
          })
      .on(GroupMemberManageAction::setSearchList,
          [](const GmmState& s, const Action& a) {
            GmmState n = s.clone();
            n.searchList = a.as<std::vector<CardInfo>>();
            // An emptied field outdates the searches in flight.
            if (n.searchList.empty())
              ++n.searchSerial;
            return n;
          })
      .on(GroupMemberManageAction::beginSearch,
          [](const GmmState& s, const Action&) {
            GmmState n = s.clone();
            ++n.searchSerial;
            return n;
          })
      .on(GroupMemberManageAction::addUser,
          [](const GmmState& s, const Action& a) {
            GmmState n = s.clone();
            n.selectList.push_back(a.as<CardInfo>());
            return n;
          })
      .on(GroupMemberManageAction::removeUser, [](const GmmState& s, const Action& a) {
        GmmState n = s.clone();
        const QString jid = gmmJid(a.as<CardInfo>());
        std::vector<CardInfo> kept;
        for (const CardInfo& c : s.selectList)
          if (gmmJid(c) != jid)
            kept.push_back(c);
        n.selectList = std::move(kept);
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, gmmStart)
      .on(GroupMemberManageAction::getUserCard,
          [](const Action&, const GmmCtx& ctx) { return gmmUserCard(ctx); })
      .on(GroupMemberManageAction::searchUserByTextFromPC,
          [](const Action& a, const GmmCtx& ctx) { return gmmSearch(a.as<QString>(), ctx); })
      .on(GroupMemberManageAction::tapCandidate,
          [](const Action& a, const GmmCtx& ctx) {
            return gmmTap(a.as<GroupMemberCandidate>(), ctx);
          })
      .on(GroupMemberManageAction::setBatchUser,
          [](const Action& a, const GmmCtx& ctx) { return gmmBatch(a.as<QString>(), ctx); })
      .on(GroupMemberManageAction::createGroup,
          [](const Action& a, const GmmCtx& ctx) { return gmmCreate(a.as<QString>(), ctx); })
      .on(GroupMemberManageAction::addGroupMember,
          [](const Action&, const GmmCtx& ctx) { return gmmAdd(ctx); })
      .on(GroupMemberManageAction::finishPick,
          [](const Action&, const GmmCtx& ctx) { gmmFinishPick(ctx); });
  page->view = platform::pages::viewOf<GmmState, GmmView>();
  return page;
}
