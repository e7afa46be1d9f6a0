// Around the message list: while the list holds a floating entry on the
// window's overlay, a back request takes that entry down instead of leaving
// the page.
#pragma once

#include "platform/navigator/navigator.h"

#include <QPointer>

class OverlayEntryManage : public platform::navigator::WillPopScope {
 public:
  explicit OverlayEntryManage(QWidget* child, QWidget* parent = nullptr);

  // The entry the message list has put on its navigator's overlay; the list
  // removes it and clears this itself when it takes its overlay down.
  QPointer<QWidget> overlayEntry;

  // Asked before the page may be popped: false when it took the entry down.
  bool _onWillPop();
};
