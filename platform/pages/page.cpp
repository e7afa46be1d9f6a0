#include "platform/pages/page.h"

namespace platform::pages::detail {

InstanceHolder::InstanceHolder(QObject* parent, std::function<void()> onDispose)
    : QObject(parent), onDispose_(std::move(onDispose)) {}

InstanceHolder::~InstanceHolder() {
  if (auto f = std::exchange(onDispose_, nullptr))
    f();
}

void endPageOf(QWidget* root) {
  for (QObject* child : root->children())
    if (auto* holder = dynamic_cast<InstanceHolder*>(child)) {
      delete holder;
      break;
    }
  // Hidden now, from the view's destructor while the view's own members still exist: QWidget's
  // teardown would hide it only after them, and the focus that moves then reaches handlers that
  // dispatch through the view's context, already destroyed.
  if (root->isVisible())
    root->hide();
}

}  // namespace platform::pages::detail
