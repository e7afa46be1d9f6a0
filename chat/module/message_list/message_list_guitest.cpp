// The message list's rules and its painted cells without a store: reducers,
// processor choice, time lines, the unread boundary, the row model's diffs
// and the cell layout of each send and read state.
#include "module/message_list/message_list_view.h"

#include "models/conversation.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

namespace {

DialoguePtr mlgRow(const std::string& id,
                   std::int64_t time = 0,
                   std::int64_t direction = 0,
                   std::int64_t type = 1) {
  auto r = std::make_shared<DialogueProvider>();
  r->msgid = id;
  r->lastUpdateTime = time;
  r->direction = direction;
  r->type = type;
  r->content = "text of " + id;
  r->name = std::string("Alice");
  return r;
}

std::vector<std::string> mlgIds(const MessageRowModel& m) {
  std::vector<std::string> out;
  for (int i = 0; i < m.rowCount(); ++i)
    out.push_back(m.at(i)->msgid.value_or(""));
  return out;
}

using platform::pages::makeAction;
namespace MLA = MessageListComponentAction;

TEST(MessageListRules, Reducers) {
  MessageListComponentState s;
  auto n = MessageListRules::reduce(s, makeAction(MLA::setMessages));
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->isMessagesLoaded);
  EXPECT_TRUE(n->messages.empty());

  EXPECT_FALSE(MessageListRules::reduce(s, makeAction("someone/else")));

  // A title with no conversation changes nothing; with one, the shared object.
  n = MessageListRules::reduce(s, makeAction(MLA::setTitle, QString("t")));
  EXPECT_FALSE(n->conversation);
  auto c = std::make_shared<Conversation>();
  c->isSelectRecoder = true;
  n = MessageListRules::reduce(s, MessageListActions::setConversation(c));
  EXPECT_TRUE(n->isSelectRecoder);
  n = MessageListRules::reduce(*n, makeAction(MLA::setTitle, QString("Team")));
  EXPECT_EQ(c->title, "Team");
  n = MessageListRules::reduce(*n, MessageListActions::setConversation(nullptr));
  EXPECT_FALSE(n->isSelectRecoder);

  // Select mode: entering without a row keeps the selection, leaving empties it.
  auto a = mlgRow("a");
  s.selectedMsgs = {a};
  n = MessageListRules::reduce(
      s, makeAction(MLA::updateSelectMode, std::pair<bool, DialoguePtr>{true, nullptr}));
  EXPECT_TRUE(n->isSelectMode);
  EXPECT_EQ(n->selectedMsgs.size(), 1u);
  n = MessageListRules::reduce(
      *n, makeAction(MLA::updateSelectMode, std::pair<bool, DialoguePtr>{false, nullptr}));
  EXPECT_FALSE(n->isSelectMode);
  EXPECT_TRUE(n->selectedMsgs.empty());

  // Each scroll request is a new one, to the bottom or to a row.
  n = MessageListRules::reduce(s, MessageListActions::scrollToIndex(4));
  EXPECT_EQ(n->scrollIndex, 4);
  auto m = MessageListRules::reduce(*n, MessageListActions::scrollToBottom());
  EXPECT_EQ(m->scrollIndex, -1);
  EXPECT_EQ(m->scrollRequest, n->scrollRequest + 1);
}

TEST(MessageListRules, ProcessorByType) {
  using K = MessageProcessorKind;
  const std::vector<std::pair<std::int64_t, K>> cases = {{1, K::text},     {3, K::text},
                                                         {12, K::text},    {30, K::text},
                                                         {2, K::text},     {-99, K::text},
                                                         {5, K::file},     {32, K::video},
                                                         {64, K::code},    {257, K::meetingRemind},
                                                         {666, K::extend}, {667, K::extend},
                                                         {668, K::extend}, {-100, K::unread},
                                                         {-1, K::revoke}};
  for (const auto& [type, kind] : cases)
    EXPECT_EQ(MessageListRules::processorFor(type), kind) << type;
}

