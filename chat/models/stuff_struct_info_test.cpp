// The organisation tree: building it from department paths and opening the
// way to a user.
#include "models/stuff_struct_info.h"
#include "manager/stuff_struct_manager.h"
#include "models/dbmodel/user_info_db_entity.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace {

UserInfoDbEntity user(const char* id, const char* path) {
  UserInfoDbEntity u;
  u.userid = id;
  u.xmppid = std::string(id) + "@d1";
  if (path)
    u.descinfo = path;
  return u;
}

std::vector<std::string> names(const StuffStructInfo& node) {
  std::vector<std::string> out;
  for (const auto& [name, child] : node.children)
    out.push_back(name);
  return out;
}

int openCount(const StuffStructInfo& node) {
  int n = node.open ? 1 : 0;
  for (const auto& [name, child] : node.children)
    n += openCount(*child);
  return n;
}

std::unique_ptr<StuffStructInfo> sampleTree() {
  return StuffStructManager::buildTree({
      user("boss", "Co"),
      user("dev1", "Co/Dev/Core"),
      user("ops1", "Co/Ops"),
      user("dev2", "/Co//Dev/Core"),  // empty segments are skipped
      user("twin", "Co/Ops"),
      user("twin", "Co/Dev/Core"),
      user("lost", nullptr),
      user("trail", "Co/Dev/"),  // ends with "/": in no node
      user("other", "Partner"),
  });
}

TEST(StuffStructTree, BuiltFromDepartmentPathsInFirstSeenOrder) {
  auto root = sampleTree();
  EXPECT_EQ(root->name, "");
  EXPECT_EQ(root->path, "");
  EXPECT_TRUE(root->users.empty());
  EXPECT_EQ(names(*root), (std::vector<std::string>{"Co", "Partner"}));
  const StuffStructInfo* co = root->child("Co");
  ASSERT_TRUE(co);
  EXPECT_EQ(co->path, "");
  ASSERT_EQ(co->users.size(), 1u);
  EXPECT_EQ(*co->users[0]->userid, "boss");
  EXPECT_EQ(names(*co), (std::vector<std::string>{"Dev", "Ops"}));
  const StuffStructInfo* dev = co->child("Dev");
  EXPECT_EQ(dev->path, "Co");
  EXPECT_TRUE(dev->users.empty());  // "trail" is nowhere
  const StuffStructInfo* core = dev->child("Core");
  EXPECT_EQ(core->name, "Core");
  EXPECT_EQ(core->path, "Co/Dev");
  std::vector<std::string> coreUsers;
  for (const auto& u : core->users)
    coreUsers.push_back(*u->userid);
  EXPECT_EQ(coreUsers, (std::vector<std::string>{"dev1", "dev2", "twin"}));
  EXPECT_FALSE(root->child("Dev"));
}

TEST(StuffStructTree, OpeningTheWayToAUser) {
  struct Case {
    const char* name;
    const char* foundPath;  // path + "/" + name of the node holding the user, or null
    int opened;             // open flags afterwards (the start node counts only for own users)
  };
  const Case cases[] = {
      {"dev1", "Co/Dev/Core", 3},                              // Co, Dev, Core
      {"boss", "/Co", 1},         {"twin", "Co/Dev/Core", 3},  // Dev was met before Ops
      {"Dev1", nullptr, 0},                                    // exact comparison
      {"dev1@d1", nullptr, 0},    {"trail", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = sampleTree();
    auto found = root->openUserPathById(c.name);
    EXPECT_EQ(openCount(*root), c.opened);
    EXPECT_FALSE(root->open);
    if (!c.foundPath) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found->userid, c.name);
    // Walk the open nodes down to the one holding the user.
    const StuffStructInfo* node = root.get();
    std::string where;
    while (true) {
      const StuffStructInfo* next = nullptr;
      for (const auto& [n, child] : node->children)
        if (child->open)
          next = child.get();
      if (!next)
        break;
      node = next;
      where = node->path + "/" + node->name;
    }
    EXPECT_EQ(where, c.foundPath);
    bool holds = false;
    for (const auto& u : node->users)
      holds = holds || u == found;
    EXPECT_TRUE(holds);
  }

  // Starting on the node that holds the user opens that node itself.
  auto root = sampleTree();
  StuffStructInfo* ops = root->child("Co")->child("Ops");
  EXPECT_TRUE(ops->openUserPathById("ops1"));
  EXPECT_TRUE(ops->open);
  EXPECT_EQ(openCount(*root), 1);
}

}  // namespace
