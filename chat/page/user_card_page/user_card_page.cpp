#include "page/user_card_page/user_card_page.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/conversation.h"
#include "models/user_profile/user_profile.h"
#include "models/zorvi_base_info.h"
#include "page/large_avatar_page/large_avatar_page.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "views/card_close_button.h"
#include "widgets/load_image.h"
#include "window/desktop_window.h"

#include "platform/async/spawn.h"
#include "platform/plaintext/plain_text.h"
#include "platform/windows/window_hub.h"
#include "platform/windows/window_shell.h"

#include <algorithm>
#include <vector>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

using platform::pages::Action;
using platform::pages::makeAction;
using UcState = UserCardState;
using UcCtx = platform::pages::Context<UserCardState>;

namespace {

// Characters of another's signature that the card lays out (some four lines).
constexpr int kUcMoodShown = 200;

std::optional<QString>& ucMailDomainOverride() {
  static std::optional<QString> domain;
  return domain;
}

QString ucText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

QString ucJid(const UcState& s) {
  return s.userIdDomain.value_or(QString());
}

QString ucDepartment(const UcState& s) {
  if (!s.info)
    return QString();
  const QString path = ucText(s.info->descInfo);
  return path.isEmpty() ? ucText(s.info->descinfo) : path;
}

// Whether the initialisation numbered `serial` is still the one shown: after any
// wait the person may have changed, and a late answer must not cover the new one.
bool ucCurrent(const UcCtx& ctx, std::int64_t serial) {
  return ctx.isAlive() && ctx.state().loadSerial == serial;
}

// A window method's answer; none when the call failed or had no answer.
QCoro::Task<std::optional<QVariant>> ucCall(QString name, QVariant argument) {
  try {
    QCoro::Task<QVariant> call = MultipleWindowUtils::callWindowMethod(name, std::move(argument));
    QVariant answer = co_await std::move(call);
    if (!answer.isValid())
      co_return std::nullopt;
    co_return answer;
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("名片窗口调用 ") + name + QStringLiteral(" 失败: ") +
           QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

// A card as the main window sends it: JSON text, empty or "null" for none.
std::optional<CardInfo> ucCardFromText(const QVariant& answer) {
  const QString text = answer.toString();
  if (text.isEmpty() || text == QLatin1String("null"))
    return std::nullopt;
  try {
    const Json map = Json::parse(text.toStdString());
    if (!map.is_object())
      return std::nullopt;
    return CardInfo::fromJson(map);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("名片解析失败: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

OpsUserInfoEntity ucOpsFromText(const QVariant& answer) {
  const QString text = answer.toString();
  if (text.isEmpty())
    return UserCardPage::emptyOpsInfo();
  try {
    const Json map = Json::parse(text.toStdString());
    if (map.is_object())
      return OpsUserInfoEntity::fromMap(map);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("组织信息解析失败: ") + QString::fromUtf8(e.what()));
  }
  return UserCardPage::emptyOpsInfo();
}

// The card window closes itself after handing its work to the main window.
void ucCloseWindow() {
  if (platform::windows::WindowShell* shell = desktop_window::shell())
    shell->close();
}

// The five window methods, one after the other.
QCoro::Task<void> ucLoadFromMainWindow(UcCtx ctx, std::int64_t serial) {
  const QString jid = ucJid(ctx.state());
  auto nameCall = ucCall(QStringLiteral("GET_LOGINED_USER_NAME"), QVariant());
  std::optional<QVariant> name = co_await std::move(nameCall);
  if (!name || !ucCurrent(ctx, serial))
    co_return;
  ctx.dispatch(UserCardActionCreator::setLoginedUserName(name->toString()));
  auto localCall = ucCall(QStringLiteral("getLocalUserCardInfoFromPC"), jid);
  std::optional<QVariant> local = co_await std::move(localCall);
  if (!local || !ucCurrent(ctx, serial))
    co_return;
  if (auto card = ucCardFromText(*local))
    ctx.dispatch(UserCardActionCreator::updateInfo(*card));
  auto opsCall = ucCall(QStringLiteral("getOpsInfoFromPC"), jid);
  std::optional<QVariant> ops = co_await std::move(opsCall);
  if (!ops || !ucCurrent(ctx, serial))
    co_return;
  ctx.dispatch(UserCardActionCreator::updateOpsInfo(ucOpsFromText(*ops)));
  auto starCall = ucCall(QStringLiteral("getStarManStatusFromPC"), jid);
  std::optional<QVariant> star = co_await std::move(starCall);
  if (!star || !ucCurrent(ctx, serial))
    co_return;
  ctx.dispatch(UserCardActionCreator::updateIsStarMan(star->toBool()));
  auto netCall = ucCall(QStringLiteral("getNetUserCardInfoFromPC"), jid);
  std::optional<QVariant> net = co_await std::move(netCall);
  if (!net || !ucCurrent(ctx, serial))
    co_return;
  if (auto card = ucCardFromText(*net))
    ctx.dispatch(UserCardActionCreator::updateInfo(*card));
}

QCoro::Task<void> ucLoadCard(UcCtx ctx, std::int64_t serial, QString jid) {
  auto localRead = ImUsercardManager::instance().getUserInfoByUserIdFromLocal(jid);
  std::optional<CardInfo> local = co_await std::move(localRead);
  if (!ucCurrent(ctx, serial))
    co_return;
  if (local)
    ctx.dispatch(UserCardActionCreator::updateInfo(*local));
  auto netRead = ImUsercardManager::instance().getUserInfoByUserId(jid, true);
  CardInfo net = co_await std::move(netRead);
  if (ucCurrent(ctx, serial))
    ctx.dispatch(UserCardActionCreator::updateInfo(net));
}

QCoro::Task<void> ucLoadOps(UcCtx ctx, std::int64_t serial, QString jid) {
  auto opsRead = ImHttpManager::getOpsUserInfo(jid);
  std::optional<OpsUserInfoEntity> ops = co_await std::move(opsRead);
  if (ucCurrent(ctx, serial))
    ctx.dispatch(UserCardActionCreator::updateOpsInfo(ops ? *ops : UserCardPage::emptyOpsInfo()));
}

QCoro::Task<void> ucLoadStar(UcCtx ctx, std::int64_t serial, QString jid) {
  auto starRead = UserCardPage::getStarManStatusFromPC(jid);
  const bool star = co_await std::move(starRead);
  if (ucCurrent(ctx, serial))
    ctx.dispatch(UserCardActionCreator::updateIsStarMan(star));
}

void ucInitialise(const UcCtx& ctx) {
  ctx.dispatch(makeAction(UserCardAction::beginLoad));
  const std::int64_t serial = ctx.state().loadSerial;
  ctx.dispatch(UserCardActionCreator::setPhoneNumPC(std::nullopt));
  const UcState s = ctx.state();
  if (!s.embeddedInStructure) {
    // After the next frame, as the window's first paint comes first.
    QWidget* view = ctx.widget();
    if (!view) {
      platform::async::spawn(ucLoadFromMainWindow(ctx, serial));
      return;
    }
    QTimer::singleShot(0, view, [ctx, serial] {
      if (ucCurrent(ctx, serial))
        platform::async::spawn(ucLoadFromMainWindow(ctx, serial));
    });
    return;
  }
  ctx.dispatch(UserCardActionCreator::setLoginedUserName(ZorviBaseInfo::_instance().userName));
  const QString jid = ucJid(s);
  platform::async::spawn(ucLoadCard(ctx, serial, jid));
  platform::async::spawn(ucLoadOps(ctx, serial, jid));
  platform::async::spawn(ucLoadStar(ctx, serial, jid));
}

void ucStart(const Action&, const UcCtx& ctx) {
  const UcState s = ctx.state();
  // Mounted before anyone is chosen (the organisation tree): nothing to show yet.
  if (ucJid(s).isEmpty())
    return;
  // Opened by route in the main window: no parent window answers, so the card
  // reads for itself as an embedded one does.
  if (!s.embeddedInStructure && !MultipleWindowUtils::hasParentWindow())
    ctx.dispatch(UserCardActionCreator::updateEmbeddedInStructure(true));
  ucInitialise(ctx);
}

void ucChangeShowingUser(const Action& a, const UcCtx& ctx) {
  ctx.dispatch(UserCardActionCreator::updateXmppId(a.as<QString>()));
  ucInitialise(ctx);
}

void ucChangeFromStructure(const Action& a, const UcCtx& ctx) {
  ctx.dispatch(UserCardActionCreator::updateEmbeddedInStructure(true));
  ucChangeShowingUser(a, ctx);
}

QCoro::Task<void> ucPhoneLookUp(UcCtx ctx) {
  const UcState s = ctx.state();
  if (s.phoneNum && !s.phoneNum->isEmpty())
    co_return;
  const std::int64_t serial = s.loadSerial;
  const QString jid = ucJid(s);
  std::optional<QString> number;
  if (s.embeddedInStructure) {
    auto lookUp = UserCardPage::getPhoneNumberFromPC(jid);
    number = co_await std::move(lookUp);
  } else {
    auto lookUp = ucCall(QStringLiteral("getPhoneNumberFromPC"), jid);
    std::optional<QVariant> answer = co_await std::move(lookUp);
    if (answer && !answer->isNull())
      number = answer->toString();
  }
  // The number of someone no longer shown is not copied nor shown.
  if (!ucCurrent(ctx, serial))
    co_return;
  if (number && !number->isEmpty()) {
    QGuiApplication::clipboard()->setText(*number);
    ToastUtils::show(S::current().phone_number_copied());
  }
  ctx.dispatch(UserCardActionCreator::setPhoneNumPC(number));
}

QCoro::Task<void> ucOpenChat(UcCtx ctx) {
  const UcState s = ctx.state();
  const QString xmppId = s.info ? ucText(s.info->xmppId) : QString();
  if (!s.embeddedInStructure) {
    auto send = ucCall(QStringLiteral("SEND_MESSAGE_FROM_PC"), xmppId);
    co_await std::move(send);
    ucCloseWindow();
    co_return;
  }
  ctx.dispatch(StatusBarActionCreator::setCurrentTabIndex(0));
  commonStatusBarTapAction([ctx](const Action& a) { ctx.dispatch(a); });
  UserCardPage::sendMessageFromPC(xmppId);
}

QCoro::Task<void> ucOpenAvatar(UcCtx ctx) {
  const UcState s = ctx.state();
  const QVariantMap args{
      {QStringLiteral("userId"), s.info ? ucText(s.info->userId) : QString()},
      {QStringLiteral("AVATAR_URL"), s.info ? ucText(s.info->headsrc) : QString()}};
  if (!s.embeddedInStructure) {
    auto open = ucCall(QStringLiteral("OPEN_AVATAR_WINDOW"), args);
    co_await std::move(open);
    ucCloseWindow();
    co_return;
  }
  showAvatarDialog(ctx.widget(), args);
}

void ucTapSupervisor(const Action&, const UcCtx& ctx) {
  const UcState s = ctx.state();
  const QString leader = s.opsInfo ? ucText(s.opsInfo->zorviId) : QString();
  if (leader.isEmpty())
    return;
  QString jid = JidParseUtil::usernameToJid(leader);
  // A card window holds no navigation document: the supervisor then shares the
  // shown person's domain.
  if (jid.endsWith(QLatin1Char('@')))
    jid += JidParseUtil::parseDomain(ucJid(s));
  if (jid != ucJid(s))
    ctx.dispatch(UserCardActionCreator::changeShowingUser(jid));
}

void ucTapDepartment(const Action&, const UcCtx& ctx) {
  auto& storage = StorageUtil::_ins();
  const QString key = QStringLiteral("str_invisible");
  if (storage.containsKey(key) && !storage.getBool(key).value_or(false))
    return;
  const UcState s = ctx.state();
  const QString path = ucDepartment(s);
  if (s.embeddedInStructure) {
    EventBus::instance().commit(QStringLiteral("OPEN_DEPARTMENT"), path);
    return;
  }
  platform::async::spawn([path]() -> QCoro::Task<void> {
    auto open = ucCall(QStringLiteral("OPEN_DEPARTMENT_FROM_PC"), path);
    co_await std::move(open);
  });
}

QCoro::Task<void> ucSaveMood(Action a, UcCtx ctx) {
  const UcState s = ctx.state();
  if (!UserCardPage::isOwnCard(s))
    co_return;
  const QString text = a.as<QString>();
  if (!s.embeddedInStructure) {
    auto save = ucCall(QStringLiteral("SAVE_MOOD"), text);
    co_await std::move(save);
    co_return;
  }
  try {
    auto save = ImHttpManager::saveMood(text);
    co_await std::move(save);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("签名保存失败: ") + QString::fromUtf8(e.what()));
  }
}

template <class T>
platform::pages::ReducerTable<UcState>::Reducer ucSet(T UcState::*field) {
  return [field](const UcState& s, const Action& a) {
    UcState n = s.clone();
    n.*field = a.as<T>();
    return n;
  };
}

// --- view ---

constexpr int kUcAvatar = 60;

// The gender mark after the name: a circle with the symbol's stroke, red for
// female and blue for male.
class UcGenderMark : public QWidget {
 public:
  UcGenderMark() { setFixedSize(16, 16); }
  void setGender(const std::optional<std::string>& gender) {
    female_ = gender && *gender == "2";
    setVisible(gender.has_value());
    setProperty("female", female_);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(female_ ? QColor(0xF5, 0x4B, 0x64) : QColor(0x3A, 0x8D, 0xF7), 1.6));
    p.setBrush(Qt::NoBrush);
    if (female_) {
      p.drawEllipse(QPointF(8, 6), 4.5, 4.5);
      p.drawLine(QPointF(8, 10.5), QPointF(8, 15));
      p.drawLine(QPointF(5.5, 13), QPointF(10.5, 13));
    } else {
      p.drawEllipse(QPointF(6.5, 9.5), 4.5, 4.5);
      p.drawLine(QPointF(9.7, 6.3), QPointF(14, 2));
      p.drawLine(QPointF(10, 2), QPointF(14, 2));
      p.drawLine(QPointF(14, 2), QPointF(14, 6));
    }
  }

 private:
  bool female_ = false;
};

// A value that reacts to a tap (department, supervisor, phone number).
class UcTapLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
};

// The own mood: saved whenever the field loses the focus. A signature is one line that
// may wrap: Enter ends the edit (and so saves) instead of breaking the line.
class UcMoodField : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  std::function<void(const QString&)> onFocusLost;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      clearFocus();
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QPlainTextEdit::focusOutEvent(e);
    if (onFocusLost)
      onFocusLost(toPlainText());
  }
};

