#include "page/mine_setting_page/mine_setting_page.h"

#include "manager/im_database_manager.h"
#include "manager/im_moment_manager.h"
#include "models/zorvi_base_info.h"
#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "tools/file_util.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "views/full_with_button.h"

#include "generated/l10n.h"

#include "platform/async/spawn.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using MsState = MineSettingState;
using MsCtx = platform::pages::Context<MsState>;

namespace {

// The height of the values and switches at the rows' right ends. The row puts
// its right-hand view at the top of its content: as tall as that content and
// centred in it, the view stays level with the row's title.
constexpr int kMsRightHeight =
    FullWithTextButton::kMinHeight - 2 * FullWithTextButton::kVerticalMargin;

QCoro::Task<void> msInit(const Action&, MsCtx ctx) {
  ctx.dispatch(
      MineSettingActionCreator::updateCacheFileSize(FileUtil::getTemporaryDirectoryFileSize()));
  bool on = false;
  try {
    auto read = IMDbManager::instance().selectMomentNoticeConfig();
    on = co_await std::move(read);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("moments notice not read: ") + QString::fromUtf8(e.what()));
  }
  ctx.dispatch(MineSettingActionCreator::updateMomentNotice(on));
}

QCoro::Task<void> msSetMomentNotice(const Action& a, MsCtx ctx) {
  const bool wanted = a.as<bool>();
  bool ok = false;
  try {
    auto request = ImMomentManager::setMomentNoticeConfig(wanted ? 1 : 0);
    ok = co_await std::move(request);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("moments notice not set: ") + QString::fromUtf8(e.what()));
  }
  if (ok) {
    ctx.dispatch(MineSettingActionCreator::updateMomentNotice(wanted));
  } else {
    ctx.dispatch(MineSettingActionCreator::updateMomentNotice(!wanted));
    ToastUtils::show(QStringLiteral("设置失败，请重新操作"));
  }
}

QCoro::Task<void> msLogout(const Action&, MsCtx) {
  auto logout = ZorviBaseInfo::_instance().logout();
  co_await std::move(logout);
}

