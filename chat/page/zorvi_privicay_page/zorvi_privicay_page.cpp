#include "page/zorvi_privicay_page/zorvi_privicay_page.h"

#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "utils/log.h"
#include "views/common_appbar.h"

#include <QFile>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

using platform::pages::Action;

namespace {

QPointer<QWebEngineView>& zppController() {
  static QPointer<QWebEngineView> view;
  return view;
}

class ZppView : public platform::pages::View<ZorviPrivicayState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("privacyPage"));
    const bool privacy = context().state().isPrivacy;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(getCommonAppBar(this, ZorviPrivicayPage::title(privacy)));
    auto* web = new QWebEngineView(this);
    web->setObjectName(QStringLiteral("privacyWebView"));
    web->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    web->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    column->addWidget(web, 1);
    zppController() = web;
    QFile file(QStringLiteral(":/") + ZorviPrivicayPage::documentPath(privacy));
    if (!file.open(QIODevice::ReadOnly)) {
      Log::w(QStringLiteral("document missing: ") + ZorviPrivicayPage::documentPath(privacy));
      return;
    }
    web->setUrl(QUrl(ZorviPrivicayPage::dataAddress(QString::fromUtf8(file.readAll()))));
  }
  void render(const ZorviPrivicayState&) override {}
};

}  // namespace

QString ZorviPrivicayPage::documentPath(bool isPrivacy) {
  return isPrivacy ? QStringLiteral("assets/html/privacy_zorvi.html")
                   : QStringLiteral("assets/html/Zorvieula.html");
}

QString ZorviPrivicayPage::title(bool isPrivacy) {
  return isPrivacy ? QStringLiteral("用户隐私协议") : QStringLiteral("用户服务协议");
}

QString ZorviPrivicayPage::dataAddress(const QString& html) {
  return QStringLiteral("data:text/html;charset=utf-8,") +
         QString::fromLatin1(QUrl::toPercentEncoding(html));
}

QWebEngineView* ZorviPrivicayPage::controller() {
  return zppController().data();
}

std::shared_ptr<platform::pages::Page<ZorviPrivicayState>> ZorviPrivicayPage::create() {
  auto page = std::make_shared<platform::pages::Page<ZorviPrivicayState>>();
  page->initState = [](const QVariantMap& args) {
    ZorviPrivicayState s;
    s.isPrivacy = args.value(QStringLiteral("isPrivacy"), false).toBool();
    return s;
  };
  page->reducers.on(ZorviPrivicayAction::action,
                    [](const ZorviPrivicayState& s, const Action&) { return s.clone(); });
  page->effects.on(ZorviPrivicayAction::action, [](const Action&, const auto&) {});
  page->view = platform::pages::viewOf<ZorviPrivicayState, ZppView>();
  return page;
}

void registerZorviPrivicayPage() {
  RouteConfig::attach(QString::fromLatin1(ZorviPrivicayPage::kRoute), ZorviPrivicayPage::create());
}
