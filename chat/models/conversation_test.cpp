// The conversation item's map forms and its mention tip.
#include "models/conversation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

TEST(ConversationModel, MapFormsAndTips) {
  ConversationOptions o;
  o.isTop = true;
  o.msgId = "m9";
  Conversation c("bob@d1", "hi", 42, "Bob", "b.png", "bob@d1", 3, 0, o);
  const Json map = c.toMap();
  std::vector<std::string> keys;
  for (const auto& [k, v] : map.items())
    keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "lastMsg", "lastMsgTime", "lastMsgTimeStr", "title",
                                      "headsrc", "realJid", "unread_msg_cont", "conversationType",
                                      "lastMsgStatus", "isUndisturb", "isTop", "isStar", "isUnread",
                                      "isAtMe", "msgId", "isSelectRecoder", "isTodo"}));
  EXPECT_EQ(map["unread_msg_cont"], 3);
  // Read back, the count and type are lost (the keys differ), msgId stays.
  const Conversation back = Conversation::fromJson(map);
  EXPECT_FALSE(back.unreadCount);
  EXPECT_FALSE(back.chatType);
  EXPECT_EQ(back.msgId, "m9");
  EXPECT_FALSE(back.isTop);
  EXPECT_THROW(Conversation::fromJson(Json::parse(R"({"id":5})")), std::exception);
  EXPECT_THROW(Conversation::fromJson(Json::parse(R"({"isTodo":"yes"})")), std::exception);
  EXPECT_TRUE(
      c.toString().startsWith(QStringLiteral("{id: bob@d1, lastMsg: hi, lastMsgTime: 42, ")));

  EXPECT_EQ(c.atMeTipText(), QString());
  c.atMeMsgIds = {"x"};
  c.atAllMsgIds = {"y"};
  EXPECT_EQ(c.atMeTipText(), QString());  // not flagged
  c.isAtMe = true;
  EXPECT_EQ(c.atMeTipText(), QStringLiteral("[有人@我]"));
  c.atMeMsgIds.clear();
  EXPECT_EQ(c.atMeTipText(), QStringLiteral("[@all]"));

  const Conversation t = Conversation::temporary(QStringLiteral("g@conference.d1"), 1);
  EXPECT_EQ(t.realJid, t.id);
  EXPECT_EQ(t.chatType, 1);
  EXPECT_EQ(t.describe(),
            QStringLiteral("Conversation(id: g@conference.d1, realJid: g@conference.d1, type: 1)"));
}

}  // namespace
