#include "page/mine_page/mine_page.h"

#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/zorvi_base_info.h"
#include "page/account_common/account_page_support.h"
#include "page/account_common/avatar_change.h"
#include "routers_config/route_config.h"
#include "tools/scheme_utils.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/full_with_button.h"
#include "widgets/elided_text.h"
#include "widgets/load_image.h"

#include "generated/l10n.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/plaintext/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MnCtx = platform::pages::Context<MineState>;

QString MinePage::settingIconUrl;

namespace {

QString mnText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

// The page's listener registrations, by the page's root view.
std::map<QWidget*, EventBus::Handle>& mnListeners() {
  static std::map<QWidget*, EventBus::Handle> handles;
  return handles;
}

QCoro::Task<void> mnShowInfo(MnCtx ctx) {
  const QString jid = ZorviBaseInfo::_instance().getFullJid();
  auto local = ImUsercardManager::instance().getUserInfoByUserIdFromLocal(jid);
  std::optional<CardInfo> card = co_await std::move(local);
  // A local card whose avatar is known (even as empty text) needs no server.
  if (!card || !card->headsrc) {
    auto net = ImUsercardManager::instance().getUserInfoByUserId(jid, true);
    card = co_await std::move(net);
  }
  ctx.dispatch(MineActionCreator::updateInfo(card));
}

QCoro::Task<void> mnShowMyInfo(MnCtx ctx) {
  std::vector<MyConfigs> list;
  try {
    auto request = ImHttpManager::getMyInfo();
    list = co_await std::move(request);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("mine entries not read: ") + QString::fromUtf8(e.what()));
  }
  ctx.dispatch(MineActionCreator::setMyInformationList(std::move(list)));
}

void mnInit(const Action&, const MnCtx& ctx) {
  if (QWidget* w = ctx.widget()) {
    mnListeners()[w] =
        EventBus::instance().addEvent(QStringLiteral("REFRESH_PERSONAL_INFO"),
                                      [ctx](const QString&, const std::any&, const std::any&) {
                                        platform::async::spawn(mnShowInfo(ctx));
                                      });
  }
  platform::async::spawn(mnShowInfo(ctx));
  platform::async::spawn(mnShowMyInfo(ctx));
}

void mnDispose(const Action&, const MnCtx& ctx) {
  for (auto it = mnListeners().begin(); it != mnListeners().end();) {
    if (it->first == ctx.widget()) {
      EventBus::instance().removeEvent(QStringLiteral("REFRESH_PERSONAL_INFO"), it->second);
      it = mnListeners().erase(it);
    } else {
      ++it;
    }
  }
}

class MineView : public platform::pages::View<MineState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("minePage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#minePage{background:#F5F5F5}"));
    const S& t = S::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("mineBody"));
    body->setStyleSheet(QStringLiteral("#mineBody{background:#F5F5F5}"));
    scroll->setWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* card = new QWidget(body);
    card->setObjectName(QStringLiteral("mineHeaderCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#mineHeaderCard{background:white}"));
    auto* cardCol = new QVBoxLayout(card);
    cardCol->setContentsMargins(20, 30, 20, 20);
    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    avatar_ = new account_ui::AccountAvatar(80, 8, card);
    avatar_->setObjectName(QStringLiteral("mineAvatar"));
    avatar_->onTap = [this] {
      const MineState s = context().state();
      const QString head = s.userInfo ? mnText(s.userInfo->headsrc) : QString();
      account_avatar::showPhotoSheet(this, head,
                                     [this] { dispatch(MineActionCreator::updateAvatar()); });
    };
    top->addWidget(avatar_);
    auto* names = new QVBoxLayout();
    name_ = new QLabel(card);
    name_->setObjectName(QStringLiteral("mineName"));
    name_->setStyleSheet(QStringLiteral("font-size:20px;color:#333333"));
    names->addWidget(name_);
    userId_ = new QLabel(card);
    userId_->setObjectName(QStringLiteral("mineUserId"));
    userId_->setStyleSheet(QStringLiteral("font-size:13px;color:#999999"));
    names->addWidget(userId_);
    names->addStretch(1);
    top->addLayout(names, 1);
    cardCol->addLayout(top);
    cardCol->addSpacing(14);
    mood_ = new account_ui::TapLabel(card);
    mood_->setObjectName(QStringLiteral("mineMood"));
    mood_->setWordWrap(true);
    mood_->setCursor(Qt::PointingHandCursor);
    mood_->setStyleSheet(QStringLiteral("font-size:14px;color:#666666"));
    mood_->onTap = [this] {
      const MineState s = context().state();
      account_ui::pushRoute(
          this, QStringLiteral("page/personalInfoMoodPage"),
          {{QStringLiteral("mood"),
            s.userInfo && s.userInfo->mood ? QVariant(mnText(s.userInfo->mood)) : QVariant()}});
    };
    cardCol->addWidget(mood_);
    column->addWidget(card);
    column->addSpacing(10);

    entries_ = new QWidget(body);
    entries_->setObjectName(QStringLiteral("mineEntries"));
    auto* el = new QVBoxLayout(entries_);
    el->setContentsMargins(0, 0, 0, 0);
    el->setSpacing(0);
    column->addWidget(entries_);
    column->addSpacing(10);
    auto* setting = new FullWithIconButton(
        MinePage::settingIconUrl, QIcon(), !MinePage::settingIconUrl.isEmpty(), t.mine_setting(),
        [this] { account_ui::pushRoute(this, QStringLiteral("page/mineSettingPage")); }, false,
        body);
    setting->setObjectName(QStringLiteral("mineSettingRow"));
    column->addWidget(setting);
    column->addStretch(1);
  }

  void render(const MineState& s) override {
    const S& t = S::current();
    const CardInfo c = s.userInfo.value_or(CardInfo());
    avatar_->setUrl(mnText(c.headsrc));
    name_->setText(mnText(c.name));
    userId_->setText(t.user_id() + QStringLiteral("：") + mnText(c.userId));
    const QString mood = mnText(c.mood);
    if (mood.isEmpty()) {
      mood_->setText(QStringLiteral("✎ ") + t.empty_setting_mood());
      mood_->setProperty("empty", true);
    } else {
      // Eliding lays out the whole text: a signature of megabytes is cut before that.
      mood_->setText(QFontMetrics(mood_->font())
                         .elidedText(platform::plaintext::cut(mood, 1000), Qt::ElideRight,
                                     std::max(200, mood_->width()) * 2));
      mood_->setProperty("empty", false);
    }
    mood_->setProperty("mood", mood);
    if (rows_ != s.myInformationList.size() || !built_) {
      built_ = true;
      rows_ = s.myInformationList.size();
      while (QLayoutItem* item = entries_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
      }
      for (const MyConfigs& entry : s.myInformationList) {
        auto* row = new FullWithIconButton(
            mnText(entry.showIcon), QIcon(), true, mnText(entry.entranceName),
            [entry] { MinePage::openEntry(entry); }, false, entries_);
        row->setObjectName(QStringLiteral("mineEntry"));
        entries_->layout()->addWidget(row);
      }
    }
  }

 private:
  account_ui::AccountAvatar* avatar_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* userId_ = nullptr;
  account_ui::TapLabel* mood_ = nullptr;
  QWidget* entries_ = nullptr;
  std::size_t rows_ = 0;
  bool built_ = false;
};

}  // namespace