class UcView : public platform::pages::View<UcState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("userCardPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#userCardPage{background:white}"));
    const S s = S::current();
    const QColor accent = ZVColors::getPrimaryColor(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    avatarBox_ = new QWidget(this);
    avatarBox_->setObjectName(QStringLiteral("userCardAvatar"));
    avatarBox_->setFixedSize(kUcAvatar, kUcAvatar);
    avatarBox_->setCursor(Qt::PointingHandCursor);
    avatarBox_->installEventFilter(this);
    new QVBoxLayout(avatarBox_);
    avatarBox_->layout()->setContentsMargins(0, 0, 0, 0);
    header->addWidget(avatarBox_, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout();
    names->setSpacing(6);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(6);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("userCardName"));
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name_->setWordWrap(true);
    name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2 + 22);
    name_->setStyleSheet(QStringLiteral("font-size:18px;color:#333333"));
    nameRow->addWidget(name_);
    gender_ = new UcGenderMark();
    gender_->setObjectName(QStringLiteral("userCardGender"));
    gender_->setParent(this);
    nameRow->addWidget(gender_, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    names->addLayout(nameRow);
    mood_ = new UcTapLabel(this);
    mood_->setObjectName(QStringLiteral("userCardMood"));
    mood_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mood_->onTap = [this] {
      if (!wholeMood_.isEmpty() && !mood_->hasSelectedText())
        showWholeMood();
    };
    mood_->setWordWrap(true);
    mood_->setStyleSheet(QStringLiteral("font-size:13px;color:#999999"));
    names->addWidget(mood_);
    moodField_ = new UcMoodField(this);
    moodField_->setObjectName(QStringLiteral("userCardMoodField"));
    moodField_->setPlaceholderText(s.my_profile_sign());
    moodField_->setFrameShape(QFrame::NoFrame);
    moodField_->setStyleSheet(QStringLiteral("font-size:13px;color:#666666;background:#F7F7F7"));
    const int line = moodField_->fontMetrics().lineSpacing();
    moodField_->setMinimumHeight(line + 12);
    moodField_->setMaximumHeight(line * 3 + 12);
    moodField_->onFocusLost = [this](const QString& text) {
      dispatch(UserCardActionCreator::moodFocusLost(text));
    };
    names->addWidget(moodField_);
    header->addLayout(names, 1);
    column->addLayout(header);
    column->addSpacing(24);

    std::vector<QLabel*> labels;
    const auto row = [&](const QString& label, const char* name) {
      auto* r = new QHBoxLayout();
      r->setSpacing(12);
      auto* l = new QLabel(label, this);
      labels.push_back(l);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      l->setStyleSheet(QStringLiteral("font-size:14px;color:#999999"));
      r->addWidget(l);
      auto* v = new UcTapLabel(this);
      v->setObjectName(QString::fromLatin1(name));
      v->setWordWrap(true);
      v->setStyleSheet(QStringLiteral("font-size:14px;color:#333333"));
      r->addWidget(v, 1);
      column->addLayout(r);
      column->addSpacing(14);
      return v;
    };
    const auto tappable = [&](UcTapLabel* v, std::function<void()> tap) {
      v->setCursor(Qt::PointingHandCursor);
      v->setStyleSheet(QStringLiteral("font-size:14px;color:%1").arg(accent.name()));
      v->onTap = std::move(tap);
    };
    number_ = row(s.employee_number(), "userCardNumber");
    number_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    userId_ = row(s.user_id(), "userCardUserId");
    userId_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    email_ = row(s.work_email(), "userCardEmail");
    email_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    department_ = row(s.department(), "userCardDepartment");
    department_->setMaximumHeight(department_->fontMetrics().lineSpacing() * 3 + 4);
    tappable(department_, [this] { dispatch(UserCardActionCreator::tapDepartment()); });
    supervisor_ = row(s.direct_supervisor(), "userCardSupervisor");
    tappable(supervisor_, [this] { dispatch(UserCardActionCreator::tapSupervisor()); });
    phone_ = row(s.mobile_number(), "userCardPhone");
    tappable(phone_, [this] { dispatch(UserCardActionCreator::getPhoneNum()); });
    // One label column, as wide as its widest label in the shown language (72 at least).
    int labelWidth = 72;
    for (QLabel* l : labels) {
      l->ensurePolished();  // the style sheet's font
      labelWidth = std::max(labelWidth, l->sizeHint().width());
    }
    for (QLabel* l : labels)
      l->setFixedWidth(labelWidth);
    column->addStretch(1);

    auto* send = new QPushButton(s.send_message(), this);
    send->setObjectName(QStringLiteral("userCardSendMessage"));
    send->setCursor(Qt::PointingHandCursor);
    send->setFixedHeight(40);
    send->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                       "border-radius:4px;font-size:15px}")
                            .arg(accent.name()));
    connect(send, &QPushButton::clicked, this,
            [this] { dispatch(UserCardActionCreator::openChat()); });
    column->addWidget(send);

    // A card window has no title bar: its own × closes it, as Escape does.
    if (MultipleWindowUtils::hasParentWindow())
      new CardCloseButton(this, QStringLiteral("userCardClose"), [] { ucCloseWindow(); });
  }

  void render(const UcState& st) override {
    const S s = S::current();
    const QString headsrc = st.info ? ucText(st.info->headsrc) : QString();
    if (!avatar_ || headsrc != shownAvatar_) {
      shownAvatar_ = headsrc;
      delete avatar_;
      LoadImage::Options o;
      o.url = headsrc;
      o.width = kUcAvatar;
      o.height = kUcAvatar;
      o.fit = BoxFit::cover;
      o.rounded = true;
      o.defaultImage = QStringLiteral("singleHeaderDefault");
      avatar_ = new LoadImage(o, avatarBox_);
      avatar_->setFixedSize(kUcAvatar, kUcAvatar);
      avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
      avatarBox_->layout()->addWidget(avatar_);
      avatar_->show();
    }
    name_->setText(st.info ? ucText(st.info->name) : QString());
    if (st.info)
      gender_->setGender(st.info->gender);
    else
      gender_->setVisible(false);
    const bool own = UserCardPage::isOwnCard(st);
    moodField_->setVisible(own);
    mood_->setVisible(!own);
    const QString mood = st.info ? ucText(st.info->mood) : QString();
    // Whatever length the server hands out, the card lays out a few lines of it; a tap on a cut
    // signature shows the whole text.
    const QString shown = platform::plaintext::cut(mood, kUcMoodShown);
    wholeMood_ = shown.size() == mood.size() ? QString() : mood;
    mood_->setText(mood.isEmpty() ? s.empty_mood() : shown);
    mood_->setCursor(wholeMood_.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    // The field takes a card's mood when a card arrives, not while the user types.
    if (st.moodText != appliedMood_) {
      appliedMood_ = st.moodText;
      moodField_->setPlainText(st.moodText);
    }
    number_->setText(st.opsInfo ? ucText(st.opsInfo->sn) : QString());
    const QString id = st.info ? JidParseUtil::parseId(ucText(st.info->xmppId)) : QString();
    userId_->setText(id);
    email_->setText(st.info ? UserCardPage::workEmail(id) : QString());
    department_->setText(ucDepartment(st));
    const QString leader = st.opsInfo ? ucText(st.opsInfo->leader) : QString();
    supervisor_->setText(leader.isEmpty() ? s.common_empty() : leader);
    const QString phone = st.phoneNum.value_or(QString());
    phone_->setText(phone.isEmpty() ? s.click_view() : phone);
  }

 private:
  void showWholeMood() {
    auto* box = new QDialog(this);
    box->setObjectName(QStringLiteral("userCardWholeMood"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(S::current().my_profile_sign());
    auto* text = new QPlainTextEdit(box);
    text->setObjectName(QStringLiteral("userCardWholeMoodText"));
    text->setReadOnly(true);
    text->setPlainText(wholeMood_);
    auto* column = new QVBoxLayout(box);
    column->addWidget(text);
    box->resize(420, 320);
    box->show();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == avatarBox_ && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      dispatch(UserCardActionCreator::openAvatarViewWindow());
      return true;
    }
    return QWidget::eventFilter(o, e);
  }
  // A card window has no title bar: a drag on the card moves it.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && !context().state().embeddedInStructure &&
        desktop_window::shell() && window()->windowHandle())
      window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(e);
  }

 private:
  QWidget* avatarBox_ = nullptr;
  LoadImage* avatar_ = nullptr;
  QString shownAvatar_;
  QLabel* name_ = nullptr;
  UcGenderMark* gender_ = nullptr;
  UcTapLabel* mood_ = nullptr;
  QString wholeMood_;  // the signature when the card shows it cut, else empty
  UcMoodField* moodField_ = nullptr;
  QString appliedMood_;
  UcTapLabel* number_ = nullptr;
  UcTapLabel* userId_ = nullptr;
  UcTapLabel* email_ = nullptr;
  UcTapLabel* department_ = nullptr;
  UcTapLabel* supervisor_ = nullptr;
  UcTapLabel* phone_ = nullptr;
};

}  // namespace

