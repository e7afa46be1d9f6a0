// The in-app web page's decisions as tables: the start from the address, the
// navigation decisions, the picker's answer, page calls and the position answer.
#include "page/zorvi_webview_page/zorvi_webview_page.h"

#include "common/zorvi_nav_config.h"
#include "models/client_config_entity.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QGeoPositionInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace {

TEST(ZorviWebviewStart, FlagsFromTheQueryOrTheFragment) {
  struct Case {
    const char* url;
    bool hideBar, footer, share;
  };
  const Case cases[] = {
      {"https://h/p?isHideBar=true", true, true, true},
      {"https://h/p#/x?enableFooter=false", false, false, true},
      {"https://h/p?a=1#/x?enableFooter=false", false, true, true},
      {"https://h/p?enableShareButton=FALSE", false, true, true},
      {"https://h/p?enableShareButton=false&isHideBar=TRUE", false, true, false},
      {"https://h/p", false, true, true},
      {"", false, true, true},
  };
  for (const Case& c : cases) {
    const ZorviWebviewState s = ZorviWebviewPage::initState({{"url", c.url}});
    EXPECT_EQ(s.isHideBar, c.hideBar) << c.url;
    EXPECT_EQ(s.enableFooter, c.footer) << c.url;
    EXPECT_EQ(s.enableShareButton, c.share) << c.url;
    EXPECT_EQ(s.userAgent, "Zorvi-Mac");
    EXPECT_EQ(s.url, c.url);
  }
  EXPECT_FALSE(ZorviWebviewPage::initState({{"url", "https://h"}}).todoMsg.isValid());
  EXPECT_TRUE(
      ZorviWebviewPage::initState({{"url", "https://h"}, {"todo_msg", 1}}).todoMsg.isValid());
}

TEST(ZorviWebviewStart, TheLoadTransactionNamesTheConfiguredPagesByKind) {
  auto& config = ZorviNavConfig::clientConfig();
  const auto kept = config;
  ClientConfig c;
  c.calendarUrl = "https://h/calendar";
  c.todoListUrl = "https://h/todo";
  config = c;
  EXPECT_EQ(ZorviWebviewPage::loadTransactionName("https://h/calendar"), "WebView-Url=CALENDAR");
  EXPECT_EQ(ZorviWebviewPage::loadTransactionName("https://h/todo"), "WebView-Url=TODO");
  EXPECT_EQ(ZorviWebviewPage::loadTransactionName("https://h/other"),
            "WebView-Url=https://h/other");
  config.reset();
  EXPECT_EQ(ZorviWebviewPage::loadTransactionName("https://h/todo"), "WebView-Url=https://h/todo");
  config = kept;
}

TEST(ZorviWebviewNavigation, DecisionsAsTable) {
  using N = ZorviWebviewPage::Navigation;
  struct Case {
    const char* address;
    bool canGoBack;
    N expected;
  };
  const Case cases[] = {
      {"", false, N::prevent},
      {"vabo://close", true, N::goBack},
      {"vabo://close", false, N::close},
      {"vabo://publicNav/resetpwdSuccessed", true, N::close},
      {"tel:10086", false, N::dispatcher},
      {"sorlu://open_singlechat?id=a", false, N::prevent},
      {"talvex://meeting/1", false, N::dispatcher},
      {"mailto:a@b.c", false, N::dispatcher},
      {"about:blank", false, N::dispatcher},
      {"file:///etc/passwd", false, N::dispatcher},
      {"https://127.0.0.1/x", false, N::navigate},
      {"http://127.0.0.1/x", false, N::navigate},
      {"relative/page", false, N::navigate},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZorviWebviewPage::navigationDecision(c.address, c.canGoBack), c.expected)
        << c.address;
}

TEST(ZorviWebviewBridge, FileAnswersAndPageCalls) {
  const auto cancelled =
      nlohmann::ordered_json::parse(ZorviWebviewPage::fileAnswer(std::nullopt, "").toStdString());
  EXPECT_EQ(cancelled.dump(),
            R"({"name":"File Select Fail","size":0,"md5":"","bytes":"","messageId":""})");
  QTemporaryDir dir;
  const QString path = dir.filePath("a.bin");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("abc");
  f.close();
  const auto picked = nlohmann::ordered_json::parse(
      ZorviWebviewPage::fileAnswer(ZVFile{"", path, 0, ""}, "m").toStdString());
  EXPECT_EQ(
      picked.dump(),
      R"({"name":"a.bin","size":3,"md5":"900150983cd24fb0d6963f7d28e17f72","bytes":"YWJj","messageId":"m"})");
  // A file that cannot be read is the failure object.
  const auto gone = nlohmann::ordered_json::parse(
      ZorviWebviewPage::fileAnswer(ZVFile{"x", dir.filePath("gone"), 0, ""}, "m").toStdString());
  EXPECT_EQ(gone.value("name", ""), "File Select Fail");

  struct Call {
    const char* name;
    bool allowed;
  };
  const Call calls[] = {
      {"done", true}, {"app.bridge.done", true}, {"$cb_1", true}, {"alert(1);x", false},
      {"", false},    {"a..b", false},           {"a b", false},  {"1abc", false},
      {"a.", false}};
  for (const Call& c : calls)
    EXPECT_EQ(ZorviWebviewPage::pageCall(c.name, "{}").has_value(), c.allowed) << c.name;
  EXPECT_EQ(*ZorviWebviewPage::pageCall("f", QString::fromUtf8("{\"a\":\"x\u2028y\"}")),
            "f({\"a\":\"x\\u2028y\"})");
}

TEST(ZorviWebviewBridge, PositionAnswerKeysInOrder) {
  EXPECT_EQ(ZorviWebviewPage::locationAnswer(false, 4, "获取定位超时", nullptr).toStdString(),
            R"({"ret":false,"errorCode":4,"errorMsg":"获取定位超时","data":null})");
  QGeoPositionInfo p(QGeoCoordinate(31.2, 121.5, 12), QDateTime::fromMSecsSinceEpoch(1000));
  p.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 5);
  const auto j = nlohmann::ordered_json::parse(
      ZorviWebviewPage::locationAnswer(true, 0, "获取成功", &p).toStdString());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["data"].items())
    keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"longitude", "latitude", "timestamp", "accuracy", "altitude",
                                      "altitude_accuracy", "floor", "heading", "heading_accuracy",
                                      "speed", "speed_accuracy", "is_mocked"}));
  EXPECT_EQ(j["data"].value("timestamp", 0), 1000);
  EXPECT_EQ(j["data"].value("accuracy", 0.0), 5.0);
  EXPECT_EQ(j["data"].value("altitude", 0.0), 12.0);
  EXPECT_TRUE(j["data"]["floor"].is_null());
}

}  // namespace
