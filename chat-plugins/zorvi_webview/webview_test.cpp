// The web views' placement and the scripts they run, as tables.
#include <gtest/gtest.h>

#include <QNetworkCookie>
#include <QProcessEnvironment>

#include "Classes/ZorviWebviewPlugin.h"

namespace {

struct WvPlaceCase {
  const char* name;
  QVariantMap arguments;
  QRect expected;
};

TEST(ZorviWebviewPlacement, EdgesAndSizesAsTable) {
  const QSize window(1000, 700);
  const WvPlaceCase cases[] = {
      {"rail tab",
       {{"left", 66}, {"top", 20}, {"right", 0}, {"bottom", -40}},
       QRect(66, 20, 934, 640)},
      {"calendar",
       {{"left", 66}, {"top", 0}, {"right", 0}, {"bottom", -50}},
       QRect(66, 0, 934, 650)},
      {"plug-in panel at the right edge",
       {{"width", 370}, {"top", 50}, {"right", 0}, {"bottom", -50}},
       QRect(630, 50, 370, 600)},
      {"width from the right with a margin",
       {{"width", 200}, {"right", 30}},
       QRect(770, 0, 200, 700)},
      {"height from the bottom", {{"height", 100}, {"bottom", 10}}, QRect(0, 590, 1000, 100)},
      {"left wins over right", {{"left", 5}, {"width", 100}, {"right", 0}}, QRect(5, 0, 100, 700)},
      {"nothing given", {}, QRect(0, 0, 1000, 700)},
      {"size only", {{"width", 300}, {"height", 200}}, QRect(0, 0, 300, 200)},
      {"edges wider than the window", {{"left", 800}, {"right", 400}}, QRect(800, 0, 0, 700)},
      {"text is no number", {{"left", "x"}, {"width", "wide"}}, QRect(0, 0, 1000, 700)},
      {"fractions round",
       {{"left", 10.6}, {"top", 0.4}, {"width", 99.5}, {"height", 10}},
       QRect(11, 0, 100, 10)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZorviWebviewPlugin::placement(window, c.arguments), c.expected) << c.name;
}

// The to-do creator's box closes like a dialog; a panel hanging from an edge does not.
TEST(ZorviWebviewPlacement, OnlyAPopupGivenAsABoxIsADialog) {
  const std::pair<QVariantMap, bool> cases[] = {
      {{{"left", 250}, {"top", 100}, {"width", 500}, {"height", 330}}, true},
      {{{"left", 0}, {"top", 0}, {"width", 500}, {"height", 330}}, true},
      {{{"width", 370}, {"top", 50}, {"right", 0}, {"bottom", -50}}, false},
      {{{"left", 66}, {"top", 20}, {"right", 0}, {"bottom", -40}}, false},
      {{{"left", 250}, {"top", 100}, {"width", 500}}, false},
      {{}, false},
  };
  for (const auto& [arguments, box] : cases)
    EXPECT_EQ(ZorviWebviewPlugin::isBox(arguments), box)
        << QStringList(arguments.keys()).join(',').toStdString();
}

// As root the engine ends the whole process unless its sandbox is off; the page is refused
// instead. Any other user, or root with the sandbox switched off any of its ways, may start it.
TEST(ZorviWebviewEngine, AsRootItStartsOnlyWithItsSandboxOff) {
  struct Case {
    const char* name;
    unsigned euid;
    QStringList env;
    QStringList arguments;
    bool refused;
  };
  const Case cases[] = {
      {"a user", 1000, {}, {"zorvi"}, false},
      {"root without a switch", 0, {}, {"zorvi"}, true},
      {"root with the variable", 0, {"QTWEBENGINE_DISABLE_SANDBOX=1"}, {"zorvi"}, false},
      {"root with the variable empty", 0, {"QTWEBENGINE_DISABLE_SANDBOX="}, {"zorvi"}, false},
      {"root with the flag", 0, {"QTWEBENGINE_CHROMIUM_FLAGS=--a --no-sandbox"}, {"zorvi"}, false},
      {"root with another flag", 0, {"QTWEBENGINE_CHROMIUM_FLAGS=--no-sandboxes"}, {"zorvi"}, true},
      {"root with the argument", 0, {}, {"zorvi", "--no-sandbox"}, false},
  };
  for (const Case& c : cases) {
    QProcessEnvironment env;
    for (const QString& pair : c.env)
      env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    const auto refusal = ZorviWebviewPlugin::engineStartRefusal(c.euid, env, c.arguments);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
    if (refusal) {
      EXPECT_TRUE(refusal->contains("root")) << c.name;
    }
  }
}

TEST(ZorviWebviewScripts, FunctionNamesMustBePlainDottedIdentifiers) {
  const std::pair<const char*, bool> cases[] = {
      {"setQckey", true}, {"app.todo.refresh", true},
      {"$x_1", true},     {"", false},
      {"1abc", false},    {"a..b", false},
      {"a.", false},      {"alert(1)", false},
      {"a;b", false},     {"a b", false},
      {"a['b']", false},  {"a\nb", false},
  };
  for (const auto& [name, ok] : cases) {
    EXPECT_EQ(ZorviWebviewPlugin::isPlainDottedName(QString::fromUtf8(name)), ok) << name;
    EXPECT_EQ(ZorviWebviewPlugin::pageCall(QString::fromUtf8(name), "1").has_value(), ok) << name;
  }
}

TEST(ZorviWebviewScripts, ArgumentIsAJsonStringWithLineSeparatorsEscaped) {
  const QString text = QString::fromUtf8("a\"b'\\c</script>\n") + QChar(0x2028) + QChar(0x2029);
  const QString literal = ZorviWebviewPlugin::scriptString(text);
  EXPECT_EQ(literal, QStringLiteral("\"a\\\"b'\\\\c</script>\\n\\u2028\\u2029\""));
  EXPECT_FALSE(literal.contains(QChar(0x2028)));
  const auto script = ZorviWebviewPlugin::pageCall("setQckey", text);
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->contains("window.setQckey"));
  EXPECT_TRUE(script->contains(literal));
}

// The session's secrets are HttpOnly: a script on a page (one that slipped in, or a page of
// another port) cannot read them; the user's names stay readable. All are Secure.
TEST(ZorviWebviewCookies, SecretsAreHttpOnlyAndEveryCookieSecure) {
  const struct {
    const char* key;
    bool httpOnly;
  } cases[] = {
      {"q_ckey", true},     {"_k", true},   {"zorvi_token", true}, {"zorvi_login_token", true},
      {"_u", false},        {"q_u", false}, {"q_d", false},        {"zorvi_username", false},
      {"zorvi_plat", false}};
  for (const auto& c : cases) {
    const QNetworkCookie cookie = ZorviWebviewPlugin::sessionCookie(
        {{"key", c.key}, {"value", "v"}, {"domain", ".corp.example"}});
    EXPECT_EQ(cookie.isHttpOnly(), c.httpOnly) << c.key;
    EXPECT_TRUE(cookie.isSecure()) << c.key;
    EXPECT_EQ(cookie.domain(), ".corp.example") << c.key;
    EXPECT_EQ(cookie.path(), "/");
  }
  // An address has no sub-hosts: no domain, the host's own cookie.
  EXPECT_TRUE(ZorviWebviewPlugin::sessionCookie(
                  {{"key", "q_ckey"}, {"value", "v"}, {"domain", "127.0.0.1"}})
                  .domain()
                  .isEmpty());
}

}  // namespace
