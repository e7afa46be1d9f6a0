// The menus' entries by message type, direction, status, age, todo state,
// record search and a picture inside a text, in the combined record's viewer,
// on an avatar and on a long press; and who may revoke.
#include "module/message_list/processors/message_menus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using MM = MessageCardMenu;
constexpr std::int64_t kMmNow = 10'000'000;
const QString kMmMe = QStringLiteral("me@d1");

DialogueProvider mmtRow(std::int64_t type, std::int64_t direction = 0, std::int64_t status = 2) {
  DialogueProvider r;
  r.msgid = "m1";
  r.type = type;
  r.direction = direction;
  r.status = status;
  r.mFrom = direction == 1 ? "me@d1" : "bob@d1";
  r.lastUpdateTime = kMmNow - 1000;
  r.content = "hello";
  return r;
}

template <typename V>
std::vector<V> mmtValues(const std::vector<MenuEntry<V>>& entries) {
  std::vector<V> out;
  for (const auto& e : entries)
    out.push_back(e.value);
  return out;
}

TodoStatus mmtTodo(std::optional<std::int64_t> del,
                   std::optional<std::int64_t> done,
                   std::optional<std::int64_t> source) {
  TodoStatus t;
  t.deleteStatus = del;
  t.completeStatus = done;
  t.source = source;
  return t;
}

TEST(MessageMenus, RightClickEntries) {
  const QString emoticon = "[obj type=\"emoticon\" value=\"[ab]\" width=1 height=0]";
  const QString picture = "[obj type=\"image\" value=\"https://h/p.png\" width=1 height=2]";
  const std::vector<MM> received = {MM::COPY,       MM::FORWARD,  MM::MULTIPLE, MM::QUOTE,
                                    MM::COLLECTION, MM::SET_TODO, MM::DELETE};
  struct Case {
    const char* name;
    DialogueProvider row;
    std::optional<QString> imageUrl;
    std::vector<MM> entries;
  };
  std::vector<Case> cases;
  cases.push_back({"received text", mmtRow(1), std::nullopt, received});
  {
    auto r = mmtRow(1, 1);
    r.lastUpdateTime = kMmNow - 120000;
    cases.push_back({"own sent text at 120000 ms",
                     r,
                     std::nullopt,
                     {MM::COPY, MM::FORWARD, MM::MULTIPLE, MM::QUOTE, MM::REVOKE, MM::COLLECTION,
                      MM::SET_TODO, MM::DELETE}});
    r.lastUpdateTime = kMmNow - 120001;
    cases.push_back({"own sent text at 120001 ms", r, std::nullopt, received});
  }
  cases.push_back({"own text still sending", mmtRow(1, 1, 1), std::nullopt, received});
  {
    auto r = mmtRow(30);
    r.content = emoticon.toStdString();
    cases.push_back({"sticker of one emoticon",
                     r,
                     std::nullopt,
                     {MM::FORWARD, MM::MULTIPLE, MM::SET_TODO, MM::DELETE}});
    auto p = mmtRow(3);
    p.content = picture.toStdString();
    cases.push_back({"one picture",
                     p,
                     std::nullopt,
                     {MM::COPY, MM::FORWARD, MM::ADD_STICKER, MM::MULTIPLE, MM::QUOTE,
                      MM::COLLECTION, MM::SET_TODO, MM::DELETE}});
  }
  cases.push_back({"type 12: copy and quote, no favourites",
                   mmtRow(12),
                   std::nullopt,
                   {MM::COPY, MM::FORWARD, MM::MULTIPLE, MM::QUOTE, MM::SET_TODO, MM::DELETE}});
  for (std::int64_t t : {257, 668})
    cases.push_back({"no favourites for 257 and 668",
                     mmtRow(t),
                     std::nullopt,
                     {MM::FORWARD, MM::MULTIPLE, MM::SET_TODO, MM::DELETE}});
  cases.push_back({"file",
                   mmtRow(5),
                   std::nullopt,
                   {MM::FORWARD, MM::SAVE_AS, MM::OPENIN_FOLDER, MM::MULTIPLE, MM::COLLECTION,
                    MM::SET_TODO, MM::DELETE}});
  {
    auto r = mmtRow(1);
    r.fromRecordSearch = true;
    cases.push_back(
        {"found by a record search: no delete",
         r,
         std::nullopt,
         {MM::COPY, MM::FORWARD, MM::MULTIPLE, MM::QUOTE, MM::COLLECTION, MM::SET_TODO}});
  }
  cases.push_back({"picture inside a text, empty address",
                   mmtRow(1),
                   QString(""),
                   {MM::COPY, MM::FORWARD, MM::SAVE_AS, MM::QR_CODE, MM::MULTIPLE, MM::QUOTE,
                    MM::COLLECTION, MM::SET_TODO, MM::DELETE}});
  cases.push_back({"picture inside a text with its address",
                   mmtRow(1),
                   QString("https://h/p.png"),
                   {MM::COPY, MM::FORWARD, MM::SAVE_AS, MM::QR_CODE, MM::ADD_STICKER, MM::MULTIPLE,
                    MM::QUOTE, MM::COLLECTION, MM::SET_TODO, MM::DELETE}});
  const std::vector<std::pair<const char*, std::optional<TodoStatus>>> todos = {
      {"open todo with a source", mmtTodo(0, 0, 2)},
      {"open todo without a source value", mmtTodo(0, 0, std::nullopt)},
      {"completed todo", mmtTodo(0, 1, 2)},
      {"deleted todo", mmtTodo(1, 0, 2)},
      {"open todo of source 0", mmtTodo(0, 0, 0)},
  };
  const std::vector<std::vector<MM>> todoTails = {{MM::COMPLETE_TODO, MM::DELETE},
                                                  {MM::COMPLETE_TODO, MM::DELETE},
                                                  {MM::SET_TODO, MM::DELETE},
                                                  {MM::SET_TODO, MM::DELETE},
                                                  {MM::DELETE}};
  for (std::size_t i = 0; i < todos.size(); ++i) {
    auto r = mmtRow(1);
    r.todoStatus = todos[i].second;
    std::vector<MM> e = {MM::COPY, MM::FORWARD, MM::MULTIPLE, MM::QUOTE, MM::COLLECTION};
    e.insert(e.end(), todoTails[i].begin(), todoTails[i].end());
    cases.push_back({todos[i].first, r, std::nullopt, e});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mmtValues(MessageMenus::getRightClickEntries(c.row, c.imageUrl, kMmMe, kMmNow)),
              c.entries);
  }
}

