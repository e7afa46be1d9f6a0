// The receive side's parsing rules: header maps, one-to-one and group message
// models, read marks, revokes, IQ results and malformed payloads.
#include "network/proto_parse_util.h"
#include "network/im_signal.h"

#include "models/zorvi_base_info.h"
#include "network/pb_iqmessage_parser.h"
#include "network/socket_exceptions.h"
#include "testing/qt_test_support.h"
#include "utils/event_bus.h"

#include <gtest/gtest.h>

using namespace zorvi::im;

namespace {

StringHeader* defined(MessageBody* body, StringHeaderType key, const std::string& value) {
  auto* h = body->add_headers();
  h->set_definedkey(key);
  h->set_value(value);
  return h;
}

StringHeader* keyed(MessageBody* body, const std::string& key, const std::string& value) {
  auto* h = body->add_headers();
  h->set_key(key);
  h->set_value(value);
  return h;
}

ProtoMessage wrap(int signal,
                  const google::protobuf::MessageLite& inner,
                  const std::string& from,
                  const std::string& to) {
  ProtoMessage m;
  m.set_signaltype(signal);
  m.set_from(from);
  m.set_to(to);
  m.set_message(inner.SerializeAsString());
  return m;
}

class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = "alice";
    ZorviBaseInfo::_instance().domain = "zorvi.local";
  }
};

TEST_F(ParseTest, HeaderMapNamesDefinedKeysAndKeepsTheLastOfAName) {
  XmppMessage x;
  auto* body = x.mutable_body();
  defined(body, StringHeaderTypeExtendInfo, "first");
  keyed(body, "extendInfo", "second");  // the same name by key: replaces
  keyed(body, "", "nameless");          // skipped
  defined(body, StringHeaderTypeCarbon, "TRUE");
  keyed(body, "auto_reply", "true");
  const auto map = ProtobufParseUtil::getHeadersDicForHeaders(x);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("extendInfo"), "second");
  EXPECT_EQ(map.at("carbon_message"), "TRUE");
  EXPECT_EQ(ProtobufParseUtil::getKeyForDefineKey(StringHeaderTypeDeleleJid), "del_jid");
  EXPECT_EQ(ProtobufParseUtil::getKeyForDefineKey(StringHeaderTypeMode), "mode");
}

TEST_F(ParseTest, OneToOneMessagesAreFiledByDirection) {
  struct Case {
    const char* name;
    std::string from, to;
    bool carbon;
    std::string xmppid, mFrom, mTo;
    std::int64_t direction;
  };
  const std::vector<Case> cases = {
      {"received", "bob@zorvi.local/r1", "alice@zorvi.local/r2", false, "bob@zorvi.local",
       "bob@zorvi.local", "alice@zorvi.local", 0},
      {"own from another device", "alice@zorvi.local/r9", "bob@zorvi.local", false,
       "bob@zorvi.local", "alice@zorvi.local", "bob@zorvi.local", 1},
      {"carbon", "bob@zorvi.local", "alice@zorvi.local/r2", true, "bob@zorvi.local",
       "alice@zorvi.local", "bob@zorvi.local", 1},
  };
  for (const auto& c : cases) {
    XmppMessage x;
    x.set_messageid("id1");
    x.set_messagetype(1);
    x.set_clienttype(3);
    x.set_receivedtime(1234);
    x.mutable_body()->set_value("hello");
    if (c.carbon)
      keyed(x.mutable_body(), "carbon_message", "True");
    const auto m =
        ProtobufParseUtil::parseReceiveChatMessage(wrap(im_signal::chat, x, c.from, c.to), 1);
    EXPECT_EQ(m.xmppid, c.xmppid) << c.name;
    EXPECT_EQ(m.realjid, c.xmppid) << c.name;
    EXPECT_EQ(m.mFrom, c.mFrom) << c.name;
    EXPECT_EQ(m.mTo, c.mTo) << c.name;
    EXPECT_EQ(m.direction, c.direction) << c.name;
    EXPECT_EQ(m.isCarbon, c.carbon) << c.name;
    EXPECT_EQ(m.conversationType, 0) << c.name;
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(m.readFlag, 1);
    EXPECT_EQ(m.time, 1234);
    EXPECT_EQ(m.platform, 3);
    EXPECT_EQ(m.content, "hello");
    EXPECT_EQ(m.extendInfo, "");
  }
}