Action UserCardActionCreator::updateInfo(CardInfo card) {
  return makeAction(UserCardAction::updateInfo, std::move(card));
}
Action UserCardActionCreator::updateOpsInfo(OpsUserInfoEntity ops) {
  return makeAction(UserCardAction::updateOpsInfo, std::move(ops));
}
Action UserCardActionCreator::updateIsStarMan(std::optional<bool> on) {
  return makeAction(UserCardAction::updateIsStarMan, on);
}
Action UserCardActionCreator::updateXmppId(QString jid) {
  return makeAction(UserCardAction::updateXmppId, std::move(jid));
}
Action UserCardActionCreator::setPhoneNumPC(std::optional<QString> number) {
  return makeAction(UserCardAction::setPhoneNumPC, std::move(number));
}
Action UserCardActionCreator::updateEmbeddedInStructure(bool on) {
  return makeAction(UserCardAction::updateEmbeddedInStructure, on);
}
Action UserCardActionCreator::setLoginedUserName(QString name) {
  return makeAction(UserCardAction::setLoginedUserName, std::move(name));
}
Action UserCardActionCreator::getPhoneNum() {
  return makeAction(UserCardAction::getPhoneNum);
}
Action UserCardActionCreator::openChat() {
  return makeAction(UserCardAction::openChat);
}
Action UserCardActionCreator::openAvatarViewWindow() {
  return makeAction(UserCardAction::openAvatarViewWindow);
}
Action UserCardActionCreator::changeShowingUser(QString jid) {
  return makeAction(UserCardAction::changeShowingUser, std::move(jid));
}
Action UserCardActionCreator::changeShowingUserFromStructure(QString jid) {
  return makeAction(UserCardAction::changeShowingUserFromStructure, std::move(jid));
}
Action UserCardActionCreator::tapSupervisor() {
  return makeAction(UserCardAction::tapSupervisor);
}
Action UserCardActionCreator::tapDepartment() {
  return makeAction(UserCardAction::tapDepartment);
}
Action UserCardActionCreator::moodFocusLost(QString text) {
  return makeAction(UserCardAction::moodFocusLost, std::move(text));
}

