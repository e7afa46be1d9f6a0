// The in-message menu of a text bubble: which entries a message row offers,
// the entry buttons, and where the menu goes so it stays above the bottom edge.
#pragma once

#include "provider/dialogue_provider.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

// One entry of a selection menu (the text bubble's and the desktop editor's).
struct TextSelectionToolbarItemData {
  QString label;
  QWidget* icon = nullptr;  // not shown in the in-message menu
  std::function<void()> onPressed;
};

struct MessageMenuCallbacks {
  std::function<void()> addSticker, recall, copy, forward, deleteMsg, selectAll, multiple, quote,
      collection, setTodo, completeTodo;
};

class CustomMessageMenu {
 public:
  static constexpr int kEntryHeight = 44;
  static constexpr int kBottomGap = 5;

  // The entries in menu order; `ownJid` and `nowMs` decide the recall entry.
  static std::vector<TextSelectionToolbarItemData> getMessageMenuChildren(
      const DialogueProvider& row,
      const MessageMenuCallbacks& callbacks,
      const QString& ownJid,
      std::int64_t nowMs);
  // The menu's anchor: moved up so that a menu of `entries` rows ends 5 px
  // above the bottom of a view `viewHeight` high.
  static QPoint placement(QPoint anchor, int entries, int viewHeight);
  // A 44-high left-aligned text button per entry (white text on the dark theme).
  static std::vector<QWidget*> buttons(const std::vector<TextSelectionToolbarItemData>& items,
                                       bool dark);
};
