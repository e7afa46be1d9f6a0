// The chat history's server loop against the local REST peer, each page
// stored in the signed-in user's real database: where the loop ends, what it
// leaves for the prompt, and the tabs read again after the prompt's "Ok".
#include "page_pc/message_history_page_page/message_history_page.h"

#include "manager/im_database_manager.h"
#include "platform/async/test_support.h"
#include "testing/rest_calls_fixture.h"
#include "utils/log.h"

#include <algorithm>

using namespace testing_support;

namespace {

constexpr std::int64_t kMhtDay = 86'400'000;
const std::string kMhtGroupPath = "/package/newapi/history/getmucmsgs.belmo";
const std::string kMhtSinglePath = "/package/newapi/history/getmsgs.belmo";

class HistoryLoopTest : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    wait(IMDbManager::instance().initDB("alice"));
    wait(IMDbManager::instance().insertUserConfig("alice@test.zorvi"));
  }
  void TearDown() override {
    wait(IMDbManager::instance().closeDB());
    RestCallsTest::TearDown();
  }
  std::int64_t count(const std::string& sql) {
    auto db = wait(IMDbManager::instance().getDatabase());
    auto rows = wait(db.rawQuery(sql, {}));
    return rows.front().begin().value().get<std::int64_t>();
  }
  // A panel state for the conversation, open, earliest local message now.
  struct Run {
    bool more = false;
    std::size_t requests = 0;
  };
  Run run(bool group, std::function<void(MessageHistoryPageState&)> onPage = {}) {
    auto state = std::make_shared<MessageHistoryPageState>();
    state->tabs.convId = group ? "team@conference.test.zorvi" : "bob@test.zorvi";
    state->tabs.chatType = group ? 1 : 0;
    state->isOpenPage = true;
    state->earliestDate = QDateTime::fromMSecsSinceEpoch(clock_.wallMs());
    auto core = std::make_shared<platform::pages::detail::PageCore>();
    core->dispatch = [](const platform::pages::Action&) {};
    platform::pages::Context<MessageHistoryPageState> ctx(core, [state] { return *state; });
    const int listener = Log::addRecordListener([&](const LogRecord& r) {
      if (onPage && r.message.startsWith(QStringLiteral("获取历史消息=dateStr=")))
        onPage(*state);
    });
    const std::string path = group ? kMhtGroupPath : kMhtSinglePath;
    const std::size_t before = sent(path).size();
    Run out;
    out.more = wait(MessageHistoryComponent::getHistoryMessage(ctx));
    Log::removeRecordListener(listener);
    out.requests = sent(path).size() - before;
    return out;
  }
};

