// logind's sleep signal on a private bus: a test client that owns org.freedesktop.login1
// sends PrepareForSleep; a client that does not own the name sends the same signal and it is
// not taken. Without a bus the watch is absent, not an error.
#include "platform/camera/sleep_watch.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "peers/harness/peer_process.h"

namespace platform::camera {
namespace {

struct SwBus {
  std::unique_ptr<peers::PeerProcess> daemon;
  std::string address;
  SwBus() {
    peers::PeerProcess::Options o;
    o.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
    o.waitForPort = false;
    daemon = peers::PeerProcess::start(o);
    if (daemon->waitForOutput("unix:", std::chrono::seconds(10))) {
      for (const std::string& l : daemon->output()) {
        if (l.rfind("unix:", 0) == 0)
          address = l;
      }
    }
  }
};

DBusConnection* SwConnect(const std::string& address) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (c && !dbus_bus_register(c, &err)) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    c = nullptr;
  }
  dbus_error_free(&err);
  return c;
}

void SwSend(DBusConnection* c, bool sleeping) {
  DBusMessage* m = dbus_message_new_signal("/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "PrepareForSleep");
  dbus_bool_t b = sleeping;
  dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID);
  dbus_connection_send(c, m, nullptr);
  dbus_connection_flush(c);
  dbus_message_unref(m);
}

void SwSendBadArgs(DBusConnection* c) {
  DBusMessage* m = dbus_message_new_signal("/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "PrepareForSleep");
  const char* text = "yes";
  dbus_message_append_args(m, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  dbus_connection_send(c, m, nullptr);
  dbus_connection_flush(c);
  dbus_message_unref(m);
}

void SwClose(DBusConnection* c) {
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

TEST(SleepWatch, PrepareForSleepFromLogindOnly) {
  SwBus bus;
  ASSERT_FALSE(bus.address.empty());
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> got;
  auto watch = SleepWatch::Start(bus.address, [&](bool sleeping) {
    std::lock_guard<std::mutex> l(m);
    got.push_back(sleeping);
    cv.notify_all();
  });
  ASSERT_TRUE(watch);
  auto wait_n = [&](size_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
  };

  DBusConnection* logind = SwConnect(bus.address);
  DBusConnection* other = SwConnect(bus.address);
  ASSERT_TRUE(logind && other);
  DBusError err;
  dbus_error_init(&err);
  ASSERT_EQ(
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER,
      dbus_bus_request_name(logind, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err));
  // The impostor's signal and a malformed one come first; only logind's two count, in order.
  SwSend(other, true);
  SwSendBadArgs(logind);
  SwSend(logind, true);
  SwSend(logind, false);
  ASSERT_TRUE(wait_n(2));
  EXPECT_EQ((std::vector<bool>{true, false}), got);
  watch.reset();
  SwClose(logind);
  SwClose(other);
}

TEST(SleepWatch, NoBusNoWatch) {
  EXPECT_FALSE(SleepWatch::Start("unix:path=/nonexistent/bus", [](bool) {}));
}

}  // namespace
}  // namespace platform::camera