TEST(MessageListRules, TimeLinesAfterTwoMinutes) {
  const std::int64_t t0 = 1'700'000'000'000;
  DialogueRows rows = {mlgRow("a", t0), mlgRow("b", t0 + 120000), mlgRow("c", t0 + 240001),
                       mlgRow("d", 0)};
  MessageListRules::updateTimeHiddenState(rows);
  EXPECT_TRUE(rows[0]->showTime);   // the first row
  EXPECT_FALSE(rows[1]->showTime);  // exactly two minutes
  EXPECT_TRUE(rows[2]->showTime);   // 120001 ms
  EXPECT_FALSE(rows[3]->showTime);  // no time
}

TEST(MessageListRules, UnreadBoundaryAndPagingOffset) {
  struct Case {
    int rows;
    std::int64_t unread;
    int index;
  };
  for (const Case& c : std::vector<Case>{{26, 25, 1}, {20, 5, -1}, {20, 6, 14}, {3, 9, -1}})
    EXPECT_EQ(MessageListRules::unreadBoundaryIndex(c.rows, c.unread), c.index)
        << c.rows << " rows, " << c.unread << " unread";

  // The synthetic rows are not counted, so the next page skips nothing.
  DialogueRows rows = {MessageListRules::noMoreMessagesRow(0), mlgRow("a"),
                       MessageListRules::unreadBoundaryRow(), mlgRow("b")};
  EXPECT_EQ(MessageListRules::storedRowCount(rows), 2);
  EXPECT_EQ(rows[0]->type, -99);
  EXPECT_EQ(rows[0]->content, "没有更多消息了");
  EXPECT_EQ(rows[0]->msgid->find('-'), std::string::npos);
  EXPECT_NE(*MessageListRules::noMoreMessagesRow(0)->msgid, *rows[0]->msgid);
}

