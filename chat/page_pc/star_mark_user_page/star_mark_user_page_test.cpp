// The star list's pure parts: the pinyin sort, the department line, the card window's frame and
// the row model that follows the state by JID.
#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "page_pc/star_mark_user_page/star_mark_user_list_model.h"

#include <gtest/gtest.h>

namespace {

CardInfo smutCard(std::optional<std::string> name, std::string jid) {
  CardInfo c;
  c.name = std::move(name);
  c.xmppId = std::move(jid);
  return c;
}

// Counts the model's change signals.
struct SmutSignals {
  int resets = 0, inserts = 0, moves = 0, removes = 0, changes = 0;
  explicit SmutSignals(QAbstractItemModel* m) {
    QObject::connect(m, &QAbstractItemModel::modelReset, [this] { ++resets; });
    QObject::connect(m, &QAbstractItemModel::rowsInserted, [this] { ++inserts; });
    QObject::connect(m, &QAbstractItemModel::rowsMoved, [this] { ++moves; });
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, [this] { ++removes; });
    QObject::connect(m, &QAbstractItemModel::dataChanged, [this] { ++changes; });
  }
};

std::vector<std::string> smutJids(const std::vector<CardInfo>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards)
    out.push_back(c.xmppId.value_or(""));
  return out;
}

TEST(StarMarkUserSort, SortsByTheFirstLetterOfThePinyinAndKeepsTheDatabaseOrderOfEqualKeys) {
  struct Case {
    const char* what;
    std::vector<CardInfo> in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"Chinese, upper and lower case",
       {smutCard("张三", "zs"), smutCard("Bob", "bob"), smutCard("alice", "alice")},
       {"bob", "alice", "zs"}},
      {"an empty or absent name first",
       {smutCard("Bob", "bob"), smutCard("", "empty"), smutCard(std::nullopt, "none")},
       {"empty", "none", "bob"}},
      {"equal keys keep their order",
       {smutCard("周五", "z1"), smutCard("alice", "a"), smutCard("zed", "z2"),
        smutCard("张三", "z3")},
       {"a", "z1", "z2", "z3"}},
      {"digits before letters",
       {smutCard("lily", "l"), smutCard("7号", "7"), smutCard("Li", "L")},
       {"7", "L", "l"}},
      {"no cards", {}, {}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    StarMarkUserPagePage::userListSort(c.in);
    EXPECT_EQ(smutJids(c.in), c.out);
  }
  EXPECT_EQ(StarMarkUserPagePage::sortKey(smutCard("张三", "")), "z");
  EXPECT_EQ(StarMarkUserPagePage::sortKey(smutCard(",x", "")), "");
}

TEST(StarMarkUserSort, DepartmentLineDropsTheFirstSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Company/Dept/Team", "Dept/Team"},
      {"/Company/", ""},
      {"Co/A", "Co/A"},
      {"//A/B", "/B"},
      {"X/A/B", "XB"},
      {"", ""},
      {"/Solo", "/Solo"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    CardInfo c;
    c.descinfo = in;
    EXPECT_EQ(StarMarkUserPagePage::departmentText(c), QString::fromUtf8(out));
  }
  EXPECT_EQ(StarMarkUserPagePage::departmentText(CardInfo()), "");
}

TEST(StarMarkUserSort, NameLineFallsBackToTheUserId) {
  CardInfo c;
  EXPECT_EQ(StarMarkUserPagePage::nameText(c), "");
  c.userId = "u1";
  EXPECT_EQ(StarMarkUserPagePage::nameText(c), "u1");
  c.name = "";
  EXPECT_EQ(StarMarkUserPagePage::nameText(c), "") << "a present empty name wins";
}

TEST(StarMarkUserSort, CardWindowFrameSitsAtThreeQuartersOfTheWorkArea) {
  EXPECT_EQ(StarMarkUserPagePage::windowFrameForCard(std::nullopt), QRectF(0, 0, 0, 0));
  EXPECT_EQ(StarMarkUserPagePage::windowFrameForCard(QRectF(0, 0, 1600, 1000)),
            QRectF(900, 200, 400, 600));
  EXPECT_EQ(StarMarkUserPagePage::windowFrameForCard(QRectF(100, 50, 800, 600)),
            QRectF(400, 50, 400, 600));
}

TEST(StarMarkUserModel, FollowsTheCardsByJidWithoutAReset) {
  StarMarkUserListModel model;
  SmutSignals sig(&model);
  const auto shown = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(); ++i)
      out.push_back(
          model.data(model.index(i), StarMarkUserListModel::CardRole).toString().toStdString());
    return out;
  };
  model.setCards({smutCard("A", "a"), smutCard("B", "b"), smutCard("C", "c")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(sig.inserts, 3);
  // c moves to the front, b is renamed, a stays, d is new.
  model.setCards(
      {smutCard("C", "c"), smutCard("A", "a"), smutCard("Bee", "b"), smutCard("D", "d")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(model.data(model.index(2), Qt::DisplayRole).toString(), "Bee");
  EXPECT_EQ(sig.moves, 1);
  EXPECT_EQ(sig.inserts, 4);
  EXPECT_EQ(sig.changes, 1);
  // The same cards again change nothing.
  model.setCards(
      {smutCard("C", "c"), smutCard("A", "a"), smutCard("Bee", "b"), smutCard("D", "d")});
  EXPECT_EQ(sig.changes, 1);
  model.setCards({smutCard("A", "a")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"a"}));
  model.setCards({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_GE(sig.removes, 2);
  EXPECT_EQ(sig.resets, 0);
}

TEST(StarMarkUserModel, MarksTheCurrentRowOnly) {
  StarMarkUserListModel model;
  model.setCards({smutCard("A", "a"), smutCard("B", "b")});
  SmutSignals sig(&model);
  const auto selected = [&](int row) {
    return model.data(model.index(row), StarMarkUserListModel::SelectedRole).toBool();
  };
  EXPECT_FALSE(selected(0));
  model.setCurrent("b");
  EXPECT_FALSE(selected(0));
  EXPECT_TRUE(selected(1));
  model.setCurrent("a");
  EXPECT_TRUE(selected(0));
  EXPECT_FALSE(selected(1));
  EXPECT_EQ(sig.changes, 3) << "the new row, then the old and the new";
  model.setCurrent("");
  EXPECT_FALSE(selected(0));
  EXPECT_FALSE(model.data(model.index(5), StarMarkUserListModel::SelectedRole).isValid());
}

}  // namespace
