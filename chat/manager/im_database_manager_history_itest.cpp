// History queries over a conversation whose messages share times, so page and
// window boundaries fall between messages of equal time.
#include "testing/store_fixture.h"

#include <set>

namespace {

using namespace store_test;

class HistoryTest : public StoreTest {
 protected:
  // `n` messages of `conv`; every three share one time, ids in no time order.
  void fill(const std::string& conv, int n) {
    wait(raw().execute("begin"));
    for (int i = 0; i < n; ++i) {
      const std::string id = conv.substr(0, 1) + std::to_string((i * 7919) % 1000 + 1000);
      ids_.push_back(id);
      wait(raw().rawInsert(
          "insert into IM_Message (msgid, xmppid, realjid, m_from, m_to, content, type, status, "
          "direction, read_flag, last_update_time) values (?, ?, ?, 'bob@d1', ?, 'x', 1, 2, 0, "
          "2, ?)",
          {id, conv, conv, kMe, 1000 + (i / 3) * 10}));
    }
    wait(raw().execute("commit"));
  }
  static std::vector<std::string> idsOf(const std::vector<ZVMessageModel>& list) {
    std::vector<std::string> out;
    for (const auto& m : list)
      out.push_back(m.msgid.value_or("?"));
    return out;
  }
  std::vector<std::string> ids_;
};

TEST_F(HistoryTest, FirstScreenMoreFlagAtNAndNPlusOne) {
  fill("a@d1", 20);
  std::vector<bool> more{false};
  auto list = wait(db().selectHistoryMessagesFirstTime("a@d1", "a@d1", 20, more));
  EXPECT_EQ(list.size(), 20u);
  EXPECT_EQ(more, (std::vector<bool>{false, false}));
  list = wait(db().selectHistoryMessagesFirstTime("a@d1", "a@d1", 19, more));
  EXPECT_EQ(list.size(), 19u);
  EXPECT_EQ(more.front(), true);
  // Newest first; the dropped one is the oldest.
  EXPECT_EQ(list.front().time, 1060);
  EXPECT_EQ(list.back().time, 1000);
  const auto group = wait(db().selectGroupHistoryMessagesFirstTime("a@d1", "a@d1", 19, more));
  EXPECT_EQ(idsOf(group), idsOf(list));
  EXPECT_EQ(group.front().conversationType, 1);
  EXPECT_EQ(list.front().conversationType, 0);
}

// Pages of 20 over 61 messages (times shared by three) cover every message
// exactly once, and beyond the end give nothing.
TEST_F(HistoryTest, OffsetPagesNeitherRepeatNorSkip) {
  fill("a@d1", 61);
  std::vector<bool> more;
  std::vector<std::string> seen =
      idsOf(wait(db().selectHistoryMessagesFirstTime("a@d1", "a@d1", 19, more)));
  while (true) {
    auto page = wait(db().selectHistoryMessages("a@d1", "a@d1", static_cast<int>(seen.size())));
    if (page.empty())
      break;
    for (auto& id : idsOf(page))
      seen.push_back(id);
  }
  EXPECT_EQ(seen.size(), 61u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 61u);
  EXPECT_TRUE(wait(db().selectGroupHistoryMessages("a@d1", "a@d1", 61)).empty());
}

// Scrolling from an anchor in both directions with the by-id window and then
// the time windows, handing over at messages that share their time.
TEST_F(HistoryTest, AnchoredAndTimeWindowsMeetExactly) {
  fill("a@d1", 45);
  fill("other@d1", 5);
  const auto all = idsOf(wait(db().selectMessagesById(ids_)));  // newest first over both
  std::vector<std::string> conv;
  for (const auto& id : all)
    if (wait(db().queryMessageById(id))->xmppid == "a@d1")
      conv.push_back(id);
  ASSERT_EQ(conv.size(), 45u);
  const std::string anchor = conv[22];  // in the middle of a time group

  const auto back = idsOf(wait(db().selectUserMsgRecoderById("a@d1", "a@d1", 3, 1, anchor)));
  EXPECT_EQ(back, (std::vector<std::string>{conv[22], conv[23], conv[24]}));
  const auto fwd = idsOf(wait(db().selectUserMsgRecoderById("a@d1", "a@d1", 15, 0, anchor)));
  std::vector<std::string> expectFwd(conv.rend() - 22, conv.rend() - 7);  // conv[21] .. conv[7]
  EXPECT_EQ(fwd, expectFwd);
  EXPECT_TRUE(wait(db().selectUserMsgRecoderById("a@d1", "a@d1", 3, 1, "missing")).empty());
  EXPECT_TRUE(wait(db().selectGroupMsgRecoderById("a@d1", "a@d1", 3, 0, "missing")).empty());

  // Older pages from the top message, newer ones from the bottom message:
  // every message of the conversation once.
  std::vector<std::string> seen(back.begin(), back.end());
  seen.insert(seen.end(), fwd.begin(), fwd.end());
  auto timeOf = [&](const std::string& id) {
    return std::to_string(*wait(db().queryMessageById(id))->time);
  };
  std::string top = back.back(), bottom = fwd.back();
  for (;;) {
    auto older = idsOf(wait(db().selectUserMsgRecoder("a@d1", "a@d1", timeOf(top), 1, top)));
    if (older.empty())
      break;
    seen.insert(seen.end(), older.begin(), older.end());
    top = older.back();
  }
  for (;;) {
    auto newer = idsOf(wait(db().selectGroupMsgRecoder("a@d1", "a@d1", timeOf(bottom), 0, bottom)));
    if (newer.empty())
      break;
    seen.insert(seen.end(), newer.begin(), newer.end());
    bottom = newer.back();
  }
  EXPECT_EQ(seen.size(), 45u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 45u);

  // Without an edge message the windows are strict in time.
  for (const auto& m : wait(db().selectUserMsgRecoder("a@d1", "a@d1", "1070", 1)))
    EXPECT_LT(*m.time, 1070);
  for (const auto& m : wait(db().selectUserMsgRecoder("a@d1", "a@d1", "1070", 0)))
    EXPECT_GT(*m.time, 1070);
  EXPECT_NE(failure(db().selectUserMsgRecoder("a@d1", "a@d1", "soon", 1)), "");
}

TEST_F(HistoryTest, WindowAroundATime) {
  fill("g@conference.d1", 45);
  const auto list = wait(db().selectHistoryStatusMessages("g@conference.d1", "1070"));
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[10].time, 1070);  // the messages at the time open the second part
  EXPECT_EQ(list[9].time, 1060);
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_LE(*list[i - 1].time, *list[i].time);
  for (const auto& m : list)
    EXPECT_EQ(m.conversationType, 0);
  EXPECT_NE(failure(db().selectHistoryStatusMessages("g@conference.d1", "12a")), "");
  EXPECT_TRUE(wait(db().selectMessagesById({})).empty());
}

}  // namespace
