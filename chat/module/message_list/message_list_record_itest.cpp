// Record mode and history-browsing mode against the real store (and the REST
// peer for older pages of a record window): the first window around the
// target, the no-more row, pages at both ends, locating a message, paging
// down to the merge, and the reload requests.
#include "module/message_list/message_list_record.h"

#include "module/message_list/processors/file_processor.h"
#include "provider/chat_convert.h"

#include "manager/session_services.h"
#include "testing/list_background.h"
#include "testing/message_list_harness.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/store_rest_fixture.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"

#include "peers/chat_rest/rest_peer.h"

namespace {

namespace MlrtA = MessageListComponentAction;
using platform::pages::makeAction;

class MessageListRecordTest : public store_test::StoreRestTest {
 protected:
  void SetUp() override {
    StoreRestTest::SetUp();
    const QString base = QString::fromStdString(peer_->base());
    NetSettings::setImServiceUrl(base);
    ZorviNavConfig::httpurl = base + "/package/newapi";
    ZorviNavConfig::javaurl = base;
    ZorviBaseInfo::_instance().remoteKey = "remote-key";
    // The sender's card, as the server has it: the rows refresh it once.
    testing_support::routeListCards(*peer_, "d1", {{"bob", "Bob"}});
  }
  void TearDown() override {
    quiet();
    StoreRestTest::TearDown();
  }
  void quiet() {
    testing_support::quietList([this] { settle(); });
  }
  // Received messages "m<time>" of bob at the given times.
  void store(std::initializer_list<std::int64_t> times) {
    for (auto t : times)
      receive(received("m" + std::to_string(t), "bob@d1", t));
  }
  std::shared_ptr<Conversation> conversation(const QString& target = {}) {
    auto c = std::make_shared<Conversation>();
    c->id = "bob@d1";
    c->realJid = "bob@d1";
    c->chatType = 0;
    c->isSelectRecoder = !target.isEmpty();
    c->msgId = target;
    return c;
  }
  static std::vector<std::string> ids(const DialogueRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(r->msgid.value_or(""));
    return out;
  }
  static std::vector<std::string> names(std::initializer_list<std::int64_t> times) {
    std::vector<std::string> out;
    for (auto t : times)
      out.push_back("m" + std::to_string(t));
    return out;
  }
  // Dispatches and waits until an action of `type` follows.
  void runUntil(testing_support::MessageListHarness& list,
                const platform::pages::Action& a,
                const std::string& type) {
    const std::size_t before = list.of(type).size();
    list.dispatch(a);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return list.of(type).size() > before; })) << type;
  }
  int lastScroll(const testing_support::MessageListHarness& list) const {
    const auto all = list.of(MlrtA::scrollToIndex);
    return all.empty() ? -100 : all.back().as<int>();
  }
};

TEST_F(MessageListRecordTest, RecordWindowAroundTheTarget) {
  std::vector<std::int64_t> all;
  for (std::int64_t t = 1000; t <= 1300; t += 10)
    all.push_back(t);
  for (auto t : all)
    receive(received("m" + std::to_string(t), "bob@d1", t));
  struct Case {
    const char* target;
    std::size_t rows;
    std::string first;
    int scroll;
  };
  // Two older stored: 2 + the target + 15 newer, target at 2. None older:
  // the target first, index 2 is the second message after it.
  const std::vector<Case> cases = {{"m1020", 18, "m1000", 2}, {"m1000", 16, "m1000", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    testing_support::MessageListHarness list;
    list.show(conversation(c.target));
    runUntil(list, makeAction(MlrtA::onLoginSyncDone), MlrtA::setMsgRecoder);
    const auto rows = ids(list.state.messages);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows.front(), c.first);
    EXPECT_EQ(lastScroll(list), c.scroll);
    EXPECT_TRUE(std::is_sorted(list.state.messages.begin(), list.state.messages.end(),
                               [](const DialoguePtr& a, const DialoguePtr& b) {
                                 return a->lastUpdateTime < b->lastUpdateTime;
                               }));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), c.target), 1);
    quiet();
  }
}

