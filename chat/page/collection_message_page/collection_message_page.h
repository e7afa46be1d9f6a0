// The favourites list: the user's kept messages fetched page by page from the
// server, each drawn by its type's renderer in a card with its name and
// keeping date; forward, select mode and removal after a confirmation. It is
// the page "page/collectionMessageListPage" and the desktop home's slot
// "collectionMessage", shown while the rail's favourites tab is selected.
#pragma once

#include "models/collection_message.h"

#include "platform/pages/page.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

struct HomePagePcState;
class DialogueProvider;

using CollectionRecords = std::vector<std::shared_ptr<CollectionMessage>>;

struct CollectionMessagePageState {
  CollectionRecords messageList;
  CollectionRecords selectedMsgs;  // by identity of the records
  bool isSelectMode = false;
  bool isHashMore = true;
  CollectionMessagePageState clone() const { return *this; }
};

namespace CollectionMessagePageAction {
inline constexpr const char* searchMessage = "CollectionMessagePageAction.searchMessage";
inline constexpr const char* loadMore = "CollectionMessagePageAction.loadMore";
inline constexpr const char* setMessageList = "CollectionMessagePageAction.setMessageList";
inline constexpr const char* setIsSelectMode = "CollectionMessagePageAction.setIsSelectMode";
inline constexpr const char* setSelectedMsgs = "CollectionMessagePageAction.setSelectedMsgs";
inline constexpr const char* setIsHashMore = "CollectionMessagePageAction.setIsHashMore";
inline constexpr const char* updateSelectMsg = "CollectionMessagePageAction.updateSelectMsg";
inline constexpr const char* forwardMsgs = "CollectionMessagePageAction.forwardMsgs";
inline constexpr const char* delectSelectMsgs = "CollectionMessagePageAction.delectSelectMsgs";
inline constexpr const char* resetStatus = "CollectionMessagePageAction.resetStatus";
inline constexpr const char* changeFileMessageStatus =
    "CollectionMessagePageAction.changeFileMessageStatus";
}  // namespace CollectionMessagePageAction

class CollectionMessagePageActionCreator {
 public:
  static platform::pages::Action searchMessage();
  static platform::pages::Action loadMore();
  static platform::pages::Action setMessageList(CollectionRecords list);
  static platform::pages::Action setIsSelectMode(bool on);
  static platform::pages::Action setSelectedMsgs(CollectionRecords list);
  static platform::pages::Action setIsHashMore(bool more);
  static platform::pages::Action updateSelectMsg(std::shared_ptr<CollectionMessage> record);
  static platform::pages::Action forwardMsgs(CollectionRecords list);
  static platform::pages::Action delectSelectMsgs(CollectionRecords list);
  static platform::pages::Action resetStatus();
  static platform::pages::Action changeFileMessageStatus(std::shared_ptr<CollectionMessage> record);
};

class CollectionMessagePage {
 public:
  static constexpr const char* kRoute = "page/collectionMessageListPage";
  static std::shared_ptr<platform::pages::Page<CollectionMessagePageState>> create();

  // One page of favourites: after `lastId` (none: the first page).
  static QCoro::Task<CollectionRecords> fetchPage(std::optional<std::int64_t> lastId);
  // The local file check of a file favourite, changing it in place.
  static void checkLocalFile(CollectionMessage& record);
  // The keeping date: "HH:mm" today (local time), else "y年M月d日".
  static QString keepingDate(std::int64_t ms, std::int64_t nowMs);
  // The forward picker's row of a favourite.
  static std::shared_ptr<DialogueProvider> rowOf(const CollectionMessage& record);
};

class CollectionMessagePageComponent {
 public:
  static std::shared_ptr<const platform::pages::Component<CollectionMessagePageState>> create();
  // The home's side: the slot and the favourites tab's first-page load.
  static void installOnHome(platform::pages::Page<HomePagePcState>& home);
};

platform::pages::Connector<HomePagePcState, CollectionMessagePageState>
CollectionMessagePageConnector();

// Attaches the favourites list to its route.
void registerCollectionPages();