Action MineActionCreator::action() {
  return makeAction(MineAction::action);
}
Action MineActionCreator::updateInfo(std::optional<CardInfo> card) {
  return makeAction(MineAction::updateInfo, std::move(card));
}
Action MineActionCreator::setIsAppstore(bool on) {
  return makeAction(MineAction::setIsAppstore, on);
}
Action MineActionCreator::setMyInformationList(std::vector<MyConfigs> list) {
  return makeAction(MineAction::setMyInformationList, std::move(list));
}
Action MineActionCreator::updateAvatar() {
  return makeAction(MineAction::updateAvatar);
}

void MinePage::openEntry(const MyConfigs& entry) {
  const QString link = mnText(entry.linkUrl);
  if (link.startsWith(QLatin1String("zorvi://"), Qt::CaseInsensitive))
    Log::d(QStringLiteral("mine entry not opened (client link): ") + link);
  else
    SchemeUtils::sendScheme(link);
  const QString name = QStringLiteral("MY-INFORMATION-") + mnText(entry.entranceName);
  platform::async::spawn([name]() -> QCoro::Task<void> {
    auto t = platform::errorreport::ErrorReport::startTransaction(name, QStringLiteral("click"));
    co_await t->finish();
  });
}

std::shared_ptr<platform::pages::Page<MineState>> MinePage::create() {
  auto page = std::make_shared<platform::pages::Page<MineState>>();
  page->initState = [](const QVariantMap&) { return MineState{}; };
  page->reducers.on(MineAction::action, [](const MineState& s, const Action&) { return s.clone(); })
      .on(MineAction::updateInfo,
          [](const MineState& s, const Action& a) {
            MineState n = s.clone();
            n.userInfo = a.as<std::optional<CardInfo>>();
            return n;
          })
      .on(MineAction::setIsAppstore,
          [](const MineState& s, const Action& a) {
            MineState n = s.clone();
            n.isAppstore = a.as<bool>();
            return n;
          })
      .on(MineAction::setMyInformationList, [](const MineState& s, const Action& a) {
        MineState n = s.clone();
        n.myInformationList = a.as<std::vector<MyConfigs>>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, mnInit)
      .on(platform::pages::Lifecycle::dispose, mnDispose)
      .on(MineAction::updateAvatar, [](const Action&, const MnCtx& ctx) {
        platform::async::spawn(account_avatar::changeAvatar(ctx.widget()));
      });
  page->view = platform::pages::viewOf<MineState, MineView>();
  return page;
}

void registerMinePage() {
  RouteConfig::attach(QString::fromLatin1(MinePage::kRoute), MinePage::create());
}
