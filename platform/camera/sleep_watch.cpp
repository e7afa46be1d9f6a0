#include "platform/camera/sleep_watch.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform::camera {
namespace {

constexpr const char* kRule =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

}  // namespace

struct SleepWatch::Impl {
  DBusConnection* bus = nullptr;
  int wake_fd = -1;
  Fn fn;
  std::thread thread;
  std::string login1_owner;  // the unique name that owns org.freedesktop.login1

  ~Impl() {
    if (thread.joinable()) {
      uint64_t one = 1;
      ssize_t n = write(wake_fd, &one, sizeof one);
      (void)n;
      thread.join();
    }
    if (bus) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
    if (wake_fd >= 0)
      close(wake_fd);
  }

  // The bus routes by the rule's sender; the owner is checked here too, so a signal that some
  // other client sends straight to this connection is not taken for logind's.
  bool FromLogin1(DBusMessage* m) {
    const char* sender = dbus_message_get_sender(m);
    if (!sender)
      return false;
    DBusError err;
    dbus_error_init(&err);
    char* owner = nullptr;
    DBusMessage* q = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner");
    const char* name = "org.freedesktop.login1";
    bool ok = false;
    if (q && dbus_message_append_args(q, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      DBusMessage* r = dbus_connection_send_with_reply_and_block(bus, q, 1000, &err);
      if (r) {
        if (dbus_message_get_args(r, &err, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
          ok = owner && std::string(owner) == sender;
        dbus_message_unref(r);
      }
    }
    if (q)
      dbus_message_unref(q);
    dbus_error_free(&err);
    return ok;
  }

  void Handle(DBusMessage* m) {
    if (!dbus_message_is_signal(m, "org.freedesktop.login1.Manager", "PrepareForSleep") ||
        !dbus_message_has_path(m, "/org/freedesktop/login1"))
      return;
    DBusError err;
    dbus_error_init(&err);
    dbus_bool_t sleeping = false;
    bool parsed = dbus_message_get_args(m, &err, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID);
    dbus_error_free(&err);
    if (parsed && FromLogin1(m) && fn)
      fn(sleeping != 0);
  }

  void Run() {
    int bus_fd = -1;
    dbus_connection_get_unix_fd(bus, &bus_fd);
    for (;;) {
      while (DBusMessage* m = dbus_connection_pop_message(bus)) {
        Handle(m);
        dbus_message_unref(m);
      }
      if (!dbus_connection_get_is_connected(bus))
        return;
      pollfd fds[2] = {{bus_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0 || (fds[1].revents & POLLIN))
        return;
      if (fds[0].revents & (POLLHUP | POLLERR))
        return;
      dbus_connection_read_write(bus, 0);
    }
  }
};

std::unique_ptr<SleepWatch> SleepWatch::Start(const std::string& bus_address, Fn fn) {
  dbus_threads_init_default();
  auto impl = std::make_unique<Impl>();
  impl->fn = std::move(fn);
  DBusError err;
  dbus_error_init(&err);
  if (bus_address.empty()) {
    impl->bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
  } else {
    impl->bus = dbus_connection_open_private(bus_address.c_str(), &err);
    if (impl->bus && !dbus_bus_register(impl->bus, &err)) {
      dbus_connection_close(impl->bus);
      dbus_connection_unref(impl->bus);
      impl->bus = nullptr;
    }
  }
  if (!impl->bus) {
    dbus_error_free(&err);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(impl->bus, false);
  dbus_bus_add_match(impl->bus, kRule, &err);
  dbus_connection_flush(impl->bus);
  if (dbus_error_is_set(&err)) {
    dbus_error_free(&err);
    return nullptr;
  }
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0)
    return nullptr;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Run(); });
  auto watch = std::unique_ptr<SleepWatch>(new SleepWatch());
  watch->impl_ = std::move(impl);
  return watch;
}

SleepWatch::~SleepWatch() = default;

}  // namespace platform::camera
