// The feed list of the moments feed: posts from the local cache, then from the
// moments service page by page back in time; likes and deletes applied after the
// service's answer; the cards of the people shown; the moments events. The home
// page's channel tabs, the tag page and the mine page embed it under the slot
// "moment_list".
#pragma once

#include "models/card_model.h"
#include "models/result/moment_channel_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_like_entity.h"
#include "models/result/moment_topic.h"
#include "models/result/moment_topic_detail.h"
#include "utils/event_bus.h"

#include "platform/pages/page.h"

#include <QMetaType>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Records that travel in route arguments and event maps.
Q_DECLARE_METATYPE(MomentTag)
Q_DECLARE_METATYPE(MomentChannelEntity)
Q_DECLARE_METATYPE(std::shared_ptr<MomentCircleNewPost>)
Q_DECLARE_METATYPE(std::vector<MomentCommentEntity>)

using MomentPosts = std::vector<MomentCircleNewPost>;
using MomentPostsPtr = std::shared_ptr<MomentPosts>;
using MomentCards = std::map<QString, CardInfo>;
using MomentCardsPtr = std::shared_ptr<MomentCards>;

// What the view and the effects of one list instance share: the scroll position
// (the view's scroll bar stands for the scroll controller), the pull-to-refresh
// indicator, the open card requests and the event listener.
struct MomentListRuntime {
  std::function<void()> jumpToTop;     // set by the view
  std::function<bool()> showRefresh;   // starts the indicator; false with no post shown
  std::function<void()> refreshEnded;  // the indicator stops
  std::function<void(int offset, int maxExtent)> onScroll;  // set by the start effect
  int openCardRequests = 0;
  EventBus::Handle eventCallback = 0;
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  QPointer<QWidget> view;
};

struct MomentListState {
  QString pageName;
  MomentPostsPtr circleData = std::make_shared<MomentPosts>();
  MomentCardsPtr userCardObj = std::make_shared<MomentCards>();
  bool refreshLoading = false;
  bool isLoading = false;
  bool loadedAll = false;
  bool isNoDatas = false;
  std::int64_t lastRefreshTime = 0;
  int pageSize = 20;
  std::optional<QString> owner;
  std::optional<QString> ownerHost;
  std::optional<MomentTag> topic;
  std::shared_ptr<MomentTopicDetail> topicDetail;
  bool momentShowTop = false;
  std::optional<MomentChannelEntity> channel;
  std::shared_ptr<MomentListRuntime> runtime = std::make_shared<MomentListRuntime>();
  // Bumped by every change of circleData, so the view knows to redraw cards.
  std::uint64_t dataVersion = 0;

  MomentListState clone() const { return *this; }
  std::optional<std::int64_t> channelId() const { return channel ? channel->id : std::nullopt; }
  bool hasTagTopic() const { return topic && topic->tagId.has_value(); }
};

namespace MomentListAction {
inline constexpr const char* action = "momentList/action";
inline constexpr const char* refreshCircleList = "momentList/refreshCircleList";
inline constexpr const char* getMoreCircleList = "momentList/getMoreCircleList";
inline constexpr const char* changeAllContext = "momentList/changeAllContext";
inline constexpr const char* likeOrNot = "momentList/likeOrNot";
inline constexpr const char* deleteMoment = "momentList/deleteMoment";
inline constexpr const char* changeChannelAndUpdateList = "momentList/changeChannelAndUpdateList";
inline constexpr const char* updateCircleData = "momentList/updateCircleData";
inline constexpr const char* updateUserCardObj = "momentList/updateUserCardObj";
inline constexpr const char* changeRefreshLoading = "momentList/changeRefreshLoading";
inline constexpr const char* updateIsLoading = "momentList/updateIsLoading";
inline constexpr const char* updateLoadedAll = "momentList/updateLoadedAll";
inline constexpr const char* updateIsNoDatas = "momentList/updateIsNoDatas";
inline constexpr const char* updateLastRefreshTime = "momentList/updateLastRefreshTime";
inline constexpr const char* updateTopicDetail = "momentList/updateTopicDetail";
inline constexpr const char* updateMomentShowTop = "momentList/updateMomentShowTop";
}  // namespace MomentListAction

class MomentListActionCreator {
 public:
  using A = platform::pages::Action;
  // The completion callback runs when the refresh is over (none from a tap).
  static A refreshCircleList(std::function<void()> done = nullptr);
  static A getMoreCircleList(int pageSize = 20);
  static A changeAllContext(int index);
  static A likeOrNot(MomentLikeEntity like);
  static A deleteMoment(MomentCircleNewPost post);
  static A updateCircleData(MomentPostsPtr list);
  static A updateUserCardObj(MomentCardsPtr cards);
  static A updateIsLoading(bool v);
  static A updateLoadedAll(bool v);
  static A updateIsNoDatas(bool v);
  static A updateLastRefreshTime(std::int64_t v);
  static A updateTopicDetail(std::shared_ptr<MomentTopicDetail> v);
  static A updateMomentShowTop(bool v);
};

class MomentListComponent {
 public:
  static std::shared_ptr<platform::pages::Component<MomentListState>> create();

  // A text needs the full-text button when its lines, at 18 characters a line
  // (each rounded up), need more than 4.
  static bool needShowAll(const QString& text);
  // A list without a refresh for more than five minutes refreshes again.
  static bool isNeedRefresh(const MomentListState& s);
  // The action sheet of a delete; the seam tests answer through ("删除" or "取消").
  using AskDelete = std::function<QCoro::Task<QString>(QWidget* near)>;
  static void setAskDeleteForTest(AskDelete ask);
};
