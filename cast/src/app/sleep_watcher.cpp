#include "app/sleep_watcher.h"

#include <dbus/dbus.h>

#include <QMetaObject>
#include <QPointer>

#include "app/app_log.h"
#include "app/dkw_system_util.h"

namespace lumora::app {

namespace {
const char kSleepSource[] = "src/app/mac/Lumora/Lumora/Modal/Common/DKWSleepWatcher";
}

SleepWatcher::SleepWatcher(std::function<void()> on_sleep,
                           std::string bus_address,
                           QObject* parent,
                           std::function<void()> on_wake)
    : QObject(parent), on_sleep_(std::move(on_sleep)), on_wake_(std::move(on_wake)) {
  if (bus_address.empty())
    bus_address = DKWSystemUtil::DefaultBusAddress();
  thread_ = std::thread([this, bus_address] { Run(bus_address); });
}

SleepWatcher::~SleepWatcher() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

void SleepWatcher::Run(std::string address) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (c && !dbus_bus_register(c, &err)) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    c = nullptr;
  }
  if (!c) {
    // A machine without a system bus (a container, a bare session) is a state, not a fault.
    APP_LOG(6, kSleepSource) << "no system bus: the computer's sleep is not heard";
    dbus_error_free(&err);
    return;
  }
  dbus_bus_add_match(c,
                     "type='signal',interface='org.freedesktop.login1.Manager',"
                     "member='PrepareForSleep'",
                     &err);
  dbus_connection_flush(c);
  listening_ = !dbus_error_is_set(&err);
  dbus_error_free(&err);
  QPointer<SleepWatcher> self(this);
  while (!stop_ && dbus_connection_read_write(c, 100)) {
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      dbus_bool_t start = FALSE;
      if (dbus_message_is_signal(m, "org.freedesktop.login1.Manager", "PrepareForSleep") &&
          dbus_message_get_args(m, nullptr, DBUS_TYPE_BOOLEAN, &start, DBUS_TYPE_INVALID)) {
        const bool sleeping = start;
        QMetaObject::invokeMethod(
            this,
            [self, sleeping] {
              if (!self)
                return;
              const std::function<void()>& call = sleeping ? self->on_sleep_ : self->on_wake_;
              if (call)
                call();
            },
            Qt::QueuedConnection);
      }
      dbus_message_unref(m);
    }
  }
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

}  // namespace lumora::app
