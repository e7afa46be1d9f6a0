#include "page/group_card_info_page/group_card_info_page.h"

#include "generated/l10n.h"
#include "page/group_pages.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/toast_utils.h"
#include "views/card_close_button.h"
#include "widgets/load_image.h"
#include "widgets/qr_code_view.h"
#include "window/desktop_window.h"
#include "window/main_window_call.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "platform/windows/window_shell.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using GciState = GroupCardInfoState;
using GciCtx = platform::pages::Context<GroupCardInfoState>;

namespace {

QString gciText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

void gciCloseWindow() {
  if (platform::windows::WindowShell* shell = desktop_window::shell())
    shell->close();
}

std::optional<CardInfo> gciCard(const QVariant& answer) {
  const QString text = answer.toString();
  if (text.trimmed().isEmpty() || text == QLatin1String("null"))
    return std::nullopt;
  try {
    const Json map = Json::parse(text.toStdString());
    if (map.is_object())
      return CardInfo::fromJson(map);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("群名片解析失败: ") + QString::fromUtf8(e.what()));
  }
  return std::nullopt;
}

// The four loads, one after the other.
QCoro::Task<void> gciLoad(GciCtx ctx) {
  const GciState s = ctx.state();
  auto cardCall = main_window_call::call(QStringLiteral("getGroupCardInfoFromDB"), s.groupId);
  std::optional<QVariant> card = co_await std::move(cardCall);
  if (!ctx.isAlive())
    co_return;
  if (card)
    if (auto c = gciCard(*card))
      ctx.dispatch(GroupCardInfoActionCreator::updateGroupInfo(*c));
  auto noticeCall = main_window_call::call(QStringLiteral("getGroupNotificationStatus"), s.groupId);
  std::optional<QVariant> notice = co_await std::move(noticeCall);
  if (!ctx.isAlive())
    co_return;
  if (notice)
    ctx.dispatch(GroupCardInfoActionCreator::updateNotificationOpen(notice->toBool()));
  auto stickCall = main_window_call::call(QStringLiteral("getGroupStickStatus"), s.groupId);
  std::optional<QVariant> stick = co_await std::move(stickCall);
  if (!ctx.isAlive())
    co_return;
  if (stick)
    ctx.dispatch(GroupCardInfoActionCreator::updateStickTop(stick->toBool()));
  auto levelCall =
      main_window_call::call(QStringLiteral("getGroupPermission"),
                             QVariantMap{{"groupId", s.groupId}, {"userId", s.userId}});
  std::optional<QVariant> level = co_await std::move(levelCall);
  if (ctx.isAlive() && level)
    ctx.dispatch(GroupCardInfoActionCreator::setMyAffiliation(level->toLongLong()));
}

void gciStart(const Action&, const GciCtx& ctx) {
  // After the first frame: the window shows with the initial state first.
  QWidget* view = ctx.widget();
  if (!view) {
    platform::async::spawn(gciLoad(ctx));
    return;
  }
  QTimer::singleShot(0, view, [ctx] {
    if (ctx.isAlive())
      platform::async::spawn(gciLoad(ctx));
  });
}

QCoro::Task<void> gciSetNotification(bool wanted, GciCtx ctx) {
  const Json arg{{"groupId", ctx.state().groupId.toStdString()}, {"targetStatus", wanted}};
  auto set = main_window_call::call(QStringLiteral("setGroupNotificationStatus"),
                                    QString::fromStdString(arg.dump()));
  std::optional<QVariant> answer = co_await std::move(set);
  const bool ok = answer && answer->toBool();
  if (ctx.isAlive())
    ctx.dispatch(GroupCardInfoActionCreator::updateNotificationOpen(ok ? wanted : !wanted));
}

QCoro::Task<void> gciSaveCard(GroupCardFields fields, GciCtx ctx) {
  const GciState s = ctx.state();
  // Without the local card the save would blank the server's notice and
  // avatar: nothing is sent.
  if (!s.groupInfo) {
    Log::w(QStringLiteral("没有本地群名片, 不保存: ") + s.groupId);
    co_return;
  }
  const CardInfo& card = *s.groupInfo;
  const QVariantMap map{{"muc_name", gciText(card.groupId)},
                        {"nick", fields.name},
                        {"desc", fields.introduce},
                        {"title", gciText(card.topic)},
                        {"pic", gciText(card.headsrc)}};
  auto save = main_window_call::call(QStringLiteral("setGroupCard"), map);
  std::optional<QVariant> answer = co_await std::move(save);
  if (answer && answer->toBool()) {
    ToastUtils::show(QStringLiteral("success"));
    gciCloseWindow();
  }
}

