// The forward picker ("page/forwardSelectPage"): the user picks the
// conversations that receive forwarded messages, one by one or as one
// combined record, or (single-pick mode) just one conversation that the
// route hands back.
#pragma once

#include "models/conversation.h"
#include "models/search_response_simple/info.h"
#include "provider/dialogue_provider.h"

#include "platform/pages/page.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ZVMessageModel;

// Hands a message the picker sends to the message list of the conversation
// the messages come from (it shows the message when it shows that conversation).
struct ForwardListBroadcast {
  std::function<void(const platform::pages::Action&)> dispatch;
};

// What a caller forwards: the route's arguments in typed form.
struct ForwardRequest {
  std::vector<std::shared_ptr<DialogueProvider>> msgs;
  bool isCombine = false;
  std::optional<Conversation> currentConv;
  bool isSingle = false;
  bool isCollectionForward = false;
  ForwardListBroadcast broadcast;

  // The route's argument map ("msgs", "isCombine", "currentConv", "isSingle",
  // "isCollectionForward", and the list's "broadcast") and back.
  QVariantMap toArguments() const;
  static ForwardRequest fromArguments(const QVariantMap& args);
};

struct ForwardSelectState {
  std::vector<std::shared_ptr<DialogueProvider>> msgs;
  bool isCombine = false;
  std::optional<Conversation> currentConv;
  bool isSingle = false;
  bool isCollectionForward = false;
  std::vector<Conversation> conversationList;
  std::vector<Conversation> conversationListInSearch;
  // Shared by every copy of the state and changed in place.
  std::shared_ptr<std::vector<Conversation>> selectedList =
      std::make_shared<std::vector<Conversation>>();
  std::vector<Info> searchResults;
  QString transpondCardTitle;
  // The texts of the search and leave-message fields: shared, so typed text
  // survives every state change.
  std::shared_ptr<QString> searchText = std::make_shared<QString>();
  std::shared_ptr<QString> leaveMessage = std::make_shared<QString>();
  ForwardListBroadcast broadcast;

  ForwardSelectState clone() const { return *this; }
};

namespace ForwardSelectAction {
inline constexpr const char* setConversationList = "ForwardSelectAction.setConversationList";
inline constexpr const char* setConversationListInSearch =
    "ForwardSelectAction.setConversationListInSearch";
inline constexpr const char* updateSearchResults = "ForwardSelectAction.updateSearchResults";
inline constexpr const char* updateSelectedList = "ForwardSelectAction.updateSelectedList";
inline constexpr const char* setTranspondCardTitle = "ForwardSelectAction.setTranspondCardTitle";
inline constexpr const char* searchAction = "ForwardSelectAction.searchAction";
inline constexpr const char* addAndRemoveSelectedList =
    "ForwardSelectAction.addAndRemoveSelectedList";
inline constexpr const char* onForward = "ForwardSelectAction.onForward";
}  // namespace ForwardSelectAction

class ForwardSelectActionCreator {
 public:
  static platform::pages::Action setConversationList(std::vector<Conversation> list);
  static platform::pages::Action setConversationListInSearch(std::vector<Conversation> list);
  static platform::pages::Action updateSearchResults(std::vector<Info> results);
  static platform::pages::Action updateSelectedList(std::vector<Conversation> list);
  static platform::pages::Action setTranspondCardTitle(QString title);
  static platform::pages::Action searchAction(QString text);
  static platform::pages::Action addAndRemoveSelectedList(Conversation c);
  static platform::pages::Action onForward();
};

class ForwardSelectPage {
 public:
  using Ctx = platform::pages::Context<ForwardSelectState>;
  static constexpr const char* kRoute = "page/forwardSelectPage";
  static constexpr int itemHeight = 50;
  static constexpr int iconSize = 30;
  static constexpr int itemFontSize = 14;
  static constexpr int descFontSize = 10;
  static constexpr int searchBarFontSize = 12;
  static constexpr int kPanelWidth = 240;
  static constexpr int kDialogSide = 480;

  static std::shared_ptr<platform::pages::Page<ForwardSelectState>> create();

  static bool isSelectedConv(const ForwardSelectState& s, const QString& id);
  static void itemClick(const Ctx& ctx, const Conversation& c);
  // The conversation a search result stands for; none for a result that has
  // no id to reach (a user without "zorviname", a group without "uri") or of
  // another kind.
  static std::optional<Conversation> conversationOfResult(const Info& info);
  // "发送给" with fewer than two targets, "分别发送给" otherwise.
  static QString sendLabel(std::size_t targets);
  // The summary line of the panel; empty when it is not shown.
  static QString midPreview(const ForwardSelectState& s);
};

namespace ForwardUtil {
// Shows the picker over the main window in a 480 × 480 dialog; yields the
// conversation tapped in single-pick mode, none in every other case.
QCoro::Task<std::optional<Conversation>> showForwardDialog(ForwardRequest request);

// Forwards what the picker's state holds to its chosen targets (the picker's
// `onForward`): one by one or combined, then the favourites events, the end
// of select mode and each target's leave message 200 ms after its last send.
QCoro::Task<void> forward(ForwardSelectState state);
}  // namespace ForwardUtil

// Attaches the forwarding and record pages to their routes.
void registerForwardPages();
