// The account pages offscreen against both local peers: the demo user's
// database, the REST peer with the demo data set, the pages attached to their
// routes and shown on a root navigator of phone size, on the hand-driven clock.
#pragma once

#include "manager/home_peers_fixture.h"

#include "page/account_pages.h"
#include "routers_config/route_config.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QMouseEvent>

namespace account_test {

class AccountPagesTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    const QString base = testing_support::q(rest().base());
    NetSettings::setNavUrls(base + "/package/newapi/nck/nav.belmo", base + "/newapi/nck/nav.belmo");
    registerAccountPages();
    openRootNavigator(480, 800);
    nav->setRouteFactory([](const platform::navigator::RouteSettings& r) -> QWidget* {
      return RouteConfig::buildPage(r.name, r.arguments);
    });
    nav->show();
    platform::async::spawn(nav->push(new QWidget()));
    testing_support::settle(10);
  }
  void TearDown() override {
    for (auto& [name, handle] : apHandles)
      EventBus::instance().removeEvent(name, handle);
    apHandles.clear();
    closeRootNavigator();
    RouteConfig::detachAllForTest();
    testing_support::settle(10);
    HomePeersTest::TearDown();
  }

  // Pushes `route` and waits until it shows; its root view.
  QWidget* open(const QString& route, const QVariantMap& args = {}) {
    QWidget* before = nav->currentWidget();
    platform::async::spawn(nav->pushNamed(route, args));
    waitFor([&] { return nav->currentWidget() != before; }, 3000);
    testing_support::settle(20);
    return nav->currentWidget();
  }
  template <class S>
  platform::pages::View<S>* view() const {
    QWidget* top = nav->currentWidget();
    if (!top)
      return nullptr;
    if (auto* v = dynamic_cast<platform::pages::View<S>*>(top))
      return v;
    return top->findChild<platform::pages::View<S>*>();
  }
  template <class S>
  S state() const {
    return view<S>()->context().state();
  }
  template <class W = QWidget>
  W* part(const char* name) const {
    QWidget* top = nav->currentWidget();
    return top ? top->findChild<W*>(QString::fromLatin1(name)) : nullptr;
  }
  // The toasts on screen and the ones the session services were asked for.
  QStringList toasts() const {
    QStringList out = home.toasts;
    for (QWidget* t : ToastUtils::visibleToasts())
      out << ToastUtils::textOf(t);
    return out;
  }
  bool toastShown(const QString& text, int limitMs = 3000) {
    return waitFor([&] { return toasts().contains(text); }, limitMs);
  }
  // A left click in the middle of `w`, as the window system delivers it.
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPointF at = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
    testing_support::settle(5);
  }
  // Requests to `path` the REST peer has recorded so far.
  std::size_t sentTo(const std::string& path) const { return rest().requestsTo(path).size(); }
  // Lets requests in flight finish (real time only; the clock stands).
  void drain(int ms = 300) { testing_support::settle(ms); }

  std::vector<std::any>& listenTo(const QString& name) {
    auto& list = apEvents[name];
    apHandles.emplace_back(
        name, EventBus::instance().addEvent(name, [&list](const QString&, const std::any& p,
                                                          const std::any&) { list.push_back(p); }));
    return list;
  }
  // A route target standing in for a page another area builds: it keeps the
  // arguments it was opened with.
  struct RouteStandIn {
    QVariantMap args;
    RouteStandIn clone() const { return *this; }
  };
  class RouteStandInView : public platform::pages::View<RouteStandIn> {
   public:
    void build() override { setObjectName(QStringLiteral("routeStandIn")); }
    void render(const RouteStandIn&) override {}
  };
  static void attachStandIn(const QString& route) {
    auto page = std::make_shared<platform::pages::Page<RouteStandIn>>();
    page->initState = [](const QVariantMap& args) { return RouteStandIn{args}; };
    page->view = platform::pages::viewOf<RouteStandIn, RouteStandInView>();
    RouteConfig::attach(route, page);
  }

  std::map<QString, std::vector<std::any>> apEvents;
  std::vector<std::pair<QString, EventBus::Handle>> apHandles;
};

}  // namespace account_test
