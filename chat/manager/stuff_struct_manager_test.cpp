// Finding a department of the organisation tree by its path.
#include "manager/stuff_struct_manager.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/stuff_struct_info.h"

#include <gtest/gtest.h>

namespace {

UserInfoDbEntity ssmtUser(const char* id, const char* path) {
  UserInfoDbEntity u;
  u.userid = id;
  u.xmppid = std::string(id) + "@d1";
  u.descinfo = path;
  return u;
}

TEST(StuffStructFind, PathsAsTheTreeHoldsThem) {
  struct Case {
    const char* path;
    const char* found;     // the department name, nullptr for none, "" for the root
    bool rootOpen, aOpen;  // opened on the way
  };
  const Case cases[] = {
      {"/A/B", "B", true, true},       {"A/B", "B", true, true},
      {"/A", "A", true, false},        {"", "", false, false},
      {"/", nullptr, false, false},    {"/A/X", nullptr, true, false},
      {"/X", nullptr, false, false},   {"/A/B/", nullptr, true, true},
      {"/A//B", nullptr, true, false}, {"/a/b", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto root = StuffStructManager::buildTree(
        {ssmtUser("u1", "/A/B"), ssmtUser("u2", "/A/C"), ssmtUser("u3", "/A/B/")});
    StuffStructInfo* found = StuffStructManager::findStructByName(*root, c.path);
    if (!c.found) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.found);
      EXPECT_FALSE(found->open) << "the department found stays closed";
    }
    EXPECT_EQ(root->open, c.rootOpen);
    EXPECT_EQ(root->child("A")->open, c.aOpen);
    EXPECT_FALSE(root->child("A")->child("B")->open);
  }
}

TEST(StuffStructFind, TheTreeOfTwoSiblingsKeepsPeopleInTheirOwnLeaf) {
  auto root = StuffStructManager::buildTree(
      {ssmtUser("u1", "/A/B"), ssmtUser("u2", "/A/C"), ssmtUser("u3", "/A/B/")});
  ASSERT_EQ(root->children.size(), 1u);
  StuffStructInfo* a = root->child("A");
  ASSERT_EQ(a->children.size(), 2u);
  EXPECT_EQ(a->children[0].first, "B");
  EXPECT_EQ(a->children[1].first, "C");
  EXPECT_TRUE(a->users.empty());
  ASSERT_EQ(a->child("B")->users.size(), 1u) << "the trailing-slash user is nowhere";
  EXPECT_EQ(a->child("B")->users[0]->userid.value_or(""), "u1");
  ASSERT_EQ(a->child("C")->users.size(), 1u);
  EXPECT_EQ(a->child("C")->users[0]->userid.value_or(""), "u2");
}

}  // namespace
