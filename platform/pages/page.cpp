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
      return;
    }
}

}  // namespace platform::pages::detail