bool UserCardPage::isOwnCard(const UserCardState& s) {
  return !s.loginedUserName.isEmpty() && JidParseUtil::parseId(ucJid(s)) == s.loginedUserName;
}

QString UserCardPage::companyMailDomain() {
  if (ucMailDomainOverride())
    return *ucMailDomainOverride();
  const QByteArray env = qgetenv("ZORVI_MAIL_DOMAIN");
  return env.isEmpty() ? QStringLiteral("zorvi.com") : QString::fromUtf8(env);
}

void UserCardPage::setCompanyMailDomainForTest(std::optional<QString> domain) {
  ucMailDomainOverride() = std::move(domain);
}

QString UserCardPage::workEmail(const QString& userId) {
  return userId + QLatin1Char('@') + companyMailDomain();
}

OpsUserInfoEntity UserCardPage::emptyOpsInfo() {
  OpsUserInfoEntity e;
  e.leader = S::current().common_empty().toStdString();
  e.sn = e.leader;
  return e;
}

QCoro::Task<bool> UserCardPage::getStarManStatusFromPC(QString id) {
  auto read = IMDbManager::instance().selectUserConfigByKey("kStarContact", id.toStdString());
  std::vector<ClientConfigData> rows = co_await std::move(read);
  co_return !rows.empty();
}