TEST_F(MessageListRecordTest, RecordPagesAtTheTopAndBottom) {
  store({1000, 1010, 1020, 1030, 1040});
  testing_support::MessageListHarness list;
  list.show(conversation("m1020"));
  runUntil(list, makeAction(MlrtA::onLoginSyncDone), MlrtA::setMsgRecoder);
  ASSERT_EQ(ids(list.state.messages), names({1000, 1010, 1020, 1030, 1040}));

  // Nothing older stored and the server has nothing either: the no-more row.
  list.dispatch(MessageListActions::onLoading(true));
  runUntil(list, makeAction(MlrtA::loadTopMoreMsgRecoder), MlrtA::setTopMsgRecoder);
  ASSERT_EQ(list.state.messages.size(), 6u);
  EXPECT_EQ(list.state.messages.front()->type, -99);
  EXPECT_FALSE(list.state.isLoading);
  // Once there, no second row and no further server call.
  const auto asked = peer_->requestsTo("/zvapi/getmsgs.belmo").size();
  list.dispatch(MessageListActions::onLoading(true));
  runUntil(list, makeAction(MlrtA::loadTopMoreMsgRecoder), MlrtA::onLoading);
  EXPECT_EQ(list.state.messages.size(), 6u);
  EXPECT_EQ(peer_->requestsTo("/zvapi/getmsgs.belmo").size(), asked);

  // An empty bottom page only clears the bottom flag: record mode stays.
  list.dispatch(makeAction(MlrtA::onBottomLoading, true));
  runUntil(list, makeAction(MlrtA::loadBottomMoreMsgRecoder), MlrtA::onBottomLoading);
  EXPECT_FALSE(list.state.isBottomLoading);
  EXPECT_TRUE(list.state.isSelectRecoder);
  EXPECT_EQ(list.state.messages.size(), 6u);
  // Newer messages arrive in the store: the bottom page appends them in order.
  store({1050, 1060});
  runUntil(list, makeAction(MlrtA::loadBottomMoreMsgRecoder), MlrtA::setBottomMsgRecoder);
  EXPECT_EQ(ids(list.state.messages).back(), "m1060");
  EXPECT_EQ(list.state.messages.size(), 8u);
}

TEST_F(MessageListRecordTest, RecordTopWithAFailedServerLeavesNoRow) {
  store({1000, 1010});
  peer_->route("/zvapi/getmsgs.belmo", {{"status", 500}});
  testing_support::MessageListHarness list;
  list.show(conversation("m1000"));
  runUntil(list, makeAction(MlrtA::onLoginSyncDone), MlrtA::setMsgRecoder);
  list.dispatch(MessageListActions::onLoading(true));
  const auto loads = list.of(MlrtA::onLoading).size();
  list.dispatch(makeAction(MlrtA::loadTopMoreMsgRecoder));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list.of(MlrtA::onLoading).size() > loads; }));
  EXPECT_FALSE(list.state.isLoading);
  EXPECT_EQ(ids(list.state.messages), names({1000, 1010}));
}

