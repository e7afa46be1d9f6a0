#include "page/wifi_connector_page/wifi_connector_page.h"

#include "manager/im_http_manager.h"
#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "utils/common_dialog.h"
#include "utils/storage_util.h"

#include "generated/l10n.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;
using WcState = WifiConnectorState;
using WcContext = platform::pages::Context<WifiConnectorState>;

namespace {

QCoro::Task<void> wcInitState(WcContext ctx) {
  const std::optional<WifiConnectResult> result = co_await ImHttpManager::getSsidAndPassword();
  // No answer: whatever was stored stays on the screen.
  if (!result)
    co_return;
  ctx.dispatch(WifiConnectorActionCreator::setWiFiConnectResultAction(result));
  StorageUtil::_ins().putString(QString::fromLatin1(WifiConnectorPage::kConfigKey),
                                QString::fromStdString(result->toJson().dump()));
}

class WcView : public platform::pages::View<WcState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("wifiConnectorPage"));
    const S& t = S::current();
    QVBoxLayout* column =
        account_ui::scaffold(this, t.connect_to_wifi(), QColor(account_ui::kPageGrey));
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(16);
    QWidget* body = column->parentWidget();
    copy_ = new QPushButton(body);
    copy_->setObjectName(QStringLiteral("wifiCopy"));
    copy_->setFixedHeight(44);
    copy_->setCursor(Qt::PointingHandCursor);
    copy_->setStyleSheet(
        QStringLiteral("QPushButton{background:#2F7BF6;color:white;border:none;border-radius:6px;"
                       "font-size:16px}"));
    connect(copy_, &QPushButton::clicked, this, [this] { copyPassword(); });
    column->addWidget(copy_);
    column->addStretch(1);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    auto* bullet = new QLabel(QStringLiteral("• "), body);
    row->addWidget(bullet, 0, Qt::AlignTop);
    auto* contact = new QLabel(t.contact_it(), body);
    contact->setObjectName(QStringLiteral("wifiContact"));
    contact->setWordWrap(true);
    row->addWidget(contact, 1);
    column->addLayout(row);
  }
  void render(const WcState& s) override {
    copy_->setVisible(s.wifiConnectResult.has_value());
    const QString name = s.wifiConnectResult
                             ? QString::fromStdString(s.wifiConnectResult->wifiName.value_or(""))
                             : QString();
    copy_->setText(S::current().copy_password() + name);
  }

 private:
  void copyPassword() {
    const auto& r = context().state().wifiConnectResult;
    const QString password =
        r ? QString::fromStdString(r->wifiPassword.value_or(std::string())) : QString();
    QGuiApplication::clipboard()->setText(password);
    const S& t = S::current();
    auto* ok = new QPushButton(t.common_ok());
    ok->setObjectName(QStringLiteral("wifiDialogOk"));
    auto* cancel = new QPushButton(t.common_cancel());
    cancel->setObjectName(QStringLiteral("wifiDialogCancel"));
    for (QPushButton* b : {cancel, ok})
      b->setFlat(true);
    AlertDialogView* dialog =
        CommonDialog::showCommonDialog(t.common_prompt(), t.open_setting_or_not(), {cancel, ok});
    dialog->setObjectName(QStringLiteral("wifiDialog"));
    QPointer<QWidget> guard(dialog);
    for (QPushButton* b : {cancel, ok})
      QObject::connect(b, &QPushButton::clicked, dialog,
                       [guard] { account_ui::closeRoute(guard); });
    platform::async::spawn([this, dialog]() -> QCoro::Task<void> {
      auto shown = showAppDialog(this, dialog);
      co_await std::move(shown);
    });
  }

  QPushButton* copy_ = nullptr;
};

}  // namespace

Action WifiConnectorActionCreator::setWiFiConnectResultAction(
    std::optional<WifiConnectResult> result) {
  return platform::pages::makeAction(WiFiConnectorAction::setWiFiConnectResult, std::move(result));
}

std::optional<WifiConnectResult> WifiConnectorPage::storedResult() {
  const QString text = StorageUtil::_ins().getString(QString::fromLatin1(kConfigKey)).value_or("");
  if (text.isEmpty())
    return std::nullopt;
  const Json json = Json::parse(text.toStdString(), nullptr, false);
  // The value holds the password: a broken one is dropped, never logged.
  if (!json.is_object())
    return std::nullopt;
  return WifiConnectResult::fromJson(json);
}

std::shared_ptr<platform::pages::Page<WcState>> WifiConnectorPage::create() {
  auto page = std::make_shared<platform::pages::Page<WcState>>();
  page->initState = [](const QVariantMap&) {
    WcState s;
    s.wifiConnectResult = storedResult();
    return s;
  };
  page->reducers.on(WiFiConnectorAction::setWiFiConnectResult,
                    [](const WcState& s, const Action& a) {
                      WcState next = s.clone();
                      next.wifiConnectResult = a.as<std::optional<WifiConnectResult>>();
                      return next;
                    });
  page->effects.on(platform::pages::Lifecycle::initState,
                   [](const Action&, const WcContext& ctx) { return wcInitState(ctx); });
  page->view = platform::pages::viewOf<WcState, WcView>();
  return page;
}

void registerWifiConnectorPage() {
  RouteConfig::attach(QString::fromLatin1(WifiConnectorPage::kRoute), WifiConnectorPage::create());
}