TEST_F(ParseTest, GroupMessagesTakeTheSenderAndNoticesStayInTheMiddle) {
  XmppMessage x;
  x.set_messageid("g1");
  x.set_messagetype(1);
  ProtoMessage m =
      wrap(im_signal::groupChat, x, "team@conference.zorvi.local/x", "alice@zorvi.local/r");
  m.set_realfrom("carol@zorvi.local/phone");
  auto model = ProtobufParseUtil::parseReceiveGroupMessage(m);
  EXPECT_EQ(model.xmppid, "team@conference.zorvi.local");
  EXPECT_EQ(model.mFrom, "carol@zorvi.local");  // empty sendjid: bare realfrom
  EXPECT_EQ(model.direction, 0);
  EXPECT_EQ(model.conversationType, 1);
  m.set_sendjid("alice@zorvi.local");
  EXPECT_EQ(ProtobufParseUtil::parseReceiveGroupMessage(m).direction, 1);
  x.set_messagetype(15);
  m.set_message(x.SerializeAsString());
  EXPECT_EQ(ProtobufParseUtil::parseReceiveGroupMessage(m).direction, 2);
}

TEST_F(ParseTest, ReadMarksByReadType) {
  struct Case {
    std::string readType;
    std::int64_t readFlag, conversationType;
  };
  for (const Case& c : std::vector<Case>{{"3", 1, 0}, {"4", 2, 0}, {"7", 6, 0}, {"2", 2, 1}}) {
    XmppMessage x;
    defined(x.mutable_body(), StringHeaderTypeReadType, c.readType);
    defined(x.mutable_body(), StringHeaderTypeExtendInfo, "team@conference.zorvi.local");
    x.mutable_body()->set_value(R"([{"id":"a"},{"id":"b"}])");
    // From the user's other device: filed under the group, or the receiver.
    const auto mark = ProtobufParseUtil::parseReadMarkMessage(
        wrap(im_signal::readMark, x, "alice@zorvi.local/r2", "bob@zorvi.local"));
    EXPECT_EQ(mark.readFlag, c.readFlag) << c.readType;
    EXPECT_EQ(mark.conversationType, c.conversationType) << c.readType;
    EXPECT_EQ(mark.xmppid,
              c.conversationType == 1 ? "team@conference.zorvi.local" : "bob@zorvi.local");
  }
  XmppMessage bad;
  bad.mutable_body()->set_value("not json");
  EXPECT_ANY_THROW(ProtobufParseUtil::parseReadMarkMessage(
      wrap(im_signal::readMark, bad, "bob@zorvi.local", "x")));
}

TEST_F(ParseTest, RevokesReadWhoRevoked) {
  testing_support::app();
  auto revoke = [](const std::string& record, bool inHeader) {
    XmppMessage x;
    x.set_messagetype(-1);
    if (inHeader)
      defined(x.mutable_body(), StringHeaderTypeExtendInfo, record);
    else
      x.mutable_body()->set_value(record);
    return testing_support::wait(ProtobufParseUtil::parseRevokeMessage(
        wrap(im_signal::revoke, x, "bob@zorvi.local/r", "alice@zorvi.local")));
  };
  auto mine = revoke(R"({"fromId":"alice@zorvi.local","messageId":"m1","message":"x"})", true);
  EXPECT_EQ(mine.content, "你撤回了一条消息");
  EXPECT_EQ(mine.msgid, "m1");
  EXPECT_EQ(mine.direction, 2);
  EXPECT_EQ(revoke(R"({"fromId":"bob@zorvi.local","messageId":"m2","message":"bob revoked"})", true)
                .content,
            "bob revoked");
  // Without a card, the notice names the user id.
  EXPECT_EQ(revoke(R"({"fromId":"bob@zorvi.local","messageId":"m3"})", false).content,
            "bob@zorvi.local 撤回了一条消息");
  EXPECT_ANY_THROW(revoke("[1,2]", false));
}

