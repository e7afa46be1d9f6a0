// Showing the message menus: the right-click menu of a bubble (one at a time
// per message: the open-menu guard), the avatar menu and the long-press menu
// of a row, each running the chosen entry.
#pragma once

#include "module/message_list/message_list_state.h"
#include "module/message_list/processors/message_menu_actions.h"

#include <QPoint>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class PopupCustomMenuEntry;
class BubbleSelection;
class QWidget;

class MessageMenuPopup {
 public:
  // `pos` in the coordinates of `service.context`.
  static QCoro::Task<void> showRightClickMenu(MessageMenuService service,
                                              DialoguePtr row,
                                              QPoint pos,
                                              std::optional<QString> imageUrl = std::nullopt,
                                              bool isTranspondPage = false,
                                              std::optional<QString> realContent = std::nullopt);
  static QCoro::Task<void> showAvatarClickMenu(MessageMenuService service,
                                               DialoguePtr row,
                                               QPoint pos);
  // The row at `index` of the list shown (the history window in history mode).
  static QCoro::Task<void> showPopupMenuInMessage(int index,
                                                  QPoint pos,
                                                  MessageListComponentState state,
                                                  MessageMenuService service);

  // The in-message menu of a text bubble at `pos` of the context, kept 5 px
  // above its bottom edge; `selection` is the list's (its focused bubble is
  // this row's when text of it is selected). Returns the menu's layer.
  static QWidget* showInMessageMenu(MessageMenuService service,
                                    BubbleSelection* selection,
                                    DialoguePtr row,
                                    QPoint pos);
  // Copy from the in-message menu: the selection when there is one (without
  // zero-width spaces, as message markup), else the whole message.
  static QCoro::Task<void> copyFromInMessageMenu(BubbleSelection* selection, DialoguePtr row);

  // The row whose right-click menu is open (null when none).
  static const DialoguePtr& openMenuRow();

  // The menus' entry views (tests read their texts and colours).
  static std::vector<PopupCustomMenuEntry*> rightClickItems(
      const std::vector<MenuEntry<MessageCardMenu>>& entries,
      bool dark);
};
