#include "platform/realtime/realtime_thread.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::realtime {
namespace {

// A stand-in for RealtimeKit on the test session's bus, which the layer is pointed at as its
// system bus: it answers the service's properties, checks the signatures and the caller's
// RLIMIT_RTTIME as the service does, and records what it was asked.
class FakeRtkit {
 public:
  struct Asked {
    std::string method;
    uint64_t thread;
    int64_t value;
  };
  int32_t max_priority = 20, min_nice = -15;
  int64_t rttime_max = 200000;
  bool refuse = false;

  bool start() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
      return false;
    DBusError err;
    dbus_error_init(&err);
    conn_ = dbus_connection_open_private(address, &err);
    if (!conn_ || !dbus_bus_register(conn_, &err) ||
        dbus_bus_request_name(conn_, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &err) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&err);
      return false;
    }
    static const DBusObjectPathVTable vtable = {
        nullptr, &FakeRtkit::on_message, nullptr, nullptr, nullptr, nullptr};
    if (!dbus_connection_register_object_path(conn_, "/org/freedesktop/RealtimeKit1", &vtable,
                                              this))
      return false;
    thread_ = std::thread([this] {
      while (!stop_.load() && dbus_connection_read_write_dispatch(conn_, 20)) {
      }
    });
    return true;
  }
  ~FakeRtkit() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  std::vector<Asked> asked() {
    std::lock_guard<std::mutex> g(lock_);
    return asked_;
  }

 private:
  static DBusHandlerResult on_message(DBusConnection* c, DBusMessage* m, void* self) {
    static_cast<FakeRtkit*>(self)->answer(c, m);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  void answer(DBusConnection* c, DBusMessage* m) {
    DBusMessage* r = nullptr;
    if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
      const char *iface = nullptr, *name = nullptr;
      dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                            DBUS_TYPE_INVALID);
      r = dbus_message_new_method_return(m);
      DBusMessageIter it, v;
      dbus_message_iter_init_append(r, &it);
      const std::string n = name ? name : "";
      if (n == "RTTimeUSecMax") {
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "x", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT64, &rttime_max);
      } else {
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &v);
        const int32_t x = n == "MaxRealtimePriority" ? max_priority : min_nice;
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &x);
      }
      dbus_message_iter_close_container(&it, &v);
    } else {
      const bool rt =
          dbus_message_is_method_call(m, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
      const bool hp =
          dbus_message_is_method_call(m, "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority");
      rlimit rl{};
      getrlimit(RLIMIT_RTTIME, &rl);
      const char* fault =
          !rt && !hp                                         ? "no such method"
          : !dbus_message_has_signature(m, rt ? "tu" : "ti") ? "bad signature"
          : rt && (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > static_cast<rlim_t>(rttime_max))
              ? "RLIMIT_RTTIME not set"
          : refuse ? "Operation not permitted"
                   : nullptr;
      if (rt || hp) {
        dbus_uint64_t thread = 0;
        dbus_uint32_t u = 0;
        dbus_int32_t i = 0;
        if (rt)
          dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &u,
                                DBUS_TYPE_INVALID);
        else
          dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32, &i,
                                DBUS_TYPE_INVALID);
        std::lock_guard<std::mutex> g(lock_);
        asked_.push_back({rt ? "realtime" : "high", thread, rt ? int64_t{u} : int64_t{i}});
      }
      r = fault ? dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", fault)
                : dbus_message_new_method_return(m);
    }
    dbus_connection_send(c, r, nullptr);
    dbus_message_unref(r);
  }

  DBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Asked> asked_;
};

// The layer takes the session bus of the test for its system bus; RLIMIT_RTTIME as it was.
class RealtimeKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbus_threads_init_default();
    const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(nullptr, session) << "run inside scripts/in-test-session";
    const char* system = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (system)
      saved_system_ = system;
    had_system_ = system != nullptr;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    getrlimit(RLIMIT_RTTIME, &saved_rl_);
    rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_RTTIME, &open);  // as root; an ordinary user keeps its own
  }
  void TearDown() override {
    if (had_system_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_system_.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    setrlimit(RLIMIT_RTTIME, &saved_rl_);
  }
  std::string saved_system_;
  bool had_system_ = false;
  rlimit saved_rl_{};
};

