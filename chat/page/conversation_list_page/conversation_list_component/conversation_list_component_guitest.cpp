// The conversation list's pieces without a server: rows updated by id, the
// row's badge and last-message runs, the scroll arithmetic on the one row
// pitch, and the row menu per conversation kind.
#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"

#include "generated/l10n.h"
#include "manager/draft_storage_manager.h"
#include "models/conversation.h"
#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QSignalSpy>

namespace {

ConversationPtr clgConv(const QString& id, std::int64_t unread = 0, std::int64_t type = 0) {
  auto c = std::make_shared<Conversation>();
  c->id = id;
  c->title = id.toUpper();
  c->unreadCount = unread;
  c->chatType = type;
  return c;
}

std::vector<QString> clgIds(const ConversationListModel& m) {
  std::vector<QString> out;
  for (int i = 0; i < m.rowCount(); ++i)
    out.push_back(m.at(i)->id);
  return out;
}

TEST(ConversationListModel, RowsAreUpdatedByIdNeverReset) {
  testing_support::widgetApp();
  ConversationListModel model;
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  auto a = clgConv("a"), b = clgConv("b"), c = clgConv("c"), d = clgConv("d");

  struct Step {
    const char* name;
    std::vector<ConversationPtr> list;
    ConversationListModel::Stats expected;  // moves, inserts, removes, changes
  };
  auto b2 = clgConv("b", 4);  // b with a new message: another object, new content
  const std::vector<Step> steps = {
      {"first fill", {a, b, c}, {0, 3, 0, 0, 0}},
      {"same list again", {a, b, c}, {0, 0, 0, 0, 0}},
      {"b moves to the top with a new message", {b2, a, c}, {1, 0, 0, 1, 0}},
      {"c goes, d comes at the end", {b2, a, d}, {0, 1, 1, 0, 0}},
      {"a changed in place", {b2, a, d}, {0, 0, 0, 1, 0}},
      {"everything goes", {}, {0, 0, 3, 0, 0}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (std::string(s.name) == "a changed in place")
      a->lastMsg = "edited";
    model.setConversations(s.list);
    std::vector<QString> want;
    for (const auto& x : s.list)
      want.push_back(x->id);
    EXPECT_EQ(clgIds(model), want);
    EXPECT_EQ(model.stats().moves, s.expected.moves);
    EXPECT_EQ(model.stats().inserts, s.expected.inserts);
    EXPECT_EQ(model.stats().removes, s.expected.removes);
    EXPECT_EQ(model.stats().changes, s.expected.changes);
  }
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(moves.count(), 1);
  EXPECT_EQ(changes.count(), 2);
}

TEST(ConversationWidget, BadgeAndLastMessageRuns) {
  testing_support::widgetApp();
  testing_support::TempPreferences prefs;
  for (const auto& [count, text] : std::vector<std::pair<std::int64_t, QString>>{
           {0, ""}, {-1, ""}, {1, "1"}, {99, "99"}, {100, "99+"}})
    EXPECT_EQ(ConversationWidget::badgeText(count), text) << count;

  Conversation c;
  c.id = "c0";
  c.lastMsg = "hello";
  struct Case {
    const char* name;
    std::int64_t status;
    std::vector<QString> atMe, atAll;
    QString draft;
    std::vector<std::pair<QString, bool>> runs;
  };
  const std::vector<Case> cases = {
      {"sent", 2, {}, {}, "", {{"hello", false}}},
      {"sent and read", 2 | 4, {}, {}, "", {{"hello", false}}},
      {"sending", 1, {}, {}, "", {{"<<-- ", false}, {"hello", false}}},
      {"failed", 0, {}, {}, "", {{"! ", true}, {"hello", false}}},
      {"mentioned, failed",
       0,
       {"m1"},
       {},
       "",
       {{"[有人@我]", true}, {"! ", true}, {"hello", false}}},
      {"mention of all", 2, {}, {"m2"}, "", {{"[@all]", true}, {"hello", false}}},
      {"a draft wins over everything",
       0,
       {"m1"},
       {},
       "later",
       {{"[" + S::current().draft() + "]:", true}, {"later", false}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.lastMsgStatus = k.status;
    c.atMeMsgIds = k.atMe;
    c.atAllMsgIds = k.atAll;
    c.isAtMe = !k.atMe.empty() || !k.atAll.empty();
    // The row reads the draft the composer stored for its conversation.
    std::optional<DraftInfo> draft;
    if (!k.draft.isEmpty()) {
      draft.emplace();
      draft->delta = Json::array({{{"insert", k.draft.toStdString() + "\n"}}});
    }
    DraftStorageManager::instance().saveDraftContent(draft, c.id);
    EXPECT_EQ(ConversationWidget::lastMessageRuns(c), k.runs);
  }
  DraftStorageManager::instance().clear();
}

// The painted row shows the stored draft behind its red prefix, in place of
// the last message; the to-do flag ends the badge row.
TEST(ConversationWidget, ARowPaintsItsDraftWithTheRedPrefixAndItsTodoFlag) {
  testing_support::widgetApp();
  testing_support::TempPreferences prefs;
  ConversationListModel model;
  auto c = clgConv("c1");
  c->lastMsg = "the last message";
  model.setConversations({c});
  QListView list;
  ConversationWidget delegate;
  list.setModel(&model);
  list.setItemDelegate(&delegate);
  list.resize(300, 80);
  list.show();
  const QRect row = list.visualRect(model.index(0, 0));
  auto count = [&](const QRect& area, auto&& test) {
    const QImage shot = list.viewport()->grab().toImage();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        n += test(QColor(shot.pixel(x, y))) ? 1 : 0;
    return n;
  };
  auto red = [](const QColor& k) { return k.red() > 180 && k.green() < 120 && k.blue() < 120; };
  auto orange = [](const QColor& k) {
    return k.red() > 200 && k.green() > 110 && k.green() < 190 && k.blue() < 100;
  };
  const QRect line(row.left() + 76, row.top() + 36, 150, 18);
  const QRect marks(row.right() - 30, row.top() + 34, 30, 18);
  EXPECT_EQ(count(line, red), 0);
  EXPECT_EQ(count(marks, orange), 0);
  DraftInfo draft;
  draft.delta = Json::array({{{"insert", "half written\n"}}});
  DraftStorageManager::instance().saveDraftContent(draft, "c1");
  c->isTodo = true;
  list.viewport()->update();
  EXPECT_GT(count(line, red), 10) << "no red draft prefix painted";
  EXPECT_GT(count(marks, orange), 5) << "no to-do flag painted";
  DraftStorageManager::instance().clear();
}

TEST(ConversationListComponent, ScrollingUsesOneRowPitch) {
  const double pitch = kConversationRowPitch;
  EXPECT_EQ(pitch, 64.5);
  // scrollToUnread: from the row after the top one, wrapping to the first unread.
  std::vector<ConversationPtr> list;
  for (int i = 0; i < 10; ++i)
    list.push_back(clgConv(QString::number(i), (i == 2 || i == 7) ? 1 : 0));
  struct U {
    double offset;
    double target;
  };
  for (const U& u : std::vector<U>{{0, 10 + 2 * pitch},
                                   {10 + 2 * pitch, 10 + 7 * pitch},
                                   {10 + 7 * pitch, 10 + 2 * pitch},
                                   {5, 10 + 2 * pitch}})
    EXPECT_DOUBLE_EQ(ConversationListComponent::unreadTarget(list, u.offset), u.target) << u.offset;
  std::vector<ConversationPtr> none = {clgConv("x"), clgConv("y")};
  EXPECT_DOUBLE_EQ(ConversationListComponent::unreadTarget(none, 100), 10);

  // Bringing a row into view (viewport of 4 rows' height, 258 units).
  const double extent = 4 * pitch;
  struct V {
    const char* name;
    int row;
    double offset;
    bool up;
    double expected;
  };
  const std::vector<V> cases = {
      {"visible: no scroll", 2, 0, false, 0},
      {"below the view: its bottom at the end", 9, 0, false, 10 * pitch - extent},
      {"moving down past the end", 4, 0, false, 5 * pitch - extent},
      {"above the view: its top at the start", 0, 5 * pitch, true, 0},
      {"moving up past the start", 4, 4.5 * pitch, true, 4 * pitch},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ConversationListComponent::bringIntoView(c.row, c.offset, extent, c.up),
                     c.expected)
        << c.name;
}

TEST(ConversationListComponent, MenuEntriesPerConversationKind) {
  testing_support::widgetApp();
  testing_support::TempPreferences prefs;
  using M = ConversationMenuItems;
  const auto kinds = [](const std::vector<std::pair<M, QString>>& e) {
    std::vector<M> out;
    for (const auto& [k, t] : e)
      out.push_back(k);
    return out;
  };
  Conversation single;
  single.chatType = 0;
  Conversation group;
  group.chatType = 1;
  const std::vector<M> common = {M::MENU_SET_READ, M::MENU_DELETE, M::MENU_REMOVE_UNREAD,
                                 M::MENU_PROFILE_CARD};
  std::vector<M> singleKinds = {M::MENU_STICKER, M::MENU_SET_NOTICE_SWITCH, M::MENU_STAR_MARK_USER};
  singleKinds.insert(singleKinds.end(), common.begin(), common.end());
  std::vector<M> groupKinds = {M::MENU_STICKER, M::MENU_SET_NOTICE_SWITCH};
  groupKinds.insert(groupKinds.end(), common.begin(), common.end());
  groupKinds.push_back(M::MENU_EXIT_GROUP);
  EXPECT_EQ(kinds(ConversationListComponent::menuEntries(single, false, false)), singleKinds);
  EXPECT_EQ(kinds(ConversationListComponent::menuEntries(group, false, false)), groupKinds);
  groupKinds.push_back(M::MENU_DESTROY_CARD);
  EXPECT_EQ(kinds(ConversationListComponent::menuEntries(group, true, false)), groupKinds);
  // The texts follow the switches' state.
  single.isTop = true;
  single.isUndisturb = true;
  single.isStar = true;
  const auto e = ConversationListComponent::menuEntries(single, false, false);
  EXPECT_EQ(e[0].second, S::current().session_stick_top_cancel());
  EXPECT_EQ(e[1].second, S::current().cancel_undisturb());
  EXPECT_EQ(e[2].second, "取消星标");
  // The stick-to-top subkey pairs the id with the real JID.
  EXPECT_EQ(stickTopSubkey("g@conference.d", "g@conference.d"), "g@conference.d<>g@conference.d");
  EXPECT_EQ(stickTopSubkey("bob@d", "bob@d/pc"), "bob@d<>bob@d/pc");
  EXPECT_EQ(stickTopSubkey("bob@d", ""), "bob@d<>bob@d");
}

}  // namespace
