// The favourite detail: one favourite in full, the whole content of the
// favourite detail window ("page/collectionMessageDetilPage"). A header with
// the avatar, the name and the keeping time; below it the favourite drawn by
// its renderer in the detail, or, for a combined-forward record, the record's
// messages, each with its sender's name and time.
#pragma once

#include "page/collection_message_page/collection_message_page.h"

#include "platform/pages/page.h"

#include <QVariantMap>

#include <memory>

struct CollectionMessageDetailPageState {
  std::shared_ptr<CollectionMessage> message;
  CollectionRecords transpondContent;
  CollectionMessageDetailPageState clone() const { return *this; }
};

namespace CollectionMessageDetailPageAction {
inline constexpr const char* setExtendMessages =
    "CollectionMessageDetailPageAction.setExtendMessages";
inline constexpr const char* openAvatarViewWindow =
    "CollectionMessageDetailPageAction.openAvatarViewWindow";
inline constexpr const char* changeExtendMessage =
    "CollectionMessageDetailPageAction.changeExtendMessage";
}  // namespace CollectionMessageDetailPageAction

class CollectionMessageDetailPageActionCreator {
 public:
  static platform::pages::Action setExtendMessages(CollectionRecords list);
  static platform::pages::Action openAvatarViewWindow();
  static platform::pages::Action changeExtendMessage(std::shared_ptr<CollectionMessage> record);
};

class CollectionMessageDetailPagePage {
 public:
  static constexpr const char* kRoute = "page/collectionMessageDetilPage";
  static std::shared_ptr<platform::pages::Page<CollectionMessageDetailPageState>> create();
  // The favourite of the parameter "message" (its JSON text); a missing or
  // unreadable one shows an empty text favourite.
  static CollectionMessageDetailPageState initState(const QVariantMap& arguments);
  // The messages of a combined-forward record (type 666) as favourites, in
  // the record's order; empty for any other favourite or an unreadable card.
  static CollectionRecords recordItems(const CollectionMessage& m);
  // How the detail closes its window after the avatar (tests watch it).
  static void setCloseWindowForTest(std::function<void(QWidget*)> close);
};

// Attaches the detail to its route.
void registerCollectionMessageDetailPage();
