// An address that the desktop does not open (no browser here) is not a click that does
// nothing: the user is told, with the address and a button that copies it.
#include "utils/link_notice.h"

#include "generated/l10n.h"
#include "testing/widget_app.h"
#include "utils/toast_utils.h"
#include "utils/url_utils.h"

#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

class LinkNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::Clock::setCurrent(&clock);
    nav.resize(1000, 600);
    nav.setRouteFactory(
        [](const platform::navigator::RouteSettings& s) -> QWidget* { return new QLabel(s.name); });
    nav.replaceAll("home");
    nav.show();
    platform::navigator::setRootNavigator(&nav);
    UrlUtils::setOpenerForTest([this](const QUrl& u) {
      handed << u.toString();
      return desktopOpens;
    });
  }
  void TearDown() override {
    UrlUtils::setOpenerForTest({});
    platform::navigator::setRootNavigator(nullptr);
    platform::async::Clock::setCurrent(nullptr);
  }
  void pump() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  std::vector<QWidget*> notices() {
    std::vector<QWidget*> out;
    for (QWidget* w : nav.findChildren<QWidget*>("linkNotice"))
      if (w->isVisibleTo(&nav))
        out.push_back(w);
    return out;
  }

  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
  platform::navigator::Navigator nav;
  QStringList handed;
  bool desktopOpens = false;
};

TEST_F(LinkNotice, AnAddressNothingOpenedIsShownWithAWayToCopyIt) {
  const struct {
    const char* text;
    bool desktopOpens;
    bool handedOn;  // passed the dispatcher's check
    bool told;
  } cases[] = {
      {"https://127.0.0.1:8443/apps/approve?u=demo", false, true, true},
      {"mailto:support@zorvi.example", false, true, true},
      {"https://127.0.0.1:8443/share/review", true, true, false},  // a browser took it
      {"javascript:alert(1)", false, false, false},                // refused, never handed on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    handed.clear();
    desktopOpens = c.desktopOpens;
    EXPECT_EQ(UrlUtils::launchUri(c.text), c.desktopOpens);
    pump();
    EXPECT_EQ(handed.size(), c.handedOn ? 1 : 0);
    const auto shown = notices();
    ASSERT_EQ(shown.size(), c.told ? 1u : 0u);
    if (!c.told)
      continue;
    auto* field = shown[0]->findChild<QLineEdit*>("linkNoticeAddress");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QString::fromUtf8(c.text));
    EXPECT_TRUE(field->isReadOnly());
    // It fits the window it opens in.
    EXPECT_TRUE(nav.rect().contains(shown[0]->geometry())) << shown[0]->geometry().width();
    QGuiApplication::clipboard()->clear();
    shown[0]->findChild<QPushButton*>("linkNoticeCopy")->click();
    pump();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.text));
    EXPECT_TRUE(notices().empty());
    bool toldCopied = false;
    for (QWidget* t : ToastUtils::visibleToasts())
      toldCopied = toldCopied || ToastUtils::textOf(t) == S::current().link_copied();
    EXPECT_TRUE(toldCopied);
    clock.advance(ToastUtils::kDefaultDurationMs);
  }
}

TEST_F(LinkNotice, ItsCloseButtonLeavesTheClipboardAlone) {
  QGuiApplication::clipboard()->setText("kept");
  UrlUtils::launchUri("https://127.0.0.1:8443/calendar");
  pump();
  ASSERT_EQ(notices().size(), 1u);
  notices()[0]->findChild<QPushButton*>("linkNoticeClose")->click();
  pump();
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(LinkNotice, WithoutAWindowOnlyTheLogHearsOfIt) {
  platform::navigator::setRootNavigator(nullptr);
  EXPECT_EQ(link_notice::show("https://127.0.0.1/x"), nullptr);
  EXPECT_FALSE(UrlUtils::launchUri("https://127.0.0.1/x"));
}

}  // namespace
