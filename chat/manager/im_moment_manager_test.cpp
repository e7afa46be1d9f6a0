// The moments service's channel state.
#include "manager/im_moment_manager.h"

#include "utils/event_bus.h"

#include <gtest/gtest.h>

namespace {

MomentChannelEntity mmChannel(std::optional<std::int64_t> id,
                              const char* name,
                              std::optional<std::int64_t> status,
                              std::optional<std::int64_t> updateTime) {
  MomentChannelEntity c;
  c.id = id;
  if (name)
    c.name = name;
  c.status = status;
  c.updateTime = updateTime;
  return c;
}

std::vector<std::string> mmNames(const std::vector<MomentChannelEntity>& list) {
  std::vector<std::string> out;
  for (const auto& c : list)
    out.push_back(c.name.value_or("?"));
  return out;
}

class MomentChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImMomentManager::resetForTest();
    handle_ = EventBus::instance().addEvent(
        QStringLiteral("moment_channel_update"),
        [this](const QString&, const std::any&, const std::any&) { ++events_; });
  }
  void TearDown() override {
    EventBus::instance().removeEvent(QStringLiteral("moment_channel_update"), handle_);
    ImMomentManager::resetForTest();
  }
  int events_ = 0;
  EventBus::Handle handle_ = 0;
};

TEST_F(MomentChannelsTest, ChannelListsAreTakenOnlyWhenNewer) {
  struct Step {
    const char* name;
    std::vector<MomentChannelEntity> list;
    bool taken;
    std::vector<std::string> offered;
    std::int64_t last;
  };
  const std::vector<Step> steps = {
      {"first list; status 0 is not offered",
       {mmChannel(1, "综合", 1, 100), mmChannel(2, "技术", 0, 200), mmChannel(3, "生活", 1, 150)},
       true,
       {"综合", "生活"},
       200},
      {"equal time changes nothing", {mmChannel(4, "新", 1, 200)}, false, {"综合", "生活"}, 200},
      {"no times is never taken",
       {mmChannel(5, "无", 1, std::nullopt)},
       false,
       {"综合", "生活"},
       200},
      {"a newer list replaces the offer",
       {mmChannel(6, "后", 1, 300), mmChannel(7, nullptr, std::nullopt, std::nullopt)},
       true,
       {"后"},
       300},
      {"an empty list clears everything", {}, false, {}, 0},
  };
  int expectedEvents = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    ImMomentManager::updateChannels(s.list);
    expectedEvents += s.taken;
    EXPECT_EQ(events_, expectedEvents);
    EXPECT_EQ(mmNames(ImMomentManager::channels()), s.offered);
    EXPECT_EQ(ImMomentManager::lastChannelUpdateTime(), s.last);
    if (std::string(s.name).rfind("a newer", 0) == 0) {
      // Names of channels a newer list leaves out or does not offer stay.
      EXPECT_EQ(ImMomentManager::getChannelNameFromId(2), "技术");
      EXPECT_EQ(ImMomentManager::getChannelNameFromId(1), "综合");
      EXPECT_EQ(ImMomentManager::getChannelNameFromId(7), "");
    }
  }
  EXPECT_EQ(ImMomentManager::getChannelNameFromId(2), "");
  EXPECT_EQ(ImMomentManager::getChannelNameFromId(std::nullopt), "");
}

TEST_F(MomentChannelsTest, TheNewestChannelTiesGoToTheLaterOne) {
  // The candidate without a time gives way; the tie at 50 goes to "c".
  ImMomentManager::updateChannels(
      {mmChannel(1, "a", 1, std::nullopt), mmChannel(2, "b", 1, 50), mmChannel(3, "c", 1, 50)});
  EXPECT_EQ(ImMomentManager::lastChannelUpdateTime(), 50);
  ImMomentManager::updateChannels({mmChannel(1, "a", 1, 80), mmChannel(2, "b", 1, std::nullopt)});
  // "b" has no time: counted as 0, so "a" stays the newest at 80.
  EXPECT_EQ(ImMomentManager::lastChannelUpdateTime(), 80);
}

TEST_F(MomentChannelsTest, ShowTopIsKeptPerChannel) {
  EXPECT_FALSE(ImMomentManager::getChannelIsShowTop(-1));
  ImMomentManager::updateChannelShowTop(-1, true);
  EXPECT_TRUE(ImMomentManager::getChannelIsShowTop(-1));
  EXPECT_FALSE(ImMomentManager::getChannelIsShowTop(3));
}

}  // namespace
