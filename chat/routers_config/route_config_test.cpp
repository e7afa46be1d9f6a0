#include "routers_config/route_config.h"

#include "main/app_navigator.h"
#include "utils/log.h"

#include "platform/async/clock.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

TEST(RouteConfig, HoldsTheSeventyOneRoutesAsWritten) {
  const auto& table = RouteConfig::table();
  ASSERT_EQ(table.size(), 71u);
  QSet<QString> names;
  for (const auto& e : table)
    names.insert(QString::fromLatin1(e.name));
  EXPECT_EQ(names.size(), 71);
  // The spellings callers use, odd ones included.
  for (const char* n : {"page/spalshPage", "page/collectionMessageDetilPage", "pcPage/pcLoginPage",
                        "page/foundPage", "page/homePagePc", "pcPage/screenCaptureEditorPage"})
    EXPECT_TRUE(RouteConfig::isRoute(n)) << n;
  EXPECT_FALSE(RouteConfig::isRoute("page/splashPage"));
  EXPECT_EQ(QString(table.front().name), "page/spalshPage");
  EXPECT_EQ(QString(table.back().name), "page/collectionMessageListPage");
}

TEST(RouteGenerator, DecidesTheTransitionAndTheHostPerName) {
  struct Case {
    const char* name;
    bool known, defaultTransition, inMainWindowState;
  } cases[] = {
      {"page/searchPage", true, true, false},
      {"page/imageEditorPage", true, true, false},
      {"page/loginPage", true, false, true},
      {"page/conversationPage", true, false, true},
      {"pcPage/pcLoginPage", true, false, true},
      {"page/nothing", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RouteDecision d = AppNavigator::decide(c.name);
    EXPECT_EQ(d.known, c.known);
    EXPECT_EQ(d.defaultTransition, c.defaultTransition);
    EXPECT_EQ(d.inMainWindowState, c.inMainWindowState);
  }
}

TEST(RouteGenerator, ARouteWithoutItsPageOpensNothingAndSaysSoOnce) {
  // The log's file writer runs on a clock the test drives, and is drained below.
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  RouteConfig::detachAllForTest();
  EXPECT_EQ(RouteConfig::unbuiltRoutes().size(), 71);
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  EXPECT_EQ(AppNavigator::generate({"page/loginPage", {}}), nullptr);
  EXPECT_EQ(AppNavigator::generate({"page/unknown", {}}), nullptr);
  Log::removeRecordListener(id);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0],
            "route page/loginPage (LoginPage, account and workbench) is not built yet: "
            "nothing opens");
  EXPECT_TRUE(lines[1].contains("not in the route table"));
  EXPECT_THROW(RouteConfig::attachBase("page/unknown", nullptr), std::invalid_argument);
  for (int i = 0; i < 1000 && (Log::fileWriterBusy() || Log::pendingFileLines()); ++i)
    clock.advance(50);
  platform::async::Clock::setCurrent(nullptr);
}

}  // namespace