class MsView : public platform::pages::View<MsState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("mineSettingPage"));
    const S& t = S::current();
    QVBoxLayout* column =
        account_ui::scaffold(this, t.mine_setting(), QColor::fromRgba(account_ui::kPageGrey));
    QWidget* body = column->parentWidget();
    column->addWidget(account_ui::sectionHeading(QStringLiteral("通用"), body));
    FullWithTextButtonOptions notice;
    notice.onPressed = [this] {
      account_ui::pushRoute(this, QStringLiteral("page/mineSettingNoticePage"));
    };
    auto* noticeRow = new FullWithTextButton(QStringLiteral("通知"), notice, body);
    noticeRow->setObjectName(QStringLiteral("settingNoticeRow"));
    column->addWidget(noticeRow);
    column->addWidget(account_ui::sectionHeading(QStringLiteral("通用设置"), body));
    cacheSize_ = new QLabel();
    cacheSize_->setObjectName(QStringLiteral("settingCacheSize"));
    cacheSize_->setStyleSheet(QStringLiteral("color:#999999;font-size:14px"));
    cacheSize_->setFixedHeight(kMsRightHeight);
    cacheSize_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FullWithTextButtonOptions cache;
    cache.rightIconWidget = cacheSize_;
    cache.onPressed = [this] {
      FileUtil::clearTemporaryDirectoryFiles();
      dispatch(MineSettingActionCreator::updateCacheFileSize(FileUtil::getFormatFileSize(0)));
    };
    auto* cacheRow = new FullWithTextButton(QStringLiteral("清除缓存"), cache, body);
    cacheRow->setObjectName(QStringLiteral("settingClearCacheRow"));
    column->addWidget(cacheRow);
    moment_ = new QCheckBox();
    moment_->setObjectName(QStringLiteral("settingMomentSwitch"));
    moment_->setCursor(Qt::PointingHandCursor);
    // The whole switch takes the tap, not only its indicator.
    moment_->setFixedSize(moment_->sizeHint().width(), kMsRightHeight);
    // The switch moves only with the answer; a tap on the row works it too
    // (a row without an action is disabled).
    auto toggle = [this] {
      const bool on = context().state().momentNotice;
      moment_->setChecked(on);
      dispatch(MineSettingActionCreator::setMomentNotcie(!on));
    };
    connect(moment_, &QCheckBox::clicked, this, toggle);
    FullWithTextButtonOptions momentRow;
    momentRow.rightIconWidget = moment_;
    momentRow.showRightArrow = false;
    momentRow.onPressed = toggle;
    auto* mr = new FullWithTextButton(QStringLiteral("鹭圈提醒"), momentRow, body);
    mr->setObjectName(QStringLiteral("settingMomentRow"));
    column->addWidget(mr);
    column->addWidget(account_ui::sectionHeading(QStringLiteral("其他"), body));
    FullWithTextButtonOptions about;
    about.onPressed = [this] {
      account_ui::pushRoute(this, QStringLiteral("page/mineAboutUsPage"));
    };
    auto* aboutRow = new FullWithTextButton(QStringLiteral("关于我们"), about, body);
    aboutRow->setObjectName(QStringLiteral("settingAboutRow"));
    column->addWidget(aboutRow);
    column->addWidget(account_ui::band(20, body));
    auto* logout = new QPushButton(t.common_logout(), body);
    logout->setObjectName(QStringLiteral("settingLogout"));
    logout->setCursor(Qt::PointingHandCursor);
    logout->setFixedHeight(56);
    logout->setStyleSheet(
        QStringLiteral("QPushButton{background:white;border:none;color:#F44336;font-size:18px}"));
    connect(logout, &QPushButton::clicked, this, [this] { showLogoutDialog(); });
    column->addWidget(logout);
    column->addWidget(account_ui::band(80, body));
    column->addStretch(1);
  }

  void render(const MsState& s) override {
    cacheSize_->setText(s.cacheFileSize.value_or(QString()));
    moment_->setChecked(s.momentNotice);
  }

 private:
  void showLogoutDialog() {
    const S& t = S::current();
    auto* cancel = new QPushButton(t.common_cancel());
    cancel->setObjectName(QStringLiteral("logoutCancel"));
    auto* ok = new QPushButton(t.common_ok());
    ok->setObjectName(QStringLiteral("logoutOk"));
    for (QPushButton* b : {cancel, ok})
      b->setFlat(true);
    AlertDialogView* dialog =
        CommonDialog::showCommonDialog(t.common_prompt(), t.tip_logout(), {cancel, ok});
    dialog->setObjectName(QStringLiteral("logoutDialog"));
    QPointer<QWidget> guard(dialog);
    QPointer<MsView> self(this);
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [guard] { account_ui::closeRoute(guard); });
    QObject::connect(ok, &QPushButton::clicked, dialog, [guard, self] {
      account_ui::closeRoute(guard);
      if (self)
        self->dispatch(MineSettingActionCreator::logout());
    });
    platform::async::spawn([this, dialog]() -> QCoro::Task<void> {
      auto shown = showAppDialog(this, dialog);
      co_await std::move(shown);
    });
  }

  QLabel* cacheSize_ = nullptr;
  QCheckBox* moment_ = nullptr;
};

}  // namespace

Action MineSettingActionCreator::updateCacheFileSize(std::optional<QString> size) {
  return makeAction(MineSettingAction::updateCacheFileSize, std::move(size));
}
Action MineSettingActionCreator::updateMomentNotice(bool on) {
  return makeAction(MineSettingAction::updateMomentNotice, on);
}
Action MineSettingActionCreator::setMomentNotcie(bool on) {
  return makeAction(MineSettingAction::setMomentNotcie, on);
}
Action MineSettingActionCreator::logout() {
  return makeAction(MineSettingAction::logout);
}

std::shared_ptr<platform::pages::Page<MsState>> MineSettingPage::create() {
  auto page = std::make_shared<platform::pages::Page<MsState>>();
  page->initState = [](const QVariantMap&) { return MsState{}; };
  page->reducers
      .on(MineSettingAction::updateCacheFileSize,
          [](const MsState& s, const Action& a) {
            MsState n = s.clone();
            n.cacheFileSize = a.as<std::optional<QString>>();
            return n;
          })
      .on(MineSettingAction::updateMomentNotice, [](const MsState& s, const Action& a) {
        MsState n = s.clone();
        n.momentNotice = a.as<bool>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, msInit)
      .on(MineSettingAction::action, [](const Action&, const MsCtx&) {})
      .on(MineSettingAction::setMomentNotcie, msSetMomentNotice)
      .on(MineSettingAction::logout, msLogout);
  page->view = platform::pages::viewOf<MsState, MsView>();
  return page;
}

void registerMineSettingPage() {
  RouteConfig::attach(QString::fromLatin1(MineSettingPage::kRoute), MineSettingPage::create());
}
