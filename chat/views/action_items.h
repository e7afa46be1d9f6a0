// The entries of two pages' standard popup menus: the conversation list's "+"
// menu and the to-do page's menu. Their text form is "ActionItems." and the name.
#pragma once

#include <QString>

namespace conversation_list {

enum class ActionItems { QR_SCAN, CREATE_GROUP, ONE_KEY_READ, SEND_LOG, STAR_MAN, UNREAD, DEL_DB };

inline QString toString(ActionItems item) {
  switch (item) {
    case ActionItems::QR_SCAN:
      return QStringLiteral("ActionItems.QR_SCAN");
    case ActionItems::CREATE_GROUP:
      return QStringLiteral("ActionItems.CREATE_GROUP");
    case ActionItems::ONE_KEY_READ:
      return QStringLiteral("ActionItems.ONE_KEY_READ");
    case ActionItems::SEND_LOG:
      return QStringLiteral("ActionItems.SEND_LOG");
    case ActionItems::STAR_MAN:
      return QStringLiteral("ActionItems.STAR_MAN");
    case ActionItems::UNREAD:
      return QStringLiteral("ActionItems.UNREAD");
    case ActionItems::DEL_DB:
      return QStringLiteral("ActionItems.DEL_DB");
  }
  return QString();
}

}  // namespace conversation_list

namespace todo_page {

enum class ActionItems { APPROVAL, DAILY, PROJECT };

inline QString toString(ActionItems item) {
  switch (item) {
    case ActionItems::APPROVAL:
      return QStringLiteral("ActionItems.APPROVAL");
    case ActionItems::DAILY:
      return QStringLiteral("ActionItems.DAILY");
    case ActionItems::PROJECT:
      return QStringLiteral("ActionItems.PROJECT");
  }
  return QString();
}

}  // namespace todo_page
