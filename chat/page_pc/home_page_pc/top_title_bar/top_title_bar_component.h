// The 50-px bar above the open conversation: its title (opening the card),
// the peer's mood, and the organisation, create-group or invite, member-list
// and group plug-in buttons. Plug-in panels are native web views at the
// window's right; which one is open or was closed is kept per conversation.
#pragma once

#include <QVariantMap>

#include "models/card_model.h"
#include "models/request/models/im_group_muc_plugin.h"

#include "platform/pages/page.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class Conversation;

struct TopTitleBarComponentState {
  std::shared_ptr<Conversation> curConversation;
  std::optional<CardInfo> cardInfo;
  std::vector<ImGroupMucPlugin> extraButtons;
  std::optional<ImGroupMucPlugin> currentMucPlugin;
  // Copied in from the home by the connector on every read.
  std::shared_ptr<Conversation> currentDesktopConversation;
};

// The window's record of plug-in panels and whether the user closed one (the
// member column's own switch is GroupManager's hideGroupBarInfo); they
// outlive the bar and last as long as the window.
class TopTitleBarStore {
 public:
  static TopTitleBarStore& instance();
  // The key of a conversation's plug-in panel: conversation id, "_", event address.
  static QString key(const Conversation* conversation, const std::optional<ImGroupMucPlugin>& p);
  // The web view shown under `key`; -1 for a panel the user closed.
  std::map<QString, int> webSwitchStore;
  bool pluginPanelClosed = false;
  void reset();
};

class TopTitleBarComponent {
 public:
  static std::shared_ptr<platform::pages::Component<TopTitleBarComponentState>> create();
  // The title shown: the conversation's title, else the card's name, else its id.
  static QString titleOf(const TopTitleBarComponentState& state);
  // The id the card opens for: the group id, or the peer's JID.
  static QString profileIdOf(const TopTitleBarComponentState& state);
  // The member picker's initial data for the invite button: "groupId" (a group
  // conversation's id, which opens the picker in its invite mode), "userId" and "selfId".
  static QVariantMap invitationDataOf(const TopTitleBarComponentState& state);
  // Opens the user's or the group's card window (the card windows' own pages
  // are reached through it).
  static void openProfileCard(const QString& id, std::int64_t chatType);
};