TEST_F(MessageListRecordTest, HistoryBrowsingLocatesPagesAndMergesWithoutDuplicates) {
  std::vector<std::int64_t> times;
  for (std::int64_t t = 1000; t < 1000 + 10 * 50; t += 10)
    times.push_back(t);  // 50 messages
  for (auto t : times)
    receive(received("m" + std::to_string(t), "bob@d1", t));
  testing_support::MessageListHarness list;
  list.show(conversation());
  list.dispatch(makeAction(MlrtA::onLoginSyncDone));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list.state.messages.size() == 20; }));
  // A synthetic row of time 0 in the normal list sorts to the top of the merge.
  DialogueRows normal = list.state.messages;
  normal.insert(normal.begin(), MessageListRules::noMoreMessagesRow(0));
  list.dispatch(MessageListActions::setMessages(normal));

  // Already listed: scrolled to and highlighted, normal mode stays.
  platform::async::spawn(MessageListRecord::loadHistoryContentStatus(
      list.context(),
      QVariantMap{{"isHistoryStatus", true}, {"msgId", "m1400"}, {"lastUpdateTime", "1400"}}));
  ASSERT_TRUE(
      testing_support::pumpUntil([&] { return list.state.currentHistoryMsgId == "m1400"; }));
  EXPECT_FALSE(list.state.isMessageHistoryState);
  EXPECT_FALSE(list.state.isHistoryBottomMore);

  // An old message: the window around it, in history mode.
  platform::async::spawn(MessageListRecord::loadHistoryContentStatus(
      list.context(),
      QVariantMap{{"isHistoryStatus", true}, {"msgId", "m1100"}, {"lastUpdateTime", "1100"}}));
  ASSERT_TRUE(
      testing_support::pumpUntil([&] { return list.state.currentHistoryMsgId == "m1100"; }));
  EXPECT_TRUE(list.state.isMessageHistoryState);
  EXPECT_TRUE(list.state.isHistoryBottomMore);
  const auto window = ids(list.state.historyMessagesList);
  ASSERT_EQ(window.size(), 20u);
  EXPECT_EQ(window.front(), "m1000");
  EXPECT_EQ(window[std::size_t(lastScroll(list))], "m1100");

  // Older: nothing before the first stored message; the loading flag clears.
  list.dispatch(MessageListActions::onLoading(true));
  runUntil(list, makeAction(MlrtA::loadMoreMsgUpHistoryStatus), MlrtA::onLoading);
  EXPECT_FALSE(list.state.isLoading);
  EXPECT_EQ(list.state.historyMessagesList.size(), 20u);

  // Page down until nothing newer is left: the merged list in normal mode.
  for (int i = 0; i < 5 && list.state.isMessageHistoryState; ++i)
    runUntil(list, makeAction(MlrtA::loadMoreMsgDownHistoryStatus), MlrtA::onLoading);
  EXPECT_FALSE(list.state.isMessageHistoryState);
  EXPECT_FALSE(list.state.isHistoryBottomMore);
  EXPECT_EQ(list.state.unreadCount, 0);
  const auto merged = ids(list.state.messages);
  ASSERT_EQ(merged.size(), 51u);  // the 50 messages once each, and the synthetic row
  EXPECT_EQ(list.state.messages.front()->type, -99);
  std::vector<std::string> expected{merged.front()};
  for (auto t : times)
    expected.push_back("m" + std::to_string(t));
  EXPECT_EQ(merged, expected);
}

