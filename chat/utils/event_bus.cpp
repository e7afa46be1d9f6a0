#include "utils/event_bus.h"

#include "platform/async/spawn.h"

#include <algorithm>

EventBus& EventBus::instance() {
  static EventBus bus;
  return bus;
}

EventBus::Handle EventBus::addEvent(const QString& name, Callback callback, std::any context) {
  if (name.isEmpty() || !callback)
    return 0;
  auto& entry = events_[name];
  const Handle h = nextHandle_++;
  entry.list.push_back(
      std::make_shared<Observe>(Observe{h, std::move(callback), std::move(context)}));
  ++entry.version;
  return h;
}

EventBus::Handle EventBus::addAsyncEvent(const QString& name,
                                         AsyncCallback callback,
                                         std::any context) {
  if (!callback)
    return 0;
  return addEvent(
      name,
      [cb = std::move(callback)](const QString& n, const std::any& payload, const std::any& ctx) {
        // Runs to its first suspension now; the rest finishes on its own.
        // Copies: the task may outlive this delivery and the registration.
        platform::async::spawn([cb, n, payload, ctx]() { return cb(n, payload, ctx); });
      },
      std::move(context));
}

void EventBus::removeEvent(const QString& name, Handle handle) {
  if (name.isEmpty())
    return;
  const auto it = events_.find(name);
  if (it == events_.end())
    return;
  auto& list = it->second.list;
  const auto pos = std::find_if(list.begin(), list.end(),
                                [handle](const auto& o) { return o->handle == handle; });
  if (pos == list.end())
    return;
  list.erase(pos);
  ++it->second.version;
}

void EventBus::commit(const QString& name, const std::any& payload) {
  if (name.isEmpty())
    return;
  const auto it = events_.find(name);
  if (it == events_.end())
    return;
  // std::map nodes are stable: the entry outlives any change to other names.
  Listeners& entry = it->second;
  const std::uint64_t version = entry.version;
  for (std::size_t i = 0; i < entry.list.size(); ++i) {
    // Holds the registration alive while it runs, whatever it does to the list.
    const std::shared_ptr<Observe> observe = entry.list[i];
    observe->callback(name, payload, observe->context);
    if (entry.version != version)
      throw ConcurrentModificationError("listeners of \"" + name.toStdString() +
                                        "\" changed during their delivery");
  }
}

std::size_t EventBus::listenerCount(const QString& name) const {
  const auto it = events_.find(name);
  return it == events_.end() ? 0 : it->second.list.size();
}
