// Scrolling an item view in a test as a user's scrolling would.
#pragma once

#include <QAbstractItemView>
#include <QScrollBar>

namespace testing_support {

// Moves the view to the end of its rows. A view whose rows just changed lays
// them out on a later turn of the event loop, and until then its scroll bar
// keeps the range of the rows before: moving to that end (often not moving at
// all, so no value change is signalled) asks for no next page. The rows are
// laid out first, as they are before a user can see and scroll them. False when
// the laid-out view has no further end to move to.
inline bool scrollToEnd(QAbstractItemView* view) {
  view->doItemsLayout();
  QScrollBar* bar = view->verticalScrollBar();
  if (bar->maximum() <= bar->value())
    return false;
  bar->setValue(bar->maximum());
  return true;
}

}  // namespace testing_support