QCoro::Task<void> gciOpenChat(GciCtx ctx) {
  auto open = main_window_call::call(QStringLiteral("SEND_MESSAGE_FROM_PC"), ctx.state().groupId);
  co_await std::move(open);
  gciCloseWindow();
}

void gciLeave(const char* method, const GciCtx& ctx) {
  const QString name = QString::fromLatin1(method);
  const QString id = ctx.state().groupId;
  // Not awaited: the outcome arrives in the main window as the server's notices.
  platform::async::spawn([name, id]() -> QCoro::Task<void> {
    auto send = main_window_call::call(name, id);
    co_await std::move(send);
  });
  gciCloseWindow();
}

template <class T>
platform::pages::ReducerTable<GciState>::Reducer gciSet(T GciState::*field) {
  return [field](const GciState& s, const Action& a) {
    GciState n = s.clone();
    n.*field = a.as<T>();
    return n;
  };
}

// --- view ---

enum class GciGlyph { bell, bellOff, leave, destroy };

QIcon gciIcon(GciGlyph g, QColor color) {
  QPixmap pm(40, 40);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (g == GciGlyph::bell || g == GciGlyph::bellOff) {
    QPainterPath bell;
    bell.moveTo(4, 14);
    bell.lineTo(16, 14);
    bell.cubicTo(14, 12, 15, 9, 14.5, 7.5);
    bell.cubicTo(14, 4.5, 12, 3.5, 10, 3.5);
    bell.cubicTo(8, 3.5, 6, 4.5, 5.5, 7.5);
    bell.cubicTo(5, 9, 6, 12, 4, 14);
    p.drawPath(bell);
    p.drawLine(QPointF(8.5, 16.5), QPointF(11.5, 16.5));
    if (g == GciGlyph::bellOff)
      p.drawLine(QPointF(3, 3), QPointF(17, 17));
  } else if (g == GciGlyph::leave) {
    p.drawPolyline(QPolygonF({QPointF(9, 3), QPointF(4, 3), QPointF(4, 17), QPointF(9, 17)}));
    p.drawLine(QPointF(8, 10), QPointF(17, 10));
    p.drawPolyline(QPolygonF({QPointF(14, 7), QPointF(17, 10), QPointF(14, 13)}));
  } else {
    p.drawLine(QPointF(4, 5), QPointF(16, 5));
    p.drawLine(QPointF(8, 3), QPointF(12, 3));
    p.drawPolyline(
        QPolygonF({QPointF(5.5, 5), QPointF(6.5, 17), QPointF(13.5, 17), QPointF(14.5, 5)}));
    p.drawLine(QPointF(8.5, 8), QPointF(8.5, 14));
    p.drawLine(QPointF(11.5, 8), QPointF(11.5, 14));
  }
  return QIcon(pm);
}

QToolButton* gciRoundButton(const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFixedSize(30, 30);
  b->setIconSize(QSize(20, 20));
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(
      QStringLiteral("QToolButton{border:none;border-radius:15px;background:white}"
                     "QToolButton:hover{background:#E8E8E8}"));
  return b;
}

// A field without a frame until it has the focus; leaving it asks to save.
class GciField : public QLineEdit {
 public:
  explicit GciField(QWidget* parent) : QLineEdit(parent) {
    setStyleSheet(
        QStringLiteral("QLineEdit{border:1px solid transparent;font-size:14px;"
                       "color:#333333;background:transparent;padding:2px}"
                       "QLineEdit:focus{border:1px solid #C8C8C8;background:white}"));
  }
  std::function<void()> onFocusLost;

 protected:
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    if (onFocusLost)
      onFocusLost();
  }
};

