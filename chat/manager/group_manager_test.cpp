// The group service's member-sync flags: set by a download or the IM
// connection's member list, all off again after every login synchronisation.
#include "manager/group_manager.h"

#include "utils/event_bus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GroupManagerTest, MemberSyncFlagsHoldFromTheirDownloadToTheNextLogin) {
  GroupManager& g = GroupManager::instance();
  g.resetForTest();
  const QString a = QStringLiteral("a@conference.d1");
  const QString b = QStringLiteral("b@conference.d1");
  EXPECT_FALSE(g.checkGroupMemberIsSync(a));
  g.groupMemberSyncSuccess(a);
  EXPECT_TRUE(g.checkGroupMemberIsSync(a));
  EXPECT_FALSE(g.checkGroupMemberIsSync(b));

  // The IM connection replaced b's stored members (its JID as text or
  // standard string); an empty id marks nothing.
  EventBus::instance().commit(QStringLiteral("group_get_members"), std::string("b@conference.d1"));
  EXPECT_TRUE(g.checkGroupMemberIsSync(b));
  EventBus::instance().commit(QStringLiteral("group_get_members"), QString());
  EXPECT_FALSE(g.checkGroupMemberIsSync(QString()));

  EventBus::instance().commit(QStringLiteral("login_sync_done"));
  EXPECT_FALSE(g.checkGroupMemberIsSync(a));
  EXPECT_FALSE(g.checkGroupMemberIsSync(b));
  EventBus::instance().commit(QStringLiteral("group_get_members"), a);
  EXPECT_TRUE(g.checkGroupMemberIsSync(a));
  g.resetForTest();
}

}  // namespace