QCoro::Task<bool> UserCardPage::changeStarManFromPC(QVariantMap change) {
  const bool wanted = change.value(QStringLiteral("boolParam")).toBool();
  const QString id = change.value(QStringLiteral("userIdDomain")).toString();
  const auto& info = ZorviBaseInfo::_instance();
  ClientConfigData d;
  d.username = info.userName.toStdString();
  d.host = info.domain.toStdString();
  d.operatePlat = "Mac";
  d.resource = info.jidModel.resource.value_or(QString()).toStdString();
  d.key = "kStarContact";
  d.subkey = id.toStdString();
  d.type = wanted ? 1 : 2;
  d.value = wanted ? "1" : "0";
  auto send = ImHttpManager::setClientConfig(std::move(d));
  std::optional<ClientConfigResult> result = co_await std::move(send);
  co_return result ? wanted : !wanted;
}

QCoro::Task<std::optional<QString>> UserCardPage::getPhoneNumberFromPC(QString id) {
  Json reply;
  try {
    auto lookUp = ImHttpManager::getOpsPhoneNum(id);
    reply = co_await std::move(lookUp);
  } catch (const std::exception& e) {
    // A body that is no JSON object counts as no reply.
    Log::w(QStringLiteral("获取电话失败: ") + QString::fromUtf8(e.what()));
    reply = Json();
  }
  if (!reply.is_object()) {
    ToastUtils::show(QStringLiteral("请求失败"));
    co_return std::nullopt;
  }
  // The HTTP layer's own failure map has no "errcode": it ends here quietly.
  if (!reply.contains("errcode"))
    co_return std::nullopt;
  const Json& code = reply["errcode"];
  if (!code.is_number() || code.get<double>() != 0) {
    const Json msg = reply.value("msg", Json());
    ToastUtils::show(msg.is_string() ? QString::fromStdString(msg.get<std::string>()) : QString());
    co_return std::nullopt;
  }
  if (!reply.contains("data") || reply["data"].is_null()) {
    ToastUtils::show(QStringLiteral("获取电话次数超限"));
    co_return std::nullopt;
  }
  const Json& data = reply["data"];
  if (!data.is_object() || !data.contains("phone") || !data["phone"].is_string())
    co_return std::nullopt;
  co_return QString::fromStdString(data["phone"].get<std::string>());
}