TEST(MessageRowModel, ListsArriveAsDiffsByMsgid) {
  testing_support::widgetApp();
  MessageRowModel model;
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  auto a = mlgRow("a"), b = mlgRow("b"), c = mlgRow("c"), d = mlgRow("d");
  model.setRows({c, d});
  const QPersistentModelIndex keep(model.index(0));  // c
  struct Step {
    const char* name;
    DialogueRows rows;
    int inserts, removes, changes;
    bool cStays;  // c's index survives the step
  };
  auto d2 = std::make_shared<DialogueProvider>(*d);
  d2->status = 0;
  const std::vector<Step> steps = {
      {"older page above", {a, b, c, d}, 2, 0, 0, true},
      {"same list", {a, b, c, d}, 0, 0, 0, true},
      {"a new message below", {a, b, c, d, mlgRow("e")}, 1, 0, 0, true},
      {"d replaced by its update", {a, b, c, d2}, 0, 1, 1, true},
      {"b removed, order kept", {a, c, d2}, 0, 1, 0, true},
      {"out of order", {c, a, d2}, 1, 1, 0, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto before = model.stats();
    model.setRows(s.rows);
    std::vector<std::string> want;
    for (const auto& r : s.rows)
      want.push_back(*r->msgid);
    EXPECT_EQ(mlgIds(model), want);
    EXPECT_EQ(model.stats().inserts - before.inserts, s.inserts);
    EXPECT_EQ(model.stats().removes - before.removes, s.removes);
    EXPECT_EQ(model.stats().changes - before.changes, s.changes);
    EXPECT_EQ(keep.isValid(), s.cStays);
    if (keep.isValid()) {
      EXPECT_EQ(model.at(keep.row())->msgid, "c");
    }
  }
  EXPECT_EQ(resets.count(), 0);
}

TEST(MessageCellDelegate, CellStatesByLayout) {
  testing_support::widgetApp();
  MessageCellDelegate cells;
  using St = MessageCellLayout::State;
  struct Case {
    const char* name;
    std::int64_t direction, status, readFlag, conversationType;
    St state;
  };
  const std::vector<Case> cases = {
      {"own, sending", 1, 1, 0, 0, St::sending},       {"own, failed", 1, 0, 0, 0, St::failed},
      {"own, sent, not read", 1, 2, 0, 0, St::unread}, {"own, sent, read", 1, 2, 2, 0, St::read},
      {"own, in a group", 1, 2, 2, 1, St::none},       {"received", 0, 2, 0, 0, St::none},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = mlgRow("s" + std::to_string(n++), 0, c.direction);
    r->status = c.status;
    r->readFlag = c.readFlag;
    r->conversationType = c.conversationType;
    const MessageCellLayout L = cells.layout(*r, 600);
    EXPECT_EQ(L.state, c.state);
    EXPECT_EQ(L.status.isEmpty(), c.state == St::none);
    // Received cells carry the sender's name above the bubble; own ones none.
    EXPECT_EQ(L.name.isEmpty(), c.direction == 1);
    if (c.direction == 1) {
      EXPECT_GT(L.avatar.left(), L.bubble.right());
      if (c.state != St::none) {
        EXPECT_LT(L.status.right(), L.bubble.left());
      }
    } else {
      EXPECT_LT(L.avatar.right(), L.bubble.left());
      EXPECT_GE(L.bubble.top(), L.name.bottom());
    }
    EXPECT_TRUE(L.timeLine.isEmpty());  // time 0
    EXPECT_LE(L.bubble.right(), 600);
    EXPECT_GE(L.height, L.bubble.bottom());
  }
}

TEST(MessageCellDelegate, BareBubblesMiddleLinesAndWrapping) {
  testing_support::widgetApp();
  MessageCellDelegate cells;
  auto photo = mlgRow("p", 0, 0, 3);
  auto picture = mlgRow("q");
  picture->mixContent = std::make_shared<const TextParts>(TextParts{TextPart("image", "a.png")});
  auto text = mlgRow("t");
  auto middle = mlgRow("m", 0, 2, -99);
  EXPECT_TRUE(cells.layout(*photo, 500).bare);
  EXPECT_TRUE(cells.layout(*picture, 500).bare);
  EXPECT_FALSE(cells.layout(*text, 500).bare);
  const auto L = cells.layout(*middle, 500);
  EXPECT_TRUE(L.middle);
  EXPECT_TRUE(L.avatar.isEmpty());

  // A long text wraps inside the column (width - 100) and grows in height.
  auto longText = mlgRow("long");
  longText->content = std::string(400, 'w') + " " + std::string(400, 'x');
  const auto narrow = cells.layout(*longText, 400);
  const auto wide = cells.layout(*text, 400);
  EXPECT_LE(narrow.bubble.width(), 400 - 100);
  EXPECT_GT(narrow.bubble.height(), wide.bubble.height());
}

TEST(MessageCellDelegate, LayoutsAreCachedUntilTheRowChanges) {
  testing_support::widgetApp();
  MessageCellDelegate cells;
  auto r = mlgRow("a", 0, 1);
  cells.layout(*r, 500);
  const int first = cells.layoutsComputed();
  cells.layout(*r, 500);
  EXPECT_EQ(cells.layoutsComputed(), first);
  r->readFlag = 2;  // a read mark arrives
  EXPECT_EQ(cells.layout(*r, 500).state, MessageCellLayout::State::read);
  EXPECT_EQ(cells.layoutsComputed(), first + 1);
  cells.layout(*r, 640);  // the window was resized
  EXPECT_EQ(cells.layoutsComputed(), first + 2);
}

TEST(MessageCellDelegate, BubbleTextFromTheParts) {
  testing_support::widgetApp();
  MessageCellDelegate cells;
  auto r = mlgRow("a");
  // Marker characters inside a text part stay text.
  r->mixContent = std::make_shared<const TextParts>(
      TextParts{TextPart("url", "https://x.test"), TextPart("text", "y \u2264b\u2260c\u2265")});
  QTextDocument* d = cells.document(*r);
  EXPECT_EQ(d->toPlainText(), QString("https://x.test y \u2264b\u2260c\u2265"));
  QTextCursor cur(d);
  cur.setPosition(3);
  EXPECT_TRUE(cur.charFormat().isAnchor());
  EXPECT_EQ(cur.charFormat().anchorHref(), "https://x.test");
  cur.setPosition(18);
  EXPECT_FALSE(cur.charFormat().isAnchor());

  auto plain = mlgRow("b");  // no parts: the content as it stands
  plain->content = "<b>not html</b>";
  EXPECT_EQ(cells.document(*plain)->toPlainText(), "<b>not html</b>");
}

}  // namespace