// Who revoked and in which conversation, from the frame (not from the record,
// which the sender writes): the list and the store check the revoked message against them.
TEST_F(ParseTest, RevokesNameTheirSenderAndConversation) {
  testing_support::app();
  struct Case {
    const char* what;
    std::string from, to, sendjid, realfrom;
    std::string sender, conversation;
    std::int64_t conversationType;
  };
  const std::vector<Case> cases = {
      {"a peer", "bob@zorvi.local/r", "alice@zorvi.local/pc", "", "", "bob@zorvi.local",
       "bob@zorvi.local", 0},
      {"the user's other device", "alice@zorvi.local/phone", "bob@zorvi.local", "", "",
       "alice@zorvi.local", "bob@zorvi.local", 0},
      {"a group member", "team@conference.zorvi.local", "alice@zorvi.local/pc", "carol@zorvi.local",
       "", "carol@zorvi.local", "team@conference.zorvi.local", 1},
      {"a group member by real sender", "team@conference.zorvi.local", "alice@zorvi.local", "",
       "carol@zorvi.local/phone", "carol@zorvi.local", "team@conference.zorvi.local", 1},
  };
  for (const Case& c : cases) {
    XmppMessage x;
    x.set_messagetype(-1);
    x.mutable_body()->set_value(R"({"fromId":"alice@zorvi.local","messageId":"m1"})");
    ProtoMessage m = wrap(im_signal::revoke, x, c.from, c.to);
    m.set_sendjid(c.sendjid);
    m.set_realfrom(c.realfrom);
    const ZVMessageModel r = testing_support::wait(ProtobufParseUtil::parseRevokeMessage(m));
    EXPECT_EQ(r.mFrom, c.sender) << c.what;
    EXPECT_EQ(r.xmppid, c.conversation) << c.what;
    EXPECT_EQ(r.conversationType, c.conversationType) << c.what;
  }
}

TEST_F(ParseTest, MalformedPayloadsThrowParseErrors) {
  ProtoMessage m;
  m.set_signaltype(im_signal::chat);
  m.set_message("\xff\xff\xff garbage");
  EXPECT_THROW(ProtobufParseUtil::parseReceiveChatMessage(m, 1), ProtobufParseException);
  m.set_signaltype(im_signal::iqRequest);
  EXPECT_THROW(PBIQMessageParser(QXmppJidModel{}).parserIQMessage(m), ProtobufParseException);
}

TEST_F(ParseTest, InvitationAnswersTellSuccessFromRefusal) {
  QStringList seen;
  auto& bus = EventBus::instance();
  std::vector<std::pair<QString, EventBus::Handle>> hs;
  for (const char* n : {"group_invite_v2", "group_invite_v2_failed"})
    hs.emplace_back(n,
                    bus.addEvent(n, [&](const QString& name, const std::any& p, const std::any&) {
                      seen << name + "=" + std::any_cast<QString>(p);
                    }));
  auto answer = [](IQMessageKeyType key, const std::string& id, const std::string& value,
                   const std::string& body) {
    IQMessage iq;
    iq.set_definedkey(key);
    iq.set_messageid(id);
    iq.set_value(value);
    iq.mutable_body()->set_value(body);
    return iq;
  };
  PBIQMessageParser::resetInvitationsForTest();
  PBIQMessageParser::expectInvitation("i1", "g1@c");
  PBIQMessageParser::expectInvitation("i2", "g2@c");
  PBIQMessageParser::expectInvitation("i3", "g3@c");
  PBIQMessageParser parser{QXmppJidModel{}};
  struct Case {
    const char* what;
    IQMessage iq;
    const char* from;
  };
  const Case cases[] = {
      {"a success body", answer(IQKeyResult, "i1", "muc_invite_user_v2", "success"), "g1@c"},
      {"a failed body", answer(IQKeyResult, "i2", "muc_invite_user_v2", "failed"), "g2@c"},
      {"an error IQ for the invitation", answer(IQKeyError, "i3", "", ""), ""},
      {"an error IQ for no invitation", answer(IQKeyError, "other", "", ""), ""},
      {"the same error again: consumed", answer(IQKeyError, "i3", "", ""), ""},
  };
  for (const Case& c : cases)
    parser.parserIQMessage(wrap(im_signal::iqResult, c.iq, c.from, ""));
  EXPECT_EQ(seen, QStringList({"group_invite_v2=g1@c", "group_invite_v2_failed=g2@c",
                               "group_invite_v2_failed=g3@c"}));
  for (auto& [n, h] : hs)
    bus.removeEvent(n, h);
}

