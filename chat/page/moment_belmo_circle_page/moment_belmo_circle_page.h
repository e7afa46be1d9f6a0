// The moments home (route "page/momentBelmoCirclePage"): the unread-notice bar,
// the hot posts and topic pool entries, the channel tabs and the feed of the
// chosen tab, and the compose button.
#pragma once

#include "models/result/moment_channel_entity.h"
#include "utils/event_bus.h"

#include "platform/pages/page.h"

#include <cstdint>
#include <memory>
#include <vector>

struct MomentBelmoCircleState {
  std::shared_ptr<std::vector<MomentChannelEntity>> channels =
      std::make_shared<std::vector<MomentChannelEntity>>();
  int selectedChannelIndex = 0;
  std::int64_t noticeUnreadCount = 0;
  // Bumped by every channel update: the page view goes back to page 0.
  std::uint64_t channelsVersion = 0;
  std::shared_ptr<std::vector<std::pair<QString, EventBus::Handle>>> eventCallback =
      std::make_shared<std::vector<std::pair<QString, EventBus::Handle>>>();
};

namespace MomentBelmoCircleAction {
inline constexpr const char* action = "momentBelmoCircle/action";
inline constexpr const char* updateNoticeUnreadCount = "momentBelmoCircle/updateNoticeUnreadCount";
inline constexpr const char* updateSelectedChannelIndex =
    "momentBelmoCircle/updateSelectedChannelIndex";
inline constexpr const char* updateChannels = "momentBelmoCircle/updateChannels";
inline constexpr const char* changeChannel = "momentBelmoCircle/changeChannel";
inline constexpr const char* refreshCircleList = "momentBelmoCircle/refreshCircleList";
}  // namespace MomentBelmoCircleAction

class MomentBelmoCircleActionCreator {
 public:
  static platform::pages::Action updateNoticeUnreadCount(std::int64_t n);
  static platform::pages::Action updateSelectedChannelIndex(int i);
  static platform::pages::Action updateChannels(std::vector<MomentChannelEntity> channels);
  static platform::pages::Action changeChannel(int i);
};

class MomentBelmoCirclePage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentBelmoCircleState>> create();
};

// Attaches the moments routes built so far (the home, its channel pages, the
// tag page, the topic pool and the hot posts).
void registerMomentPages();