TEST_F(HistoryLoopTest, WhereTheLoopEnds) {
  Log::setLogLevel(0);
  const std::int64_t now = clock_.wallMs();
  struct Case {
    const char* name;
    bool group;
    nlohmann::json data;
    std::size_t requests;
    bool more;
  };
  // Pages come newest first and the loop goes on from a page's first message,
  // so each page moves back by one message: 40 days apart, the sixth page's
  // first message (200 days back) is the first beyond 180 days.
  const nlohmann::json spaced = {
      {"count", 30}, {"from", now - 30 * 40 * kMhtDay - 1}, {"step", 40 * kMhtDay}};
  const Case cases[] = {
      {"an empty first page", false, {{"count", 0}}, 1, false},
      {"an empty group page", true, {{"count", 0}}, 1, false},
      {"full pages until 180 days back", false, spaced, 6, true},
      {"group pages until 180 days back", true, spaced, 6, true},
      {"a stuck cursor", false, {{"count", 300}, {"stuck", true}}, 2, true},
      {"a group page without msec_times goes on from stime", true,
       [&] {
         auto d = spaced;
         d["no_msec"] = true;
         return d;
       }(),
       6, true},
      {"a group page without msec_times or stime ends", true,
       [&] {
         auto d = spaced;
         d["no_msec"] = true;
         d["no_stime"] = true;
         return d;
       }(),
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->data(c.group ? "group" : "single", c.data);
    const Run r = run(c.group);
    EXPECT_EQ(r.requests, c.requests);
    EXPECT_EQ(r.more, c.more);
  }
  // Each page was stored, so the local queries read it.
  EXPECT_GT(count("select count(*) from IM_Message where xmppid = 'bob@test.zorvi'"), 0);
  EXPECT_GT(count("select count(*) from IM_Message where xmppid like 'team@conference%'"), 0);
}

// The panel's component run as its page runs it (each action to the
// reducers, then to the effects), without its views.
struct MhtPanel {
  explicit MhtPanel(MessageHistoryPageState initial)
      : state(std::make_shared<MessageHistoryPageState>(std::move(initial))) {
    std::weak_ptr<platform::pages::detail::PageCore> weak = core;
    core->dispatch = [weak, c = component, st = state,
                      seen = seen](const platform::pages::Action& a) {
      auto kept = weak.lock();
      if (!kept)
        return;
      seen->push_back(a.type);
      c->reduceAll(*st, a);
      c->runEffectsAll(a, kept, [st] { return *st; });
    };
  }
  void dispatch(const platform::pages::Action& a) { core->dispatch(a); }
  std::shared_ptr<const platform::pages::Component<MessageHistoryPageState>> component =
      MessageHistoryComponent::create();
  std::shared_ptr<platform::pages::detail::PageCore> core =
      std::make_shared<platform::pages::detail::PageCore>();
  std::shared_ptr<MessageHistoryPageState> state;
  // How many times each action went out (a tab's setter: once per query round).
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  std::size_t count(const char* type) const {
    return std::size_t(std::count(seen->begin(), seen->end(), std::string(type)));
  }
};

TEST_F(HistoryLoopTest, OkOnThePromptStoresThePagesAndTheTabsShowThem) {
  Log::setLogLevel(0);
  const std::int64_t now = clock_.wallMs();
  peer_->data("single",
              {{"count", 30}, {"from", now - 30 * 40 * kMhtDay - 1}, {"step", 40 * kMhtDay}});
  MessageHistoryPageState initial;
  initial.tabs.convId = "bob@test.zorvi";
  initial.isOpenPage = true;
  initial.earliestDate = QDateTime::fromMSecsSinceEpoch(now);
  MhtPanel panel(initial);
  const auto allIds = [&] {
    std::vector<std::string> ids;
    for (const RecordRow& r : panel.state->tabs.allResults)
      ids.push_back(r->msgid.value_or(std::string()));
    return ids;
  };

  // Nothing stored yet: the tabs' first round finds nothing, and the prompt
  // offers the server's history.
  namespace A = MessageHistoryPageAction;
  const char* const setters[] = {A::setAllResults, A::setFileResults, A::setPhotoResults,
                                 A::setLinkResults};
  const auto rounds = [&](std::size_t n) {
    for (const char* t : setters)
      if (panel.count(t) != n)
        return false;
    return true;
  };
  panel.dispatch(MessageHistoryPageActionCreator::keywordChanged(QString()));
  ASSERT_TRUE(pumpUntil([&] { return rounds(1); }));
  EXPECT_TRUE(panel.state->tabs.allResults.empty());
  ASSERT_TRUE(panel.state->showsLoadMore(QDateTime::fromMSecsSinceEpoch(now)));

  // "Ok": the pages go into the store, and the tabs are read again and hold
  // the stored messages, newest first, as the store lists them.
  panel.dispatch(MessageHistoryPageActionCreator::loadMoreMsg());
  ASSERT_TRUE(pumpUntil([&] { return rounds(2); }, 15000))
      << panel.count(A::setAllResults) << " rounds of the all tab";
  ASSERT_EQ(allIds().size(), 30u);
  std::vector<std::string> stored;
  {
    auto db = wait(IMDbManager::instance().getDatabase());
    for (const auto& row : wait(db.rawQuery("select msgid from IM_Message where xmppid = "
                                            "'bob@test.zorvi' order by last_update_time desc",
                                            {})))
      stored.push_back(row.begin().value().get<std::string>());
  }
  EXPECT_EQ(allIds(), stored);
  EXPECT_EQ(allIds().front(), "m" + std::to_string(now - 1));  // the peer's newest
  EXPECT_EQ(panel.state->tabs.allResults.front()->content.value_or(""), "message 30");
  EXPECT_FALSE(panel.state->isloading);
  EXPECT_TRUE(panel.state->isHashMoreMsg);
  // The earliest local message is the peer's oldest now.
  ASSERT_TRUE(pumpUntil([&] {
    return panel.state->earliestDate.toMSecsSinceEpoch() == now - 29 * 40 * kMhtDay - 1;
  }));
}

TEST_F(HistoryLoopTest, ThePanelClosedMidLoopStopsBeforeTheNextRequest) {
  const std::int64_t now = clock_.wallMs();
  peer_->data("single",
              {{"count", 30}, {"from", now - 30 * 40 * kMhtDay - 1}, {"step", 40 * kMhtDay}});
  Log::setLogLevel(0);
  const Run r = run(false, [](MessageHistoryPageState& s) { s.isOpenPage = false; });
  EXPECT_EQ(r.requests, 1u);
  EXPECT_TRUE(r.more);
}

TEST(MessageHistoryPageTime, PageTimes) {
  using J = nlohmann::ordered_json;
  struct Case {
    const char* name;
    J page;
    bool group;
    std::optional<std::int64_t> time;
  };
  const Case cases[] = {
      {"msec_times", J::parse(R"([{"message":{"msec_times":"1700"},"time":{"stime":"9"}}])"), true,
       1700},
      {"stime", J::parse(R"([{"message":{},"time":{"stime":"1600"}}])"), true, 1600},
      {"empty msec_times, stime",
       J::parse(R"([{"message":{"msec_times":""},"time":{"stime":"5"}}])"), true, 5},
      {"no time", J::parse(R"([{"message":{},"time":{}}])"), true, std::nullopt},
      {"stamp as text ms", J::parse(R"([{"message":{},"time":{"stamp":"1500"}}])"), false, 1500},
      {"stamp as a date", J::parse(R"([{"time":{"stamp":"1970-01-01T00:00:01.500Z"}}])"), false,
       1500},
      {"a group has no stamp", J::parse(R"([{"time":{"stamp":"1500"}}])"), true, std::nullopt},
      {"empty page", J::array(), false, std::nullopt},
      {"not a list", J::parse(R"({"a":1})"), false, std::nullopt},
      {"element not an object", J::parse(R"([5])"), false, std::nullopt},
      {"garbage time", J::parse(R"([{"message":{"msec_times":"soon"}}])"), false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageHistoryComponent::pageTime(c.page, c.group), c.time) << c.name;
}

}  // namespace
