#include "models/zorvi_base_info.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "utils/jid_parse_util.h"

#include "platform/async/clock.h"

#include <gtest/gtest.h>
#include <QUrlQuery>

namespace {

TEST(ZorviBaseInfo, Md5Vectors) {
  const struct {
    QString in;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {QString::fromUtf8("中文"), "a7bac2239fcdcb3a067903d8077c4a07"},  // UTF-8 bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZorviBaseInfo::generate_MD5(c.in).toStdString(), c.md5);
}

// Decodes a cookie value back into its query pairs.
QUrlQuery decode(const QString& cookie) {
  const auto bytes = QByteArray::fromBase64(cookie.toLatin1(), QByteArray::Base64UrlEncoding);
  return QUrlQuery(QString::fromUtf8(bytes));
}

TEST(ZorviBaseInfo, CookieValueDecodesBackToItsParts) {
  platform::async::ManualClock clock(1'700'000'000'000);
  platform::async::Clock::setCurrent(&clock);
  auto& info = ZorviBaseInfo::_instance();
  info.reset();

  // Before the bind: k is the digest of the milliseconds alone.
  info.userName = "alice";
  info.domain = "corp.example";
  QString cookie = info.thirdPartKeyWithValue();
  QUrlQuery q = decode(cookie);
  EXPECT_EQ(q.queryItemValue("u"), "alice");
  EXPECT_EQ(q.queryItemValue("d"), "corp.example");
  EXPECT_EQ(q.queryItemValue("t"), "1700000000000");
  EXPECT_EQ(q.queryItemValue("k"), "faa48af05e71e97fade8497f01a2bddf");
  EXPECT_EQ(q.queryItemValue("r"), "");

  info.remoteKey = "server-key";
  info.jidModel.resource = "mac_1";
  clock.advance(1);
  const QString later = info.thirdPartKeyWithValue();
  EXPECT_NE(later, cookie) << "a new value in another millisecond";
  q = decode(later);
  EXPECT_EQ(q.queryItemValue("t"), "1700000000001");
  EXPECT_EQ(q.queryItemValue("k"), ZorviBaseInfo::generate_MD5(QString("server-key1700000000001")));
  EXPECT_EQ(q.queryItemValue("r"), "mac_1");
  EXPECT_EQ(
      QString::fromUtf8(QByteArray::fromBase64(later.toLatin1(), QByteArray::Base64UrlEncoding)),
      "u=alice&d=corp.example&k=" + q.queryItemValue("k") + "&t=1700000000001&r=mac_1");

  // The URL-safe alphabet: no "+" or "/" whatever the bytes.
  info.userName = QString::fromUtf8("用户?>>>~~~");
  for (int i = 0; i < 64; ++i) {
    clock.advance(7);
    const QString v = info.thirdPartKeyWithValue();
    EXPECT_FALSE(v.contains('+') || v.contains('/')) << v.toStdString();
  }
  EXPECT_EQ(info.getFullJid(), QString::fromUtf8("用户?>>>~~~@corp.example"));
  info.reset();
  platform::async::Clock::setCurrent(nullptr);
}

TEST(ZorviBaseInfo, JidModelFull) {
  QXmppJidModel m;
  m.user = "alice";
  m.domain = "corp.example";
  m.resource = "mac";
  m.password = "secret";
  EXPECT_EQ(m.full(), "alice@corp.example/mac");
}

TEST(JidParseUtil, Operations) {
  auto& info = ZorviBaseInfo::_instance();
  info.reset();
  info.domain = "session.example";
  ZorviNavConfig::domain = "nav.example";
  ZorviNavConfig::fileurl = "https://files.example";
  using F = QString (*)(const QString&);
  const F parseDomain = [](const QString& s) { return JidParseUtil::parseDomain(s); };
  const struct {
    const char* op;
    F f;
    QString in;
    QString out;
  } cases[] = {
      {"parseId", JidParseUtil::parseId, "g1@conference.corp/res", "g1"},
      {"parseId", JidParseUtil::parseId, "plain", "plain"},
      {"parseId", JidParseUtil::parseId, "", ""},
      {"parseUserAndDomain", JidParseUtil::parseUserAndDomain, "bob@corp/mac_1", "bob@corp"},
      {"parseUserAndDomain", JidParseUtil::parseUserAndDomain, "bob@corp", "bob@corp"},
      {"parseUserAndDomain", JidParseUtil::parseUserAndDomain, "", ""},
      {"parseDomain", parseDomain, "bob@corp", "corp"},
      {"parseDomain", parseDomain, "bob@corp/mac", "corp"},
      {"parseDomain", parseDomain, "g1@conference.corp", "corp"},
      {"parseDomain", parseDomain, "g1@conference.corp/res", "corp"},
      {"parseDomain", parseDomain, "plain", "session.example"},
      {"parseDomain", parseDomain, "abc/res", "abc"},
      {"parseDomain", parseDomain, "/abc", "session.example"},
      // "@conference." further on is part of the resource, not a group JID.
      {"parseDomain", parseDomain, "bob@corp/x@conference.y", "corp"},
      {"parseDomain", parseDomain, "bob@corp@conference.y", "corp@conference.y"},
      {"parseGroupDomain", JidParseUtil::parseGroupDomain, "g1@conference.corp/res",
       "conference.corp"},
      {"parseGroupDomain", JidParseUtil::parseGroupDomain, "g1@conference.corp", "conference.corp"},
      {"parseGroupDomain", JidParseUtil::parseGroupDomain, "plain", ""},
      {"parseGroupDomain", JidParseUtil::parseGroupDomain, "", ""},
      {"usernameToJid", JidParseUtil::usernameToJid, "bob", "bob@nav.example"},
      {"usernameToJid", JidParseUtil::usernameToJid, "bob@other", "bob@other"},
      {"usernameToJid", JidParseUtil::usernameToJid, "", ""},
      {"groupIdToJid", JidParseUtil::groupIdToJid, "g1", "g1@conference.session.example"},
      {"groupIdToJid", JidParseUtil::groupIdToJid, "g1@conference.x", "g1@conference.x"},
      {"groupIdToJid", JidParseUtil::groupIdToJid, "", ""},
      {"fillUrlWithNavconfig", JidParseUtil::fillUrlWithNavconfig, "a/b.png",
       "https://files.example/a/b.png"},
      {"fillUrlWithNavconfig", JidParseUtil::fillUrlWithNavconfig, "/a/b.png",
       "https://files.example/a/b.png"},
      {"fillUrlWithNavconfig", JidParseUtil::fillUrlWithNavconfig, "file:///tmp/x",
       "file:///tmp/x"},
      {"fillUrlWithNavconfig", JidParseUtil::fillUrlWithNavconfig, "http://h/x", "http://h/x"},
      {"fillUrlWithNavconfig", JidParseUtil::fillUrlWithNavconfig, "https://h/x", "https://h/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.f(c.in), c.out) << c.op << "(" << c.in.toStdString() << ")";
  EXPECT_EQ(JidParseUtil::parseDomain(std::nullopt), "");
  ZorviNavConfig::domain.clear();
  ZorviNavConfig::fileurl.clear();
  info.reset();
}

TEST(Constants, ModeKeysAndPlaceholder) {
  Constants::IS_MULTIPLE_OPEN = false;
  EXPECT_EQ(Constants::PARAM_USERNAME(), "username");
  EXPECT_EQ(Constants::PARAM_PASSWORD(), "password");
  EXPECT_EQ(Constants::PARAM_TOKEN(), "token");
  Constants::IS_MULTIPLE_OPEN = true;
  EXPECT_EQ(Constants::PARAM_USERNAME(), "username_multiple_open");
  EXPECT_EQ(Constants::PARAM_PASSWORD(), "password_multiple_open");
  EXPECT_EQ(Constants::PARAM_TOKEN(), "token_multiple_open");
  Constants::IS_MULTIPLE_OPEN = false;
  EXPECT_EQ(Constants::placeholderFor(1440, 2), 1440);
  EXPECT_EQ(Constants::placeholderFor(1920, 1), 960);
}

}  // namespace