class GciView : public platform::pages::View<GciState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("groupCardInfoPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#groupCardInfoPage{background:white}"));
    const S s = S::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(0);

    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("groupCardHeader"));
    band->setAttribute(Qt::WA_StyledBackground, true);
    band->setStyleSheet(QStringLiteral("#groupCardHeader{background:#F5F5F5}"));
    auto* header = new QHBoxLayout(band);
    header->setContentsMargins(20, 30, 20, 24);
    header->setSpacing(12);
    avatarBox_ = new QWidget(band);
    avatarBox_->setFixedSize(60, 60);
    new QVBoxLayout(avatarBox_);
    avatarBox_->layout()->setContentsMargins(0, 0, 0, 0);
    header->addWidget(avatarBox_, 0, Qt::AlignVCenter);
    name_ = new QLabel(band);
    name_->setObjectName(QStringLiteral("groupCardName"));
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name_->setWordWrap(true);
    name_->setStyleSheet(QStringLiteral("font-size:17px;color:#333333"));
    name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2 + 24);
    header->addWidget(name_, 1);
    notice_ = gciRoundButton("groupCardNotification", band);
    connect(notice_, &QToolButton::clicked, this, [this] {
      dispatch(
          GroupCardInfoActionCreator::setNotificationOpen(!context().state().isNotificationOpen));
    });
    header->addWidget(notice_);
    leave_ = gciRoundButton("groupCardLeave", band);
    leave_->setIcon(gciIcon(GciGlyph::leave, QColor(0x66, 0x66, 0x66)));
    leave_->setToolTip(QStringLiteral("删除并退出"));
    connect(leave_, &QToolButton::clicked, this,
            [this] { confirm(S::current().leave_group_confirm(), false); });
    header->addWidget(leave_);
    destroy_ = gciRoundButton("groupCardDestroy", band);
    destroy_->setIcon(gciIcon(GciGlyph::destroy, QColor(0xF5, 0x4B, 0x4B)));
    destroy_->setToolTip(QStringLiteral("销毁群"));
    connect(destroy_, &QToolButton::clicked, this,
            [this] { confirm(S::current().delete_group_confirm(), true); });
    header->addWidget(destroy_);
    column->addWidget(band);

    auto* rows = new QVBoxLayout();
    rows->setContentsMargins(20, 10, 20, 0);
    rows->setSpacing(0);
    const auto row = [&](const QString& label, QWidget* value, Qt::Alignment align) {
      auto* r = new QHBoxLayout();
      r->setSpacing(10);
      auto* l = new QLabel(label, this);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      l->setFixedWidth(80);
      l->setStyleSheet(QStringLiteral("font-size:14px;color:#999999"));
      r->addWidget(l, 0, align);
      r->addWidget(value, 1, align);
      auto* box = new QWidget(this);
      box->setMinimumHeight(44);
      box->setLayout(r);
      r->setContentsMargins(0, 6, 0, 6);
      rows->addWidget(box);
    };
    nameField_ = new GciField(this);
    nameField_->setObjectName(QStringLiteral("groupCardNameField"));
    nameField_->setPlaceholderText(s.groupchat_name());
    nameField_->onFocusLost = [this] { save(); };
    row(s.groupchat_name(), nameField_, Qt::AlignVCenter);
    qr_ = new QrCodeView(this);
    qr_->setObjectName(QStringLiteral("groupCardQrCode"));
    qr_->setFixedSize(120, 120);
    row(s.groupchat_qrcode(), qr_, Qt::AlignTop | Qt::AlignLeft);
    // The number is one long word: it breaks anywhere to show whole, and stays
    // selectable without anything added to what is copied.
    groupId_ = new QTextEdit(this);
    groupId_->setObjectName(QStringLiteral("groupCardId"));
    groupId_->setReadOnly(true);
    groupId_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    groupId_->setFrameShape(QFrame::NoFrame);
    groupId_->setWordWrapMode(QTextOption::WrapAnywhere);
    groupId_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    groupId_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    groupId_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    groupId_->setStyleSheet(
        QStringLiteral("QTextEdit{font-size:14px;color:#333333;background:transparent}"));
    groupId_->document()->setDocumentMargin(0);
    QObject::connect(groupId_->document()->documentLayout(),
                     &QAbstractTextDocumentLayout::documentSizeChanged, groupId_,
                     [field = groupId_](const QSizeF& size) {
                       field->setFixedHeight(int(std::ceil(size.height())));
                     });
    row(s.groupchat_id(), groupId_, Qt::AlignVCenter);
    introField_ = new GciField(this);
    introField_->setObjectName(QStringLiteral("groupCardIntroduceField"));
    introField_->setPlaceholderText(s.groupchat_introduce());
    introField_->onFocusLost = [this] { save(); };
    row(s.groupchat_introduce(), introField_, Qt::AlignVCenter);
    column->addLayout(rows);
    column->addStretch(1);

    auto* send = new QPushButton(s.send_message(), this);
    send->setObjectName(QStringLiteral("groupCardSendMessage"));
    send->setCursor(Qt::PointingHandCursor);
    send->setFixedHeight(40);
    send->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                       "border-radius:4px;font-size:15px}")
                            .arg(ZVColors::getPrimaryColor(false).name()));
    connect(send, &QPushButton::clicked, this,
            [this] { dispatch(GroupCardInfoActionCreator::openChat()); });
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(20, 0, 20, 0);
    bottom->addWidget(send);
    column->addLayout(bottom);

    // A card window has no title bar: its own × closes it, as Escape does.
    if (MultipleWindowUtils::hasParentWindow())
      new CardCloseButton(this, QStringLiteral("groupCardClose"), [] { gciCloseWindow(); });
  }

  void render(const GciState& st) override {
    const S s = S::current();
    const QString headsrc = st.groupInfo ? gciText(st.groupInfo->headsrc) : QString();
    if (!avatar_ || headsrc != shownAvatar_) {
      shownAvatar_ = headsrc;
      delete avatar_;
      LoadImage::Options o;
      o.url = headsrc;
      o.width = 60;
      o.height = 60;
      o.fit = BoxFit::cover;
      o.rounded = true;
      o.defaultImage = QStringLiteral("none");
      avatar_ = new LoadImage(o, avatarBox_);
      avatar_->setFixedSize(60, 60);
      avatarBox_->layout()->addWidget(avatar_);
      avatar_->show();
    }
    name_->setText(st.groupInfo ? gciText(st.groupInfo->name) : QString());
    notice_->setIcon(gciIcon(st.isNotificationOpen ? GciGlyph::bell : GciGlyph::bellOff,
                             QColor(0x66, 0x66, 0x66)));
    notice_->setToolTip(st.isNotificationOpen ? s.undisturb() : s.cancel_undisturb());
    destroy_->setVisible(st.myAffiliation == 0);
    // The fields follow a card when it arrives or changes, not every rebuild.
    if (st.cardSerial != appliedCard_) {
      appliedCard_ = st.cardSerial;
      nameField_->setText(st.groupInfo ? gciText(st.groupInfo->name) : QString());
      introField_->setText(st.groupInfo ? gciText(st.groupInfo->introduce) : QString());
      nameField_->setCursorPosition(0);
      introField_->setCursorPosition(0);
    }
    qr_->setData(GroupCardInfoPage::qrText(st.groupId));
    if (groupId_->toPlainText() != st.groupId)
      groupId_->setPlainText(st.groupId);
  }

 protected:
  // A titleless window: a drag anywhere that is not a control moves it.
  void mousePressEvent(QMouseEvent* e) override {
    setFocus();  // a click beside the fields ends their editing
    if (e->button() == Qt::LeftButton && desktop_window::shell() && window()->windowHandle())
      window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(e);
  }

 private:
  void save() {
    dispatch(GroupCardInfoActionCreator::pcSetGroupCard({nameField_->text(), introField_->text()}));
  }
  void confirm(const QString& text, bool destroy) {
    const S s = S::current();
    auto* ok = new QPushButton(s.common_ok());
    ok->setObjectName(QStringLiteral("groupCardConfirmOk"));
    auto* cancel = new QPushButton(s.common_cancel());
    cancel->setObjectName(QStringLiteral("groupCardConfirmCancel"));
    QWidget* dialog = CommonDialog::showCommonDialog(s.common_prompt(), text, {cancel, ok});
    dialog->setObjectName(destroy ? QStringLiteral("groupCardDestroyDialog")
                                  : QStringLiteral("groupCardLeaveDialog"));
    QPointer<QWidget> guard(dialog);
    QPointer<GciView> self(this);
    // "确定" leaves the dialog up: the effect closes the whole window.
    QObject::connect(ok, &QPushButton::clicked, dialog, [self, destroy] {
      if (self)
        self->dispatch(destroy ? GroupCardInfoActionCreator::destroyGroup()
                               : GroupCardInfoActionCreator::quitGroup());
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [guard] { closeGroupRoute(guard, QVariant()); });
    platform::async::spawn([this, dialog]() -> QCoro::Task<void> {
      auto shown = showAppDialog(this, dialog);
      co_await std::move(shown);
    });
  }

  QWidget* avatarBox_ = nullptr;
  LoadImage* avatar_ = nullptr;
  QString shownAvatar_;
  QLabel* name_ = nullptr;
  QToolButton* notice_ = nullptr;
  QToolButton* leave_ = nullptr;
  QToolButton* destroy_ = nullptr;
  GciField* nameField_ = nullptr;
  GciField* introField_ = nullptr;
  QrCodeView* qr_ = nullptr;
  QTextEdit* groupId_ = nullptr;
  std::int64_t appliedCard_ = -1;
};

}  // namespace