void UserCardPage::sendMessageFromPC(const QString& id) {
  // A card that never arrived has no id: there is no chat to open.
  if (id.isEmpty()) {
    Log::w(QStringLiteral("名片没有用户, 不打开会话"));
    return;
  }
  auto c = std::make_shared<Conversation>(id, QString(), 0, QString(), QString(), id, 0, 0);
  EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"),
                              std::shared_ptr<Conversation>(c));
}

std::shared_ptr<platform::pages::Page<UcState>> UserCardPage::create() {
  auto page = std::make_shared<platform::pages::Page<UcState>>();
  page->initState = [](const QVariantMap& args) {
    UcState s;
    const QVariant jid = args.value(QStringLiteral("userIdDomain"));
    if (jid.isValid() && !jid.isNull())
      s.userIdDomain = jid.toString();
    return s;
  };
  page->reducers
      .on(UserCardAction::updateInfo,
          [](const UcState& s, const Action& a) {
            UcState n = s.clone();
            n.info = a.as<CardInfo>();
            n.moodText = ucText(n.info->mood);
            return n;
          })
      .on(UserCardAction::updateOpsInfo,
          [](const UcState& s, const Action& a) {
            UcState n = s.clone();
            n.opsInfo = a.as<OpsUserInfoEntity>();
            return n;
          })
      .on(UserCardAction::updateIsStarMan,
          [](const UcState& s, const Action& a) {
            UcState n = s.clone();
            n.isStarMan = a.as<std::optional<bool>>().value_or(false);
            return n;
          })
      .on(UserCardAction::updateXmppId,
          [](const UcState& s, const Action& a) {
            UcState n = s.clone();
            n.userIdDomain = a.as<QString>();
            return n;
          })
      .on(UserCardAction::setPhoneNumPC, ucSet(&UcState::phoneNum))
      .on(UserCardAction::updateEmbeddedInStructure, ucSet(&UcState::embeddedInStructure))
      .on(UserCardAction::setLoginedUserName, ucSet(&UcState::loginedUserName))
      .on(UserCardAction::beginLoad, [](const UcState& s, const Action&) {
        UcState n = s.clone();
        ++n.loadSerial;
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, ucStart)
      .on(UserCardAction::changeShowingUser, ucChangeShowingUser)
      .on(UserCardAction::changeShowingUserFromStructure, ucChangeFromStructure)
      .on(UserCardAction::getPhoneNum,
          [](const Action&, const UcCtx& ctx) { return ucPhoneLookUp(ctx); })
      .on(UserCardAction::openChat, [](const Action&, const UcCtx& ctx) { return ucOpenChat(ctx); })
      .on(UserCardAction::openAvatarViewWindow,
          [](const Action&, const UcCtx& ctx) { return ucOpenAvatar(ctx); })
      .on(UserCardAction::tapSupervisor, ucTapSupervisor)
      .on(UserCardAction::tapDepartment, ucTapDepartment)
      .on(UserCardAction::moodFocusLost,
          [](const Action& a, const UcCtx& ctx) { return ucSaveMood(a, ctx); });
  page->view = platform::pages::viewOf<UcState, UcView>();
  return page;
}

void registerUserCardPage() {
  RouteConfig::attach(QString::fromLatin1(UserCardPage::kRoute), UserCardPage::create());
}