// What the service is asked, within what it allows, and its refusal passed on.
TEST_F(RealtimeKitTest, AsksWithinTheServicesLimitsAndPassesARefusalOn) {
  struct Case {
    const char* name;
    bool realtime;
    int asked;
    int32_t max_priority, min_nice;
    bool refuse;
    bool ok;
    int64_t sent;  // what the service is asked for
  };
  const Case cases[] = {
      {"realtime within the most", true, 5, 20, -15, false, true, 5},
      {"realtime above the most", true, 30, 3, -15, false, true, 3},
      {"realtime refused", true, 5, 20, -15, true, false, 5},
      {"nice within the least", false, -10, 20, -15, false, true, -10},
      {"nice below the least", false, -10, 20, -5, false, true, -5},
      {"nice refused", false, -10, 20, -15, true, false, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtkit rtkit;
    rtkit.max_priority = c.max_priority;
    rtkit.min_nice = c.min_nice;
    rtkit.refuse = c.refuse;
    ASSERT_TRUE(rtkit.start());
    const pid_t tid = gettid();
    const Outcome o = c.realtime ? rtkit_make_thread_realtime(tid, c.asked)
                                 : rtkit_make_thread_high_priority(tid, c.asked);
    EXPECT_EQ(c.ok, o.ok) << o.how;
    const auto asked = rtkit.asked();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(c.realtime ? "realtime" : "high", asked[0].method);
    EXPECT_EQ(static_cast<uint64_t>(tid), asked[0].thread);
    EXPECT_EQ(c.sent, asked[0].value);
    if (c.ok) {
      EXPECT_EQ("through RealtimeKit", o.how);
      EXPECT_EQ(c.sent, o.priority);
    } else {
      EXPECT_NE(std::string::npos, o.how.find("Operation not permitted")) << o.how;
    }
  }
}

// Real-time through the service needs the process's RLIMIT_RTTIME at most the service's own:
// the layer lowers it first, and keeps a lower one as it is.
TEST_F(RealtimeKitTest, LowersRlimitRttimeToTheServicesMost) {
  FakeRtkit rtkit;
  rtkit.rttime_max = 150000;
  ASSERT_TRUE(rtkit.start());
  const Outcome o = rtkit_make_thread_realtime(gettid(), 5);
  EXPECT_TRUE(o.ok) << o.how;
  rlimit rl{};
  ASSERT_EQ(0, getrlimit(RLIMIT_RTTIME, &rl));
  EXPECT_EQ(150000u, rl.rlim_max);
  EXPECT_LE(rl.rlim_cur, 150000u);
  rlimit lower{50000, 100000};
  ASSERT_EQ(0, setrlimit(RLIMIT_RTTIME, &lower));
  EXPECT_TRUE(rtkit_make_thread_realtime(gettid(), 5).ok);
  ASSERT_EQ(0, getrlimit(RLIMIT_RTTIME, &rl));
  EXPECT_EQ(50000u, rl.rlim_cur);
  EXPECT_EQ(100000u, rl.rlim_max);
}

// No service on the bus: a refusal that says so, quickly.
TEST_F(RealtimeKitTest, NoServiceIsARefusalThatSaysSo) {
  Outcome o = rtkit_make_thread_realtime(gettid(), 5);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(std::string::npos, o.how.find("RealtimeKit not reached")) << o.how;
  o = rtkit_make_thread_high_priority(gettid(), -10);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(std::string::npos, o.how.find("RealtimeKit not reached")) << o.how;
}

// No system bus at all (libdbus reads its address once a process, so in a fresh one).
TEST_F(RealtimeKitTest, NoSystemBusIsARefusalThatSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
        const Outcome o = rtkit_make_thread_realtime(gettid(), 5);
        fprintf(stderr, "%s\n", o.how.c_str());
        _exit(o.ok ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "no system bus for RealtimeKit");
}

}  // namespace
}  // namespace platform::realtime
