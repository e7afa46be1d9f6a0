// Every topic group of the moments service with its tags; in choosing mode the
// user picks at most five tags for a post, otherwise a tag opens its feed
// (route "page/momentTopicPoolPage").
#pragma once

#include "models/result/moment_topic.h"

#include "platform/pages/page.h"

#include <map>
#include <memory>
#include <vector>

using MomentTagList = std::vector<MomentTag>;

struct MomentTopicPoolState {
  std::shared_ptr<std::vector<MomentTopic>> topicList =
      std::make_shared<std::vector<MomentTopic>>();
  bool canChoose = false;
  // The caller's list object, changed in place by every choice.
  std::shared_ptr<MomentTagList> tagList = std::make_shared<MomentTagList>();
  std::shared_ptr<std::map<QString, MomentTag>> tagObj =
      std::make_shared<std::map<QString, MomentTag>>();
  std::uint64_t version = 0;
};

Q_DECLARE_METATYPE(std::shared_ptr<MomentTagList>)

namespace MomentTopicPoolAction {
inline constexpr const char* action = "momentTopicPool/action";
inline constexpr const char* updateTopicList = "momentTopicPool/updateTopicList";
inline constexpr const char* updateTagList = "momentTopicPool/updateTagList";
inline constexpr const char* updateTagObj = "momentTopicPool/updateTagObj";
inline constexpr const char* getTopicList = "momentTopicPool/getTopicList";
inline constexpr const char* clickTopic = "momentTopicPool/clickTopic";
}  // namespace MomentTopicPoolAction

class MomentTopicPoolPage {
 public:
  static std::shared_ptr<platform::pages::Page<MomentTopicPoolState>> create();
  static MomentTopicPoolState initState(const QVariantMap& args);
};

void registerMomentTopicPoolPage();
