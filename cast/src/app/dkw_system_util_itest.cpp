// The display-sleep guard against a logind peer on a private bus: the inhibitor is held while
// the assertion lives and gone once it is released; without a bus the call is refused.
#include "app/dkw_system_util.h"
#include "app/sleep_watcher.h"

#include <QCoreApplication>
#include <QThread>

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "base/net/net_test_support.h"
#include "peers/harness/private_bus.h"
#include "suite_test_path.h"

namespace lumora::app {
namespace {

struct SuLogind {
  peers::PrivateBus bus;
  std::unique_ptr<peers::PeerProcess> logind =
      bus.startPeer(std::string(SUITE_SOURCE_DIR) + "/peers/logind/logind_peer.py");
  // Empty unless the bus and the peer on it are up.
  std::string address = logind ? bus.address() : std::string();
};

using SuInhibitor = std::tuple<std::string, std::string, std::string, std::string>;

// The peer's list of held inhibitors (what, who, why, mode).
std::vector<SuInhibitor> SuList(const std::string& address) {
  std::vector<SuInhibitor> out;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (!c || !dbus_bus_register(c, &err)) {
    dbus_error_free(&err);
    return out;
  }
  DBusMessage* call =
      dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "ListInhibitors");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, 5000, &err);
  dbus_message_unref(call);
  if (reply) {
    DBusMessageIter it, arr;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &arr);
    while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRUCT) {
      DBusMessageIter st;
      dbus_message_iter_recurse(&arr, &st);
      const char* f[4] = {};
      for (auto& s : f) {
        dbus_message_iter_get_basic(&st, &s);
        dbus_message_iter_next(&st);
      }
      out.emplace_back(f[0], f[1], f[2], f[3]);
      dbus_message_iter_next(&arr);
    }
    dbus_message_unref(reply);
  }
  dbus_error_free(&err);
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return out;
}

bool SuWaitForCount(const std::string& address, size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (SuList(address).size() == n)
      return true;
    // The peer notices a closed descriptor on its own loop; a list call is the only signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(DKWSystemUtilInhibit, HeldWhileTheAssertionLivesAndReleasedAfter) {
  SuLogind bus;
  ASSERT_FALSE(bus.address.empty());
  DKWSystemUtil util(bus.address);
  EXPECT_EQ(util.displaySleepAssertionID(), 0u);
  // The log says what was done here, as information; no other platform's call is named.
  const auto lines = base::testing::LogLinesWhile([&] { ASSERT_EQ(util.disableSystemSleep(), 0); });
  EXPECT_EQ(base::testing::LinesAt(lines, "I", "logind idle inhibitor taken"), 1);
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "DKWSystemUtil"), 0);
  EXPECT_EQ(base::testing::LinesAt(lines, "I", "IOPM"), 0);
  EXPECT_NE(util.displaySleepAssertionID(), 0u);
  const auto held = SuList(bus.address);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], SuInhibitor("idle", "Lumora", "Describe Activity Type", "block"));
  EXPECT_EQ(util.resumeSystemSleep(), 0);
  EXPECT_EQ(util.displaySleepAssertionID(), 0u);
  EXPECT_TRUE(SuWaitForCount(bus.address, 0));
  // A release without an assertion gets the service's refusal and keeps the identifier at 0.
  EXPECT_EQ(util.resumeSystemSleep(), DKWSystemUtil::kBadAssertion);
  EXPECT_EQ(util.displaySleepAssertionID(), 0u);
  // A second cast takes a fresh one.
  ASSERT_EQ(util.disableSystemSleep(), 0);
  EXPECT_EQ(SuList(bus.address).size(), 1u);
}

TEST(DKWSystemUtilInhibit, RefusedWithoutABus) {
  DKWSystemUtil util("unix:path=/nonexistent/system_bus_socket");
  // Refused: a warning that says what it means for the cast, never an error naming another
  // platform's call.
  const auto lines = base::testing::LogLinesWhile(
      [&] { EXPECT_EQ(util.disableSystemSleep(), DKWSystemUtil::kAssertionRefused); });
  EXPECT_EQ(base::testing::LinesAt(lines, "W", "the display may sleep during the cast"), 1);
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "DKWSystemUtil"), 0);
  EXPECT_EQ(base::testing::LinesAt(lines, "W", "IOPM"), 0);
  EXPECT_EQ(util.displaySleepAssertionID(), 0u);
  EXPECT_EQ(util.resumeSystemSleep(), DKWSystemUtil::kBadAssertion);
}

// Asks the peer to emit PrepareForSleep(start).
bool SuSendSleep(const std::string& address, bool start) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  bool ok = c && dbus_bus_register(c, &err);
  if (ok) {
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Test", "SendPrepareForSleep");
    dbus_bool_t b = start;
    dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, 5000, &err);
    dbus_message_unref(call);
    ok = reply != nullptr;
    if (reply)
      dbus_message_unref(reply);
  }
  if (c) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
  dbus_error_free(&err);
  return ok;
}

TEST(SleepWatcherSignal, TheComingSleepIsHeardOnTheMainThreadAndTheWakeIsNot) {
  SuLogind bus;
  ASSERT_FALSE(bus.address.empty());
  int argc = 1;
  char name[] = "sleep-watcher";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<bool> heard;  // each entry: called on the main thread
  SleepWatcher watcher([&] { heard.push_back(QThread::currentThread() == app.thread()); },
                       bus.address);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watcher.listening() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(watcher.listening());
  ASSERT_TRUE(SuSendSleep(bus.address, false));  // waking up: nothing
  ASSERT_TRUE(SuSendSleep(bus.address, true));
  while (heard.empty() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The wake signal came first; had it been taken, it would be here before the sleep.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(heard, std::vector<bool>{true});
}

TEST(SleepWatcherSignal, NoSystemBusIsAWarningNotAnError) {
  const auto lines = base::testing::LogLinesWhile(
      [] { SleepWatcher watcher([] {}, "unix:path=/nonexistent/system_bus_socket"); });
  EXPECT_EQ(base::testing::LinesAt(lines, "W", "no system bus"), 1);
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "no system bus"), 0);
}

}  // namespace
}  // namespace lumora::app
