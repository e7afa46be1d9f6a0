// Which entries the message menus offer: the right-click menu of a bubble (in
// the conversation and in a combined record's viewer), the avatar menu and the
// long-press menu of a row, and the one revoke rule they share.
#pragma once

#include "provider/dialogue_provider.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

enum class MessageCardMenu {
  COPY,
  FORWARD,
  DELETE,
  QUOTE,
  REVOKE,
  ADD_STICKER,
  QR_CODE,
  MULTIPLE,
  SAVE_AS,
  OPENIN_FOLDER,
  OPEN_FILE,
  OPEN_IMAGE,
  COLLECTION,
  SET_TODO,
  COMPLETE_TODO
};
enum class AvatarMenu { INFO, AT, SEND_MESSAGE };
enum class MessageMenuItems {
  MENU_COPY,
  MENU_FORWORD,
  MENU_FORWORD_LIST,
  MENU_DELETE,
  MENU_REVOKE
};

template <typename V>
struct MenuEntry {
  V value;
  QString text;
  bool operator==(const MenuEntry&) const = default;
};

class MessageMenus {
 public:
  static constexpr std::int64_t kRevokeWindowMs = 120000;

  // "MessageCardMenu.COPY" and so on.
  static QString toString(MessageCardMenu v);
  static QString toString(AvatarMenu v);
  static QString toString(MessageMenuItems v);

  // The user's own sent message within the revoke window: direction 1, the
  // sent bit, sent from the signed-in user's JID, at most 120000 ms old.
  static bool mayRevoke(const DialogueProvider& row, const QString& ownJid, std::int64_t nowMs);

  // `imageUrl`: a picture inside a text was right-clicked (its address may be
  // empty); none otherwise.
  static std::vector<MenuEntry<MessageCardMenu>> getRightClickEntries(
      const DialogueProvider& row,
      const std::optional<QString>& imageUrl,
      const QString& ownJid,
      std::int64_t nowMs);
  static std::vector<MenuEntry<MessageCardMenu>> getRightClickPCTranspondEntries(
      const DialogueProvider& row,
      const std::optional<QString>& imageUrl);
  static std::vector<MenuEntry<AvatarMenu>> avatarEntries(const DialogueProvider& row);
  static std::vector<MenuEntry<MessageMenuItems>> longPressEntries(const DialogueProvider& row,
                                                                   const QString& ownJid,
                                                                   std::int64_t nowMs);
};
