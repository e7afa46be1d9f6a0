#include "page/personal_info_page/personal_info_page.h"

#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/zorvi_base_info.h"
#include "page/account_common/account_page_support.h"
#include "page/account_common/avatar_change.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/full_with_button.h"
#include "widgets/elided_text.h"

#include "generated/l10n.h"

#include "platform/async/spawn.h"
#include "platform/plaintext/plain_text.h"

#include <QLabel>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using PiCtx = platform::pages::Context<PersonalInfoState>;

namespace {

QString piText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

std::map<QWidget*, EventBus::Handle>& piListeners() {
  static std::map<QWidget*, EventBus::Handle> handles;
  return handles;
}

QCoro::Task<void> piShowInfo(PiCtx ctx) {
  auto request = ImUsercardManager::instance().getUserInfoByUserId(
      ZorviBaseInfo::_instance().getFullJid(), true);
  const CardInfo card = co_await std::move(request);
  ctx.dispatch(PersonalInfoActionCreator::updateInfo(card));
}

QCoro::Task<void> piShowOpsInfo(PiCtx ctx) {
  std::optional<OpsUserInfoEntity> info;
  try {
    auto request = ImHttpManager::getOpsUserInfo(ZorviBaseInfo::_instance().getFullJid());
    info = co_await std::move(request);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("ops record not read: ") + QString::fromUtf8(e.what()));
  }
  if (info)
    ctx.dispatch(PersonalInfoActionCreator::updateOpsInfo(info));
}

void piInit(const Action&, const PiCtx& ctx) {
  if (QWidget* w = ctx.widget())
    piListeners()[w] =
        EventBus::instance().addEvent(QStringLiteral("REFRESH_PERSONAL_INFO"),
                                      [ctx](const QString&, const std::any&, const std::any&) {
                                        platform::async::spawn(piShowInfo(ctx));
                                      });
  platform::async::spawn(piShowInfo(ctx));
  platform::async::spawn(piShowOpsInfo(ctx));
}

void piDispose(const Action&, const PiCtx& ctx) {
  auto it = piListeners().find(ctx.widget());
  if (it == piListeners().end())
    return;
  EventBus::instance().removeEvent(QStringLiteral("REFRESH_PERSONAL_INFO"), it->second);
  piListeners().erase(it);
}

