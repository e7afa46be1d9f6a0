#include "page/mine_setting_notice_page/mine_setting_notice_page.h"

#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "views/full_with_button.h"

#include "generated/l10n.h"

#include <QCheckBox>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using NtState = MineSettingNoticeState;
using NtCtx = platform::pages::Context<NtState>;

namespace {

struct NtSwitch {
  const char* text;
  int bit;
  bool NtState::*flag;
  const char* name;
};

// In the order the page shows them.
const NtSwitch kNtSwitches[] = {
    {"在线也接收通知", 2, &NtState::onlineNotice, "noticeOnline"},
    {"通知提示音", 4, &NtState::soundNotice, "noticeSound"},
    {"通知震动提示", 8, &NtState::vibrateNotice, "noticeVibrate"},
    {"开启消息推送", 16, &NtState::pushOpen, "noticePushOpen"},
    {"通知显示消息详情", 1, &NtState::showDetail, "noticeShowDetail"},
};

QCoro::Task<void> ntInit(const Action&, NtCtx ctx) {
  std::int64_t flags = 0;
  try {
    auto read = IMDbManager::instance().getPushState();
    flags = co_await std::move(read);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("push flags not read: ") + QString::fromUtf8(e.what()));
  }
  ctx.dispatch(MineSettingNoticeActionCreator::updatePushStatus(flags));
}

QCoro::Task<void> ntUpdateByIndex(const Action& a, NtCtx ctx) {
  const QVariantMap m = a.as<QVariantMap>();
  const int bit = m.value(QStringLiteral("index")).toInt();
  const bool on = m.value(QStringLiteral("toogle")).toBool();
  bool ok = false;
  try {
    auto request = ImHttpManager::updatePushSettings(bit, on ? 1 : 0);
    ok = co_await std::move(request);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("push setting not sent: ") + QString::fromUtf8(e.what()));
  }
  if (!ok) {
    ToastUtils::show(QStringLiteral("设置失败，请重试"));
    co_return;
  }
  // The set as it stands now: another switch's answer may have changed it meanwhile.
  const std::int64_t current = ctx.state().pushState;
  ctx.dispatch(MineSettingNoticeActionCreator::updatePushStatus(
      on ? (current | bit) : (current & ~std::int64_t(bit))));
}

class NtView : public platform::pages::View<NtState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("mineSettingNoticePage"));
    const S& t = S::current();
    QVBoxLayout* column = account_ui::scaffold(this, t.mine_setting_notice(),
                                               QColor::fromRgba(account_ui::kPageGrey));
    QWidget* body = column->parentWidget();
    column->addWidget(account_ui::sectionHeading(QStringLiteral("通知"), body));
    for (const NtSwitch& sw : kNtSwitches) {
      auto* box = new QCheckBox();
      box->setObjectName(QString::fromLatin1(sw.name));
      box->setCursor(Qt::PointingHandCursor);
      // The whole switch takes the tap, not only its indicator.
      // As tall as the title, so it stays level with it at the row's top.
      box->setFixedSize(box->sizeHint().width(), 30);
      // The switch's own report is not used: the wanted position is the
      // opposite of the flag, which changes only with the server's answer.
      auto toggle = [this, box, sw] {
        const NtState s = context().state();
        box->setChecked(s.*sw.flag);
        dispatch(MineSettingNoticeActionCreator::updatePushStatusByIndex(sw.bit, !(s.*sw.flag)));
      };
      connect(box, &QCheckBox::clicked, this, toggle);
      FullWithTextButtonOptions o;
      o.rightIconWidget = box;
      o.showRightArrow = false;
      // A tap anywhere on the row works the switch (a row without an action is disabled).
      o.onPressed = toggle;
      auto* row = new FullWithTextButton(QString::fromUtf8(sw.text), o, body);
      column->addWidget(row);
      boxes_.push_back(box);
    }
    column->addStretch(1);
  }
  void render(const NtState& s) override {
    for (std::size_t i = 0; i < boxes_.size(); ++i)
      boxes_[i]->setChecked(s.*kNtSwitches[i].flag);
  }

 private:
  std::vector<QCheckBox*> boxes_;
};

}  // namespace

Action MineSettingNoticeActionCreator::updatePushStatus(std::int64_t flags) {
  return makeAction(MineSettingNoticeAction::updatePushStatus, flags);
}
Action MineSettingNoticeActionCreator::updatePushStatusByIndex(int index, bool toogle) {
  return makeAction(
      MineSettingNoticeAction::updatePushStatusByIndex,
      QVariantMap{{QStringLiteral("index"), index}, {QStringLiteral("toogle"), toogle}});
}

std::shared_ptr<platform::pages::Page<NtState>> MineSettingNoticePage::create() {
  auto page = std::make_shared<platform::pages::Page<NtState>>();
  page->initState = [](const QVariantMap&) { return NtState{}; };
  page->reducers
      .on(MineSettingNoticeAction::action,
          [](const NtState& s, const Action&) { return s.clone(); })
      .on(MineSettingNoticeAction::updatePushStatus, [](const NtState& s, const Action& a) {
        NtState n = s.clone();
        n.pushState = a.as<std::int64_t>();
        for (const NtSwitch& sw : kNtSwitches)
          n.*sw.flag = (n.pushState & sw.bit) != 0;
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, ntInit)
      .on(MineSettingNoticeAction::action, [](const Action&, const NtCtx&) {})
      .on(MineSettingNoticeAction::updatePushStatusByIndex, ntUpdateByIndex);
  page->view = platform::pages::viewOf<NtState, NtView>();
  return page;
}

void registerMineSettingNoticePage() {
  RouteConfig::attach(QString::fromLatin1(MineSettingNoticePage::kRoute),
                      MineSettingNoticePage::create());
}