TEST_F(ParseTest, IqResultsCommitTheirEventsAndMemberListsReadPermissions) {
  QStringList seen;
  auto& bus = EventBus::instance();
  std::vector<std::pair<QString, EventBus::Handle>> hs;
  for (const char* n : {"create_group", "group_invite_v2", "group_get_members", "ping_ack"})
    hs.emplace_back(n,
                    bus.addEvent(n, [&](const QString& name, const std::any& p, const std::any&) {
                      seen << name + "=" + std::any_cast<QString>(p);
                    }));
  auto result = [](const std::string& value, const std::string& bodyValue = {}) {
    IQMessage iq;
    iq.set_definedkey(IQKeyResult);
    iq.set_value(value);
    iq.mutable_body()->set_value(bodyValue);
    return iq;
  };
  PBIQMessageParser parser{QXmppJidModel{}};
  parser.parserIQMessage(wrap(im_signal::iqResult, result("create_muc", "failed"), "g@c", ""));
  parser.parserIQMessage(wrap(im_signal::iqResult, result("create_muc", "success"), "g@c", ""));
  parser.parserIQMessage(wrap(im_signal::iqResult, result("muc_invite_user_v2"), "g@c", ""));
  parser.parserIQMessage(wrap(im_signal::iqResult, result("ping"), "", ""));
  IQMessage ping;
  ping.set_definedkey(IQKeyPing);  // a request, not an answer
  parser.parserIQMessage(wrap(im_signal::iqRequest, ping, "", ""));
  EXPECT_EQ(seen, QStringList({"create_group=g@c", "group_invite_v2=g@c", "ping_ack="}));

  IQMessage members;
  members.set_receivedtime(99);
  auto* a = members.add_bodys();
  defined(a, StringHeaderTypeJid, "x@d");
  defined(a, StringHeaderTypeAffiliation, "owner");
  auto* b = members.add_bodys();
  defined(b, StringHeaderTypeJid, "y@d");
  auto* c = members.add_bodys();
  keyed(c, "jid", "z@d");  // without a defined key: not the member id
  defined(c, StringHeaderTypeAffiliation, "admin");
  const auto list =
      PBIQMessageParser::parseGroupMember(wrap(im_signal::iqResult, members, "g@c", ""));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].memberId, "x@d");
  EXPECT_EQ(list[0].affiliation, "0");
  EXPECT_EQ(list[1].affiliation, "2");
  EXPECT_EQ(list[2].memberId, "");
  EXPECT_EQ(list[2].affiliation, "1");
  EXPECT_EQ(list[0].groupId, "g@c");
  EXPECT_EQ(list[0].lastUpdateTime, "99");
  for (auto& [n, h] : hs)
    bus.removeEvent(n, h);
}

TEST_F(ParseTest, IqHeaderMapIgnoresHeadersWithoutADefinedKey) {
  IQMessage iq;
  keyed(iq.mutable_body(), "key_value", "k");
  defined(iq.mutable_body(), StringHeaderTypeTimeValue, "t");
  const auto map = PBIQMessageParser::getHeadersDicForHeaders(iq);
  EXPECT_EQ(map.count("key_value"), 0u);
  EXPECT_EQ(map.at("time_value"), "t");
  EXPECT_EQ(PBIQMessageParser::getPermissionLevel("m_user"), 2);
  EXPECT_EQ(PBIQMessageParser::getPermissionLevel("-2invalid"), -2);
  EXPECT_EQ(PBIQMessageParser::getPermissionLevel("guest"), 4);
}

}  // namespace
