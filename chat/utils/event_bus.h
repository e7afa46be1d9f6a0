// Per-window publish/subscribe of named events. Delivery is synchronous, in
// registration order; a listener gets (name, payload, its context). Payloads are
// passed by reference: every listener sees the committer's one object.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

// A listener added or removed under a name while that name is being delivered.
class ConcurrentModificationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class EventBus {
 public:
  using Callback =
      std::function<void(const QString& name, const std::any& payload, const std::any& context)>;
  using AsyncCallback = std::function<
      QCoro::Task<void>(const QString& name, const std::any& payload, const std::any& context)>;
  // Names one registration; 0 is never handed out.
  using Handle = std::uint64_t;

  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // The window's bus.
  static EventBus& instance();

  // Appends a registration; an empty context reaches the callback as an empty any.
  // Empty name: nothing is registered and 0 comes back.
  Handle addEvent(const QString& name, Callback callback, std::any context = {});
  // An asynchronous listener: delivery does not wait for it (it gets its own copy
  // of the payload), and its failure goes to the unhandled-error handler.
  Handle addAsyncEvent(const QString& name, AsyncCallback callback, std::any context = {});
  // Removes that registration of `name` only; unknown handles change nothing.
  void removeEvent(const QString& name, Handle handle);

  // Calls every registration of `name` in order. A throwing listener ends the
  // delivery and its exception reaches the caller. A listener that adds or
  // removes a registration of the same name ends it with ConcurrentModificationError.
  void commit(const QString& name, const std::any& payload = {});

  std::size_t listenerCount(const QString& name) const;

 private:
  struct Observe {
    Handle handle;
    Callback callback;
    std::any context;
  };
  struct Listeners {
    std::vector<std::shared_ptr<Observe>> list;
    std::uint64_t version = 0;  // bumped by every change of the list
  };

  std::map<QString, Listeners> events_;
  Handle nextHandle_ = 1;
};