TEST_F(MessageListRecordTest, ReloadRequestsAndIgnoredLocations) {
  store({1000, 1010});
  struct Case {
    const char* name;
    QVariantMap payload;
    bool historyMode;
    bool recordMode;
    bool reloads;
  };
  const std::vector<Case> cases = {
      {"reload", {{"isReload", true}}, false, false, true},
      {"reload in history mode", {{"isReload", true}}, true, false, true},
      {"sendMsg in normal mode", {{"sendMsg", true}}, false, false, false},
      {"sendMsg in history mode", {{"sendMsg", true}}, true, false, true},
      {"locate in record mode",
       {{"isHistoryStatus", true}, {"msgId", "m1000"}},
       false,
       true,
       false},
      {"locate without an id", {{"isHistoryStatus", true}}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::MessageListHarness list;
    list.show(conversation(c.recordMode ? "m1000" : ""));
    list.state.isMessageHistoryState = c.historyMode;
    platform::async::spawn(MessageListRecord::loadHistoryContentStatus(list.context(), c.payload));
    testing_support::settle(20);
    settle();
    EXPECT_EQ(!list.of(MlrtA::onLoginSyncDone).empty(), c.reloads);
    EXPECT_TRUE(list.of(MlrtA::setHistoryMessagesList).empty());
    EXPECT_TRUE(list.state.currentHistoryMsgId.isEmpty());
    quiet();
  }
}

TEST(MessageListMerge, FirstOccurrenceWinsAndTimesOrderTheResult) {
  auto r = [](const std::string& id, std::int64_t t) {
    auto p = std::make_shared<DialogueProvider>();
    p->msgid = id;
    p->lastUpdateTime = t;
    return p;
  };
  const DialogueRows a = {r("x0", 0), r("a1", 10), r("s", 20), r("a3", 40)};
  const DialogueRows b = {r("b1", 5), r("s", 20), r("b2", 30), r("a3", 40), r("b4", 50)};
  a[2]->content = "from a";
  b[1]->content = "from b";
  const DialogueRows m = MessageListRecord::mergeMessages(a, b);
  std::vector<std::string> got;
  for (const auto& p : m)
    got.push_back(*p->msgid);
  EXPECT_EQ(got, (std::vector<std::string>{"x0", "b1", "a1", "s", "b2", "a3", "b4"}));
  // On equal times a's row comes first and wins; the result holds clones.
  EXPECT_EQ(m[3]->content, "from a");
  EXPECT_NE(m[3], a[2]);
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_TRUE(MessageListRecord::mergeMessages({}, {}).empty());
}

// A body another view of the page stored (the history pane's download) goes
// to the row of that message in whichever window holds it, as a fresh row, so
// its bubble redraws as downloaded; the located window of history mode too.
TEST_F(MessageListRecordTest, AStoredBodyReachesTheRowInEitherWindow) {
  for (std::int64_t t = 1000; t < 1500; t += 10)
    receive(received("m" + std::to_string(t), "bob@d1", t));
  testing_support::MessageListHarness list;
  list.show(conversation());
  list.dispatch(makeAction(MlrtA::onLoginSyncDone));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list.state.messages.size() == 20; }));
  platform::async::spawn(MessageListRecord::loadHistoryContentStatus(
      list.context(),
      QVariantMap{{"isHistoryStatus", true}, {"msgId", "m1100"}, {"lastUpdateTime", "1100"}}));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return list.state.isMessageHistoryState; }));

  const auto body = [](const std::string& id) {
    auto from = std::make_shared<DialogueProvider>();
    from->msgid = id;
    MessageFileModel m;
    m.msgId = id;
    m.fileName = "notes.pdf";
    m.downloadUrl = "https://127.0.0.1:9/notes.pdf";
    m.localFilePath = "/downloads/notes.pdf";
    from->fileModel = m;
    return from;
  };
  const auto rowOf = [](const DialogueRows& rows, const std::string& id) {
    for (const auto& r : rows)
      if (r->msgid == id)
        return r;
    return DialoguePtr();
  };
  struct Case {
    const char* name;
    std::string id;
    bool history;  // the window that holds it
  };
  const Case cases[] = {
      {"in the located window", "m1100", true},
      {"in the normal list", "m1490", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DialogueRows& window = c.history ? list.state.historyMessagesList : list.state.messages;
    const DialoguePtr before = rowOf(window, c.id);
    ASSERT_TRUE(before);
    ASSERT_TRUE(FileMessageProcessor::marksOf(*before).notDownloaded);
    list.dispatch(makeAction(MlrtA::updateMessageBody, body(c.id)));
    const DialoguePtr after =
        rowOf(c.history ? list.state.historyMessagesList : list.state.messages, c.id);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before) << "a fresh row, so the cell redraws";
    EXPECT_FALSE(FileMessageProcessor::marksOf(*after).notDownloaded);
    EXPECT_EQ(FileMessageProcessor::fileModelOf(*after).localFilePath, "/downloads/notes.pdf");
    EXPECT_EQ(after->name, before->name) << "the list's own row, not the other view's";
    EXPECT_EQ(after->lastUpdateTime, before->lastUpdateTime);
  }

  // No row of that message, or no body to take: the lists stay as they are.
  const auto normal = list.state.messages;
  const auto located = list.state.historyMessagesList;
  list.dispatch(makeAction(MlrtA::updateMessageBody, body("m-elsewhere")));
  auto bare = std::make_shared<DialogueProvider>();
  bare->msgid = "m1110";
  list.dispatch(makeAction(MlrtA::updateMessageBody, bare));
  EXPECT_EQ(list.state.messages, normal);
  EXPECT_EQ(list.state.historyMessagesList, located);

  // The list's own replacement also reaches the located window (a bubble's
  // own download while the list shows it).
  auto own = std::make_shared<DialogueProvider>(*rowOf(located, "m1120"));
  own->downloadProgress = 40;
  list.dispatch(MessageListComponentActionCreator::updateMessage(own));
  EXPECT_EQ(rowOf(list.state.historyMessagesList, "m1120"), own);
}

}  // namespace