Action GroupCardInfoActionCreator::updateGroupInfo(std::optional<CardInfo> card) {
  return makeAction(GroupCardInfoAction::updateGroupInfo, std::move(card));
}
Action GroupCardInfoActionCreator::updateNotificationOpen(bool on) {
  return makeAction(GroupCardInfoAction::updateNotificationOpen, on);
}
Action GroupCardInfoActionCreator::updateStickTop(bool on) {
  return makeAction(GroupCardInfoAction::updateStickTop, on);
}
Action GroupCardInfoActionCreator::setMyAffiliation(std::int64_t level) {
  return makeAction(GroupCardInfoAction::setMyAffiliation, level);
}
Action GroupCardInfoActionCreator::setNotificationOpen(bool wanted) {
  return makeAction(GroupCardInfoAction::setNotificationOpen, wanted);
}
Action GroupCardInfoActionCreator::openChat() {
  return makeAction(GroupCardInfoAction::openChat);
}
Action GroupCardInfoActionCreator::pcSetGroupCard(GroupCardFields fields) {
  return makeAction(GroupCardInfoAction::pcSetGroupCard, std::move(fields));
}
Action GroupCardInfoActionCreator::quitGroup() {
  return makeAction(GroupCardInfoAction::quitGroup);
}
Action GroupCardInfoActionCreator::destroyGroup() {
  return makeAction(GroupCardInfoAction::destroyGroup);
}