TEST(MessageMenus, OnlyTheUsersOwnSentMessagesAreRevoked) {
  struct Case {
    const char* name;
    std::int64_t direction, status;
    std::string from;
    std::int64_t age;
    bool revoke;
  };
  const std::vector<Case> cases = {
      {"own, sent, fresh", 1, 2, "me@d1", 0, true},
      {"own, sent and read bits", 1, 6, "me@d1", 120000, true},
      {"too old", 1, 2, "me@d1", 120001, false},
      {"received", 0, 2, "bob@d1", 0, false},
      {"direction 1 from another JID", 1, 2, "bob@d1", 0, false},
      {"failed", 1, 0, "me@d1", 0, false},
      {"sending", 1, 1, "me@d1", 0, false},
      {"a line in the middle", 2, 2, "me@d1", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = mmtRow(1, c.direction, c.status);
    r.mFrom = c.from;
    r.lastUpdateTime = kMmNow - c.age;
    EXPECT_EQ(MessageMenus::mayRevoke(r, kMmMe, kMmNow), c.revoke);
    const auto press = mmtValues(MessageMenus::longPressEntries(r, kMmMe, kMmNow));
    const bool offered = !press.empty() && press.front() == MessageMenuItems::MENU_REVOKE;
    EXPECT_EQ(offered, c.revoke);
    EXPECT_EQ(press.back(), MessageMenuItems::MENU_DELETE);
  }
  // Without a signed-in JID nothing is revoked.
  EXPECT_FALSE(MessageMenus::mayRevoke(mmtRow(1, 1), QString(), kMmNow));
  const auto texts = MessageMenus::longPressEntries(mmtRow(1, 1), kMmMe, kMmNow);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].text, QStringLiteral("撤销"));
  EXPECT_EQ(texts[2].text, QStringLiteral("批量转发"));
}

TEST(MessageMenus, ViewerAndAvatarEntries) {
  EXPECT_EQ(mmtValues(MessageMenus::getRightClickPCTranspondEntries(mmtRow(5), std::nullopt)),
            (std::vector<MM>{MM::OPEN_FILE, MM::SAVE_AS, MM::OPENIN_FOLDER}));
  EXPECT_EQ(mmtValues(MessageMenus::getRightClickPCTranspondEntries(mmtRow(1), QString("u"))),
            (std::vector<MM>{MM::OPEN_IMAGE, MM::COPY, MM::SAVE_AS}));
  EXPECT_EQ(mmtValues(MessageMenus::getRightClickPCTranspondEntries(mmtRow(1), QString())),
            (std::vector<MM>{MM::COPY, MM::SAVE_AS}));
  EXPECT_EQ(mmtValues(MessageMenus::getRightClickPCTranspondEntries(mmtRow(32), std::nullopt)),
            std::vector<MM>{});
  auto single = mmtRow(1);
  EXPECT_EQ(mmtValues(MessageMenus::avatarEntries(single)),
            std::vector<AvatarMenu>{AvatarMenu::INFO});
  auto group = mmtRow(1);
  group.conversationType = 1;
  EXPECT_EQ(mmtValues(MessageMenus::avatarEntries(group)),
            (std::vector<AvatarMenu>{AvatarMenu::SEND_MESSAGE, AvatarMenu::AT, AvatarMenu::INFO}));
  EXPECT_EQ(MessageMenus::toString(MessageCardMenu::OPENIN_FOLDER),
            QStringLiteral("MessageCardMenu.OPENIN_FOLDER"));
  EXPECT_EQ(MessageMenus::toString(MessageMenuItems::MENU_FORWORD_LIST),
            QStringLiteral("MessageMenuItems.MENU_FORWORD_LIST"));
  EXPECT_EQ(MessageMenus::toString(AvatarMenu::SEND_MESSAGE),
            QStringLiteral("AvatarMenu.SEND_MESSAGE"));
}

}  // namespace
