// The in-message menu: its entries in order by type, direction, status, age and
// todo state, each entry running its own callback, and its placement above
// the bottom edge.
#include "widgets/custom_message_menu.h"

#include "generated/l10n.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t kCmmNow = 50'000'000;
const QString kCmmMe = QStringLiteral("me@d1");

DialogueProvider cmmRow(std::int64_t type, std::int64_t direction = 0, std::int64_t status = 2) {
  DialogueProvider r;
  r.msgid = "m";
  r.type = type;
  r.direction = direction;
  r.status = status;
  r.mFrom = direction == 1 ? "me@d1" : "bob@d1";
  r.lastUpdateTime = kCmmNow - 1000;
  r.content = "hi";
  return r;
}

// The callbacks record their own name, so a label wired to the wrong action shows.
struct CmmRecorder {
  std::vector<std::string> ran;
  MessageMenuCallbacks callbacks() {
    MessageMenuCallbacks c;
    auto rec = [this](const char* n) { return [this, n] { ran.push_back(n); }; };
    c.addSticker = rec("addSticker");
    c.recall = rec("recall");
    c.copy = rec("copy");
    c.forward = rec("forward");
    c.deleteMsg = rec("delete");
    c.selectAll = rec("selectAll");
    c.multiple = rec("multiple");
    c.quote = rec("quote");
    c.collection = rec("collection");
    c.setTodo = rec("setTodo");
    c.completeTodo = rec("completeTodo");
    return c;
  }
};

TEST(CustomMessageMenu, EntriesInOrderAndEachRunsItsOwnAction) {
  const QString picture = "[obj type=\"image\" value=\"https://h/p.png\" width=1 height=2]";
  auto withContent = [](DialogueProvider r, const QString& c) {
    r.content = c.toStdString();
    return r;
  };
  auto withTodo = [](DialogueProvider r, std::optional<std::int64_t> del,
                     std::optional<std::int64_t> done, std::optional<std::int64_t> source) {
    TodoStatus t;
    t.deleteStatus = del;
    t.completeStatus = done;
    t.source = source;
    r.todoStatus = t;
    return r;
  };
  auto aged = [](DialogueProvider r, std::int64_t age) {
    r.lastUpdateTime = kCmmNow - age;
    return r;
  };
  auto forged = [](DialogueProvider r) {
    r.mFrom = "bob@d1";
    return r;
  };
  struct Case {
    const char* name;
    DialogueProvider row;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"received picture text",
       withContent(cmmRow(1), picture),
       {"addSticker", "copy", "forward", "multiple", "quote", "collection", "setTodo", "delete"}},
      {"picture message",
       withContent(cmmRow(3), picture),
       {"addSticker", "forward", "multiple", "collection", "setTodo", "delete"}},
      {"sticker", cmmRow(30), {"forward", "multiple", "setTodo", "delete"}},
      {"mention text",
       cmmRow(12),
       {"copy", "forward", "multiple", "quote", "collection", "setTodo", "delete"}},
      {"own sent at 120000 ms",
       aged(cmmRow(1, 1), 120000),
       {"copy", "forward", "multiple", "quote", "collection", "setTodo", "delete", "recall"}},
      {"own sent at 120001 ms",
       aged(cmmRow(1, 1), 120001),
       {"copy", "forward", "multiple", "quote", "collection", "setTodo", "delete"}},
      {"own, still sending",
       cmmRow(1, 1, 1),
       {"copy", "forward", "multiple", "quote", "collection", "setTodo", "delete"}},
      {"own direction, another's JID",
       forged(cmmRow(1, 1)),
       {"copy", "forward", "multiple", "quote", "collection", "setTodo", "delete"}},
      {"open todo with a source",
       withTodo(cmmRow(1), 0, 0, 2),
       {"copy", "forward", "multiple", "quote", "collection", "completeTodo", "delete"}},
      {"open todo, source 0",
       withTodo(cmmRow(1), 0, 0, 0),
       {"copy", "forward", "multiple", "quote", "collection", "delete"}},
      {"completed todo",
       withTodo(cmmRow(1), 0, 1, 2),
       {"copy", "forward", "multiple", "quote", "collection", "setTodo", "delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CmmRecorder rec;
    const auto items =
        CustomMessageMenu::getMessageMenuChildren(c.row, rec.callbacks(), kCmmMe, kCmmNow);
    for (const auto& item : items) {
      EXPECT_FALSE(item.label.isEmpty());
      item.onPressed();
    }
    EXPECT_EQ(rec.ran, c.actions);
  }
}

TEST(CustomMessageMenu, LabelsComeFromTheCatalogue) {
  CmmRecorder rec;
  const auto items =
      CustomMessageMenu::getMessageMenuChildren(cmmRow(1, 1), rec.callbacks(), kCmmMe, kCmmNow);
  const S s = S::current();
  std::vector<QString> labels;
  for (const auto& i : items)
    labels.push_back(i.label);
  EXPECT_EQ(labels, (std::vector<QString>{s.copy(), s.forward(), s.multiple(), s.quote(),
                                          s.collection(), s.set_todo(), s.delete_(), s.revoke()}));
}

TEST(CustomMessageMenu, PlacementKeepsTheMenuFiveAboveTheBottom) {
  struct Case {
    QPoint anchor;
    int entries;
    int height;
    QPoint placed;
  };
  const std::vector<Case> cases = {
      // 6 entries (264 high) opened 100 above the bottom of a 700-high view.
      {{40, 600}, 6, 700, {40, 700 - 264 - 5}},
      // Ends exactly 5 above the bottom: stays.
      {{40, 700 - 264 - 5}, 6, 700, {40, 700 - 264 - 5}},
      // One pixel lower: moved up by one.
      {{40, 700 - 264 - 4}, 6, 700, {40, 700 - 264 - 5}},
      {{10, 20}, 3, 700, {10, 20}},
      // A view lower than the menu puts its top above the view.
      {{0, 50}, 6, 200, {0, 200 - 264 - 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CustomMessageMenu::placement(c.anchor, c.entries, c.height), c.placed)
        << c.anchor.y() << " " << c.entries;
}

}  // namespace
