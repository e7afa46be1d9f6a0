#include "views/overlay_entry_manage.h"

#include <QVBoxLayout>

OverlayEntryManage::OverlayEntryManage(QWidget* child, QWidget* parent)
    : WillPopScope([this] { return _onWillPop(); }, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child)
    layout->addWidget(child);
}

bool OverlayEntryManage::_onWillPop() {
  if (!overlayEntry)
    return true;
  QWidget* entry = overlayEntry;
  overlayEntry.clear();
  if (auto* nav = platform::navigator::Navigator::of(this))
    nav->removeOverlay(entry);
  return false;
}
