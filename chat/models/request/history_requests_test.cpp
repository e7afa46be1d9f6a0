// The history and read-mark request bodies: every key, in order, null when unset.
#include "models/request/chat_message_request.h"
#include "models/request/chat_status_history_request.h"
#include "models/request/group_chat_message_request.h"
#include "models/request/group_read_mark_request.h"
#include "models/request/single_chat_message_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(HistoryRequests, KeysInOrderWithDefaults) {
  SingleChatMessageRequest single;
  single.from_ = "me";
  single.to = "bob";
  single.time = "0";
  single.num = "40";
  EXPECT_EQ(single.toJson().dump(),
            R"({"from":"me","to":"bob","direction":"0","time":"0","domain":null,"num":"40",)"
            R"("f":"t","fhost":null,"thost":null})");
  GroupChatMessageRequest group;
  group.muc = "g";
  EXPECT_EQ(group.toJson().dump(),
            R"({"muc":"g","direction":"0","time":null,"domain":null,"num":null})");
  GroupReadMarkRequest mark;
  mark.time = 5;
  EXPECT_EQ(mark.toJson().dump(), R"({"time":5,"user":null,"host":null})");
  EXPECT_EQ(ChatMessageRequest().toJson().dump(),
            R"({"time":null,"user":null,"host":null,"domain":null,"num":null,"f":null})");
  EXPECT_EQ(ChatReadFlagHistoryRequest().toJson().dump(), R"({"time":null,"domain":null})");
}

}  // namespace
