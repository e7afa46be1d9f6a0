#include "page/mine_about_us_page/mine_about_us_page.h"

#include "manager/update_manager.h"
#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "tools/vantle_device_info.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "views/full_with_button.h"

#include "generated/l10n.h"

#include "platform/async/spawn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using AbState = MineAboutUsState;

namespace {

QCoro::Task<void> abCheck(std::optional<std::int64_t> version) {
  try {
    if (version) {
      auto check = UpdateManager::instance().checkUpdateByVersion(true, *version);
      co_await std::move(check);
    } else {
      auto check = UpdateManager::instance().checkUpdate(true);
      co_await std::move(check);
    }
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("update check not run: ") + QString::fromUtf8(e.what()));
  }
}

class AbView : public platform::pages::View<AbState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("mineAboutUsPage"));
    const S& t = S::current();
    QVBoxLayout* column =
        account_ui::scaffold(this, QStringLiteral("关于"), QColor::fromRgba(account_ui::kPageGrey));
    QWidget* body = column->parentWidget();
    column->addSpacing(30);
    auto* icon = new QLabel(body);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(QPixmap(QStringLiteral(":/assets/images/zorvi_icon.png"))
                        .scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addSpacing(10);
    auto* build = new QLabel(
        t.build_version() + QStringLiteral(": ") + VantleDeviceInfo::instance().buildVersion, body);
    build->setObjectName(QStringLiteral("aboutBuildVersion"));
    build->setAlignment(Qt::AlignHCenter);
    column->addWidget(build);
    version_ = new QLabel(body);
    version_->setObjectName(QStringLiteral("aboutAppVersion"));
    version_->setAlignment(Qt::AlignHCenter);
    column->addWidget(version_);
    column->addSpacing(20);
    FullWithTextButtonOptions o;
    o.onPressed = [] { platform::async::spawn(abCheck(std::nullopt)); };
    o.onLongPressed = [this] {
      MineAboutUsPage::showNoticeDialog(this, context().state().textController);
    };
    auto* check = new FullWithTextButton(QStringLiteral("检查更新"), o, body);
    check->setObjectName(QStringLiteral("aboutCheckUpdate"));
    column->addWidget(check);
    column->addStretch(1);
  }
  void render(const AbState& s) override {
    version_->setText(S::current().update_current_version() + QStringLiteral(": ") + s.appVersion);
  }

 private:
  QLabel* version_ = nullptr;
};

}  // namespace

MineAboutUsState MineAboutUsState::clone() const {
  MineAboutUsState n;
  n.appVersion = appVersion;
  return n;
}

void MineAboutUsPage::showNoticeDialog(QWidget* context,
                                       const AccountTextControllerPtr& controller) {
  const S& t = S::current();
  auto* title = new QLabel(t.update_current_version());
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:bold"));
  auto* field = new QLineEdit();
  field->setObjectName(QStringLiteral("aboutVersionField"));
  field->setPlaceholderText(VantleDeviceInfo::instance().buildVersion);
  field->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
  account_ui::bindLineEdit(field, controller, nullptr, {});
  auto* buttons = new QWidget();
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(15);
  auto* cancel = new QPushButton(t.common_cancel(), buttons);
  cancel->setObjectName(QStringLiteral("aboutDialogCancel"));
  auto* ok = new QPushButton(t.common_ok(), buttons);
  ok->setObjectName(QStringLiteral("aboutDialogOk"));
  row->addWidget(cancel, 1);
  row->addWidget(ok, 1);
  auto* gap1 = account_ui::band(15);
  auto* gap2 = account_ui::band(35);
  AlertDialogView* dialog =
      CommonDialog::showCustomDialog({title, gap1, field, gap2, buttons}, QMargins(20, 20, 20, 20),
                                     AlertDialogView::kDefaultInset);
  dialog->setObjectName(QStringLiteral("aboutVersionDialog"));
  QPointer<QWidget> guard(dialog);
  QObject::connect(cancel, &QPushButton::clicked, dialog,
                   [guard] { account_ui::closeRoute(guard); });
  QObject::connect(ok, &QPushButton::clicked, dialog, [guard, controller] {
    const QString digits = controller->text();
    account_ui::closeRoute(guard);
    bool valid = false;
    const std::int64_t n = digits.toLongLong(&valid);
    if (!digits.isEmpty() && valid)
      platform::async::spawn(abCheck(n));
  });
  platform::async::spawn([context, dialog]() -> QCoro::Task<void> {
    auto shown = showAppDialog(context, dialog);
    co_await std::move(shown);
  });
}

std::shared_ptr<platform::pages::Page<AbState>> MineAboutUsPage::create() {
  auto page = std::make_shared<platform::pages::Page<AbState>>();
  page->initState = [](const QVariantMap&) {
    AbState s;
    s.appVersion = VantleDeviceInfo::instance().version;
    s.buildVersion = VantleDeviceInfo::instance().buildVersion;
    s.textController = newTextController(s.buildVersion);
    return s;
  };
  page->reducers
      .on(MineAboutUsAction::action, [](const AbState& s, const Action&) { return s.clone(); })
      .on(MineAboutUsAction::updateAppVersion, [](const AbState& s, const Action& a) {
        AbState n = s.clone();
        n.appVersion = a.as<QString>();
        return n;
      });
  page->effects.on(MineAboutUsAction::action, [](const Action&, const auto&) {});
  page->view = platform::pages::viewOf<AbState, AbView>();
  return page;
}

void registerMineAboutUsPage() {
  RouteConfig::attach(QString::fromLatin1(MineAboutUsPage::kRoute), MineAboutUsPage::create());
}