QString GroupCardInfoPage::qrText(const QString& groupId) {
  return QStringLiteral("zorvi://group?id=") + groupId;
}

std::shared_ptr<platform::pages::Page<GciState>> GroupCardInfoPage::create() {
  auto page = std::make_shared<platform::pages::Page<GciState>>();
  page->initState = [](const QVariantMap& args) {
    GciState s;
    s.groupId = args.value(QStringLiteral("groupId")).toString();
    s.userId = args.value(QStringLiteral("userId")).toString();
    return s;
  };
  page->reducers
      .on(GroupCardInfoAction::updateGroupInfo,
          [](const GciState& s, const Action& a) {
            GciState n = s.clone();
            n.groupInfo = a.as<std::optional<CardInfo>>();
            ++n.cardSerial;
            return n;
          })
      .on(GroupCardInfoAction::updateNotificationOpen, gciSet(&GciState::isNotificationOpen))
      .on(GroupCardInfoAction::updateStickTop, gciSet(&GciState::isStickTop))
      .on(GroupCardInfoAction::setMyAffiliation, gciSet(&GciState::myAffiliation));
  page->effects.on(platform::pages::Lifecycle::initState, gciStart)
      .on(GroupCardInfoAction::setNotificationOpen,
          [](const Action& a, const GciCtx& ctx) { return gciSetNotification(a.as<bool>(), ctx); })
      .on(GroupCardInfoAction::pcSetGroupCard,
          [](const Action& a, const GciCtx& ctx) {
            return gciSaveCard(a.as<GroupCardFields>(), ctx);
          })
      .on(GroupCardInfoAction::openChat,
          [](const Action&, const GciCtx& ctx) { return gciOpenChat(ctx); })
      .on(GroupCardInfoAction::quitGroup,
          [](const Action&, const GciCtx& ctx) { gciLeave("quitGroup", ctx); })
      .on(GroupCardInfoAction::destroyGroup,
          [](const Action&, const GciCtx& ctx) { gciLeave("destroyGroup", ctx); });
  page->view = platform::pages::viewOf<GciState, GciView>();
  return page;
}