class PersonalInfoView : public platform::pages::View<PersonalInfoState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("personalInfoPage"));
    const S& t = S::current();
    QVBoxLayout* column = account_ui::scaffold(this, t.personal_information(),
                                               QColor::fromRgba(account_ui::kPageGrey));
    QWidget* body = column->parentWidget();
    avatar_ = new account_ui::AccountAvatar(48, 6);
    avatar_->setObjectName(QStringLiteral("personalInfoAvatar"));
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    FullWithTextButtonOptions photo;
    photo.rightIconWidget = avatar_;
    photo.onPressed = [this] {
      const PersonalInfoState s = context().state();
      account_avatar::showPhotoSheet(
          this, s.userInfo ? piText(s.userInfo->headsrc) : QString(),
          [this] { dispatch(PersonalInfoActionCreator::updateAvatar()); });
    };
    auto* photoRow = new FullWithTextButton(t.my_profile_photo(), photo, body);
    photoRow->setObjectName(QStringLiteral("rowPhoto"));
    column->addWidget(photoRow);
    column->addWidget(account_ui::band(10, body));
    name_ = textRow(column, t.my_profile_name(), "rowName");
    sn_ = textRow(column, t.employee_number(), "rowEmployeeNumber");
    userId_ = textRow(column, t.user_id(), "rowUserId");
    dept_ = textRow(column, t.department(), "rowDepartment");
    dept_->setWordWrap(true);
    dept_->setMaximumHeight(QFontMetrics(dept_->font()).lineSpacing() * 2 + 4);
    column->addWidget(account_ui::band(10, body));
    mood_ = new QLabel();
    mood_->setObjectName(QStringLiteral("personalInfoMood"));
    mood_->setAttribute(Qt::WA_TransparentForMouseEvents);
    FullWithTextButtonOptions sign;
    sign.rightIconWidget = mood_;
    sign.onPressed = [this] {
      const PersonalInfoState s = context().state();
      QVariantMap args;
      if (s.userInfo && s.userInfo->mood)
        args.insert(QStringLiteral("mood"), piText(s.userInfo->mood));
      account_ui::pushRoute(this, QStringLiteral("page/personalInfoMoodPage"), args);
    };
    auto* signRow = new FullWithTextButton(t.my_profile_sign(), sign, body);
    signRow->setObjectName(QStringLiteral("rowSign"));
    column->addWidget(signRow);
    column->addStretch(1);
  }

  void render(const PersonalInfoState& s) override {
    const CardInfo c = s.userInfo.value_or(CardInfo());
    avatar_->setUrl(piText(c.headsrc));
    name_->setText(piText(c.name));
    sn_->setText(s.opsUserInfo ? piText(s.opsUserInfo->sn) : QString());
    userId_->setText(piText(c.userId));
    dept_->setText(piText(c.descInfo));
    const QString mood = piText(c.mood);
    // A row's end shows a line of it; the signature page edits the whole text.
    mood_->setText(mood.isEmpty() ? S::current().mood_placeholder()
                                  : platform::plaintext::cut(mood, 200));
  }

 private:
  QLabel* textRow(QVBoxLayout* column, const QString& title, const char* name) {
    auto* value = new QLabel();
    value->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
    value->setStyleSheet(QStringLiteral("color:#666666;font-size:14px"));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FullWithTextButtonOptions o;
    o.rightIconWidget = value;
    o.showRightArrow = false;
    auto* row = new FullWithTextButton(title, o, column->parentWidget());
    row->setObjectName(QString::fromLatin1(name));
    column->addWidget(row);
    return value;
  }

  account_ui::AccountAvatar* avatar_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* sn_ = nullptr;
  QLabel* userId_ = nullptr;
  QLabel* dept_ = nullptr;
  QLabel* mood_ = nullptr;
};

}  // namespace

Action PersonalInfoActionCreator::action() {
  return makeAction(PersonalInfoAction::action);
}
Action PersonalInfoActionCreator::updateInfo(std::optional<CardInfo> card) {
  return makeAction(PersonalInfoAction::updateInfo, std::move(card));
}
Action PersonalInfoActionCreator::updateOpsInfo(std::optional<OpsUserInfoEntity> info) {
  return makeAction(PersonalInfoAction::updateOpsInfo, std::move(info));
}
Action PersonalInfoActionCreator::setIsAppStore(bool on) {
  return makeAction(PersonalInfoAction::setIsAppStore, on);
}
Action PersonalInfoActionCreator::updateAvatar() {
  return makeAction(PersonalInfoAction::updateAvatar);
}

std::shared_ptr<platform::pages::Page<PersonalInfoState>> PersonalInfoPage::create() {
  using St = PersonalInfoState;
  auto page = std::make_shared<platform::pages::Page<St>>();
  page->initState = [](const QVariantMap&) { return St{}; };
  page->reducers
      .on(PersonalInfoAction::action, [](const St& s, const Action&) { return s.clone(); })
      .on(PersonalInfoAction::updateInfo,
          [](const St& s, const Action& a) {
            St n = s.clone();
            n.userInfo = a.as<std::optional<CardInfo>>();
            return n;
          })
      .on(PersonalInfoAction::updateOpsInfo,
          [](const St& s, const Action& a) {
            St n = s.clone();
            n.opsUserInfo = a.as<std::optional<OpsUserInfoEntity>>();
            return n;
          })
      .on(PersonalInfoAction::setIsAppStore, [](const St& s, const Action& a) {
        St n = s.clone();
        n.isAppStore = a.as<bool>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, piInit)
      .on(platform::pages::Lifecycle::dispose, piDispose)
      .on(PersonalInfoAction::updateAvatar, [](const Action&, const PiCtx& ctx) {
        platform::async::spawn(account_avatar::changeAvatar(ctx.widget()));
      });
  page->view = platform::pages::viewOf<St, PersonalInfoView>();
  return page;
}

void registerPersonalInfoPage() {
  RouteConfig::attach(QString::fromLatin1(PersonalInfoPage::kRoute), PersonalInfoPage::create());
}
