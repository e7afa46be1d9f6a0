// The to-do data of a message on a real database: the neighbours on either side, the names
// from the local cards (or the ids where no card is cached), and the text handed to the page.
#include "manager/todo_manager.h"

#include "cache/cache_data.h"
#include "provider/dialogue_provider.h"
#include "testing/store_fixture.h"

namespace {

using namespace store_test;

class TodoDataTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CacheData::nickCache.clear();
  }
  void TearDown() override {
    CacheData::nickCache.clear();
    StoreTest::TearDown();
  }
  // `n` messages of `conv` from `sender`, "t<conv initial><i>" at 1000 + 10 i.
  void fill(const std::string& conv, const std::string& sender, int n) {
    exec("begin");
    for (int i = 0; i < n; ++i)
      exec(
          "insert into IM_Message (msgid, xmppid, realjid, m_from, m_to, content, type, status, "
          "direction, read_flag, last_update_time) values (?, ?, ?, ?, ?, ?, 1, 2, 0, 2, ?)",
          {id(conv, i), conv, conv, sender, kMe, "text " + std::to_string(i), 1000 + i * 10});
    exec("commit");
  }
  static std::string id(const std::string& conv, int i) {
    return "t" + conv.substr(0, 1) + std::to_string(100 + i);
  }
  static std::shared_ptr<DialogueProvider> row(const std::string& conv,
                                               const std::string& msgid,
                                               const std::string& sender,
                                               std::int64_t conversationType) {
    auto r = std::make_shared<DialogueProvider>();
    r->xmppid = conv;
    r->msgid = msgid;
    r->mFrom = sender;
    r->conversationType = conversationType;
    return r;
  }
  static std::vector<std::string> ids(const Json& data) {
    std::vector<std::string> out;
    for (const Json& m : data["data"])
      out.push_back(m["msgid"].get<std::string>());
    return out;
  }
  std::vector<std::string> range(const std::string& conv, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
      out.push_back(id(conv, i));
    return out;
  }
};

TEST_F(TodoDataTest, NeighboursOnBothSidesOfTheFirstAndTheLastMessage) {
  fill("bob@d1", "bob@d1", 31);
  exec("insert into IM_User (userid, xmppid, name) values ('bob', 'bob@d1', 'Bob B')");
  struct Case {
    int message;
    int index;
    int from, to;
  };
  for (const Case& c : {Case{0, 0, 0, 10}, Case{30, 9, 21, 30}, Case{15, 9, 6, 25}}) {
    SCOPED_TRACE(c.message);
    const auto data =
        wait(TodoManager::getTodoDataFromMsg(row("bob@d1", id("bob@d1", c.message), "bob@d1", 0)));
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["index"], c.index);
    EXPECT_EQ(ids(*data), range("bob@d1", c.from, c.to));
    EXPECT_EQ((*data)["data"][c.index]["msgid"], id("bob@d1", c.message));
    EXPECT_EQ((*data)["msgid"], id("bob@d1", c.message));
    EXPECT_EQ((*data)["conversationName"], "Bob B");
    EXPECT_EQ((*data)["conversationId"], "bob@d1");
  }
  const auto data = wait(TodoManager::getTodoDataFromMsg(row("bob@d1", id("bob@d1", 0), "", 0)));
  ASSERT_TRUE(data);
  const Json first = (*data)["data"][0];
  EXPECT_EQ(first.dump(), Json({{"msgid", id("bob@d1", 0)},
                                {"name", "Bob B"},
                                {"content", "text 0"},
                                {"lastUpdateTime", 1000},
                                {"conversationType", 0}})
                              .dump());
  // Every key of the result, in order.
  std::vector<std::string> keys;
  for (auto it = data->begin(); it != data->end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "data", "msgid", "conversationName",
                                            "conversationId"}));
}

TEST_F(TodoDataTest, AGroupWithoutACachedCardIsNamedByItsIds) {
  fill("grp@conference.d1", "carol@d1", 3);
  const auto data = wait(TodoManager::getTodoDataFromMsg(
      row("grp@conference.d1", id("grp@conference.d1", 1), "carol@d1", 1)));
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["index"], 1);
  EXPECT_EQ(ids(*data), range("grp@conference.d1", 0, 2));
  // No card for the group: its sender's id names it, and its own id stays.
  EXPECT_EQ((*data)["conversationName"], "carol@d1");
  EXPECT_EQ((*data)["conversationId"], "grp@conference.d1");
  // No card for the sender either: the sender id names each message.
  for (const Json& m : (*data)["data"]) {
    EXPECT_EQ(m["name"], "carol@d1");
    EXPECT_EQ(m["conversationType"], 1);
  }
  // A named group card gives the name and its own id.
  exec("insert into IM_Group (groupid, name) values ('grp@conference.d1', '项目组')");
  const auto named = wait(TodoManager::getTodoDataFromMsg(
      row("grp@conference.d1", id("grp@conference.d1", 1), "carol@d1", 1)));
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)["conversationName"], "项目组");
  EXPECT_EQ((*named)["conversationId"], "grp@conference.d1");
}

TEST_F(TodoDataTest, AMessageThatIsNotStoredGivesNothing) {
  fill("bob@d1", "bob@d1", 3);
  EXPECT_FALSE(wait(TodoManager::getTodoDataFromMsg(row("bob@d1", "no-such", "bob@d1", 0))));
  // The same id in another conversation is not this conversation's message.
  EXPECT_FALSE(
      wait(TodoManager::getTodoDataFromMsg(row("other@d1", id("bob@d1", 1), "bob@d1", 0))));
  EXPECT_FALSE(wait(TodoManager::getTodoDataFromMsg(nullptr)));
}

TEST(TodoDataText, SeparatorsAndClosingTagsAreEscapedAndTheJsonStaysTheSame) {
  const std::string line = "a\u2028b", para = "c\u2029d";
  for (const std::string& text :
       {line, para, std::string("say \"hi\""), std::string("</script><script>alert(1)</script>"),
        std::string("plain"), line + para + "\"</x>"}) {
    SCOPED_TRACE(text);
    const Json data{{"index", 0}, {"data", Json::array({{{"content", text}}})}};
    const QString out = TodoManager::todoDataText(data);
    EXPECT_FALSE(out.contains(QChar(0x2028)));
    EXPECT_FALSE(out.contains(QChar(0x2029)));
    EXPECT_FALSE(out.contains(QStringLiteral("</")));
    EXPECT_EQ(Json::parse(out.toStdString()), data);
  }
}

}  // namespace
