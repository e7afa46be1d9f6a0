#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/mx_mem.h"
#include "base/mx_thread.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "net/mx_ssl.h"
#include "platform/mainthread/main_thread.h"

#include <jansson.h>
#include <uv.h>

namespace {

using mavix_test::get_int;
using mavix_test::ids;
using mavix_test::set_int;
using mavix_test::start;
using mavix_test::Var;

bool contains(const std::vector<std::string>& v, const char* s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(MavixStartup, PassiveStartBuildsTheTreeAndIsIdempotent) {
  ASSERT_EQ(0, start("passive")) << mavix_err_msg();
  EXPECT_STREQ("KVB_v1.0.5_b0.9.7.55_2db78702d892644909d5741e43372899e3b29ef2", mavix_version());
  std::vector<std::string> prefs = ids("preference");
  EXPECT_TRUE(contains(prefs, "video"));
  EXPECT_TRUE(contains(prefs, "net"));
  EXPECT_TRUE(contains(prefs, "misc"));
  EXPECT_TRUE(contains(prefs, "brondel_ctrl"));
  Var ext(mavix_get_property("preference.external-device"));
  ASSERT_NE(nullptr, ext.v);
  EXPECT_EQ(MX_VT_INT32, mx_variant_type(ext.v));
  EXPECT_EQ(4, mx_variant_get_int32(ext.v));
  EXPECT_EQ(1, mx_variant_refcount(ext.v));  // the caller's own copy
  EXPECT_EQ(nullptr, mavix_get_property(""));
  EXPECT_STREQ("invalid path or property value.", mavix_err_msg());
  for (const char* id : {"logger", "event", "preference", "device", "device-manager", "profile",
                         "plugin", "channel", "driver", "thread-pool"})
    EXPECT_NE(nullptr, mx_cell_find(id)) << id;
  EXPECT_TRUE(contains(ids("driver"), "loader"));
  EXPECT_TRUE(contains(ids("driver"), "sys_info"));
  EXPECT_TRUE(contains(ids("profile"), "observer"));
  EXPECT_TRUE(contains(ids("thread-pool"), "report"));
  EXPECT_TRUE(mx_core_get()->passive);

  EXPECT_EQ(0, start("worker"));  // a second start changes nothing
  EXPECT_TRUE(mx_core_get()->passive);
  mavix_shutdown();
  EXPECT_EQ(nullptr, mx_core_get());
  EXPECT_EQ(nullptr, mavix_get_property("preference.external-device"));
  EXPECT_STREQ("mavix not started!", mavix_err_msg());

  ASSERT_EQ(0, start("passive"));  // again after a complete shutdown
  mavix_shutdown();
  mavix_shutdown();  // nothing left to stop
}

TEST(MavixStartup, RefusedStartUpDictionaries) {
  Var number(mx_variant_new_int32(3));
  EXPECT_EQ(-104, mavix_startup(number.v));
  EXPECT_STREQ("invalid startup params.", mavix_err_msg());

  Var scheme(mavix_test::startup("passive"));
  mx_vdict_set_str(scheme.v, "audio-scheme", "loud");
  EXPECT_EQ(-104, mavix_startup(scheme.v));
  EXPECT_EQ(nullptr, mx_core_get());  // no half-built core survives
  EXPECT_STREQ("mavix start failed(-104)!", mavix_err_msg());

  Var level(mavix_test::startup("passive"));
  mx_vdict_set_int32(level.v, "log_level", 7);
  EXPECT_EQ(-104, mavix_startup(level.v));
  EXPECT_STREQ("invalid log param", mavix_err_msg());

  Var good(mavix_test::startup("passive"));
  mx_vdict_set_uint32(good.v, "audio-scheme", 2);
  mx_vdict_set_bool(good.v, "disable-ulvix", 1);
  ASSERT_EQ(0, mavix_startup(good.v)) << mavix_err_msg();
  EXPECT_EQ(2, get_int("preference.audio-scheme"));
  Var ulvix(mavix_get_property("preference.disable-ulvix"));
  EXPECT_EQ(MX_VT_BOOL, mx_variant_type(ulvix.v));
  EXPECT_TRUE(mx_variant_get_bool(ulvix.v));
  mavix_shutdown();
}

int32_t g_open_result = 5;
int32_t failing_open() {
  return g_open_result;
}
mx_module g_relay = {"lan_relay_module", nullptr, "test module", "tests", 0, failing_open, nullptr};

TEST(MavixStartup, AFailingModuleFailsTheStartAndTakesDownTheTree) {
  ASSERT_EQ(0, mx_module_install(&g_relay));
  g_open_result = 5;
  EXPECT_EQ(-3, start("passive"));
  EXPECT_STREQ("mavix start failed(-3)!", mavix_err_msg());
  EXPECT_EQ(nullptr, mx_core_get());
  g_open_result = 0;
  ASSERT_EQ(0, start("passive")) << mavix_err_msg();
  EXPECT_TRUE(contains(ids("plugin"), "lan_relay_module"));
  mavix_shutdown();
}

std::atomic<int> g_events{0};
int32_t count_event(void*, void*) {
  ++g_events;
  return 0;
}

// The gateway ping also reports on "event.custom": only this test's own events count there.
mx_variant_s* own_event() {
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_str(v, "type", "startup-test");
  return v;
}
int32_t count_own_event(void*, void* event) {
  const char* type = mx_vdict_get_str(static_cast<mx_variant_s*>(event), "type", nullptr);
  if (type && !strcmp(type, "startup-test"))
    ++g_events;
  return 0;
}

TEST(MavixStartup, PassiveCycleRunsOnlyInsideMavixCycle) {
  ASSERT_EQ(0, start("passive"));
  g_events = 0;
  ASSERT_EQ(0, mavix_handle_event("event.custom", count_own_event, nullptr));
  Var value(own_event());
  ASSERT_EQ(0, MX_EVENT_FIRE("event.custom", value.v, nullptr));
  EXPECT_EQ(0, g_events.load());  // nothing happens between cycles
  mavix_cycle(0);
  EXPECT_EQ(1, g_events.load());

  std::thread breaker([] {
    // Fire from another thread, then break: the waiting cycle delivers and returns.
    Var v(own_event());
    MX_EVENT_FIRE("event.custom", v.v, nullptr);
    while (g_events.load() < 2)
      std::this_thread::yield();
    mavix_cycle_break();
  });
  mavix_cycle(1);
  breaker.join();
  EXPECT_EQ(2, g_events.load());
  mavix_shutdown();
}

int32_t g_restart_result = 0;
int32_t shut_down_inside(void*, void*) {
  mavix_shutdown();
  g_restart_result = mavix_startup(nullptr);  // still shutting down
  return 0;
}

TEST(MavixStartup, ShutdownFromAnEventHandlerEndsAfterTheHandler) {
  ASSERT_EQ(0, start("passive"));
  ASSERT_EQ(0, mavix_handle_event("event.system", shut_down_inside, nullptr));
  Var a(mx_variant_new_dict());
  Var b(mx_variant_new_dict());
  MX_EVENT_FIRE("event.system", a.v, nullptr);
  MX_EVENT_FIRE("event.system", b.v, nullptr);  // dropped: the engine goes away first
  mavix_cycle(0);
  EXPECT_EQ(-101, g_restart_result);
  EXPECT_EQ(nullptr, mx_core_get());
  EXPECT_EQ(1, mx_variant_refcount(b.v));  // the dropped event's value was released
  ASSERT_EQ(0, start("passive"));
  mavix_shutdown();
}

int32_t shut_down_only(void*, void*) {
  mavix_shutdown();
  return 0;
}

// The engine's TLS contexts are freed exactly once whether the shutdown runs at
// once or is deferred to the end of the handler that asked for it.
TEST(MavixStartup, EveryShutdownPathReleasesTheTlsContextsOnce) {
  struct Case {
    const char* name;
    bool fromHandler;
  } cases[] = {{"immediate", false}, {"deferred from a handler", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, start("passive")) << mavix_err_msg();
    ASSERT_TRUE(mx_ssl_ready());
    const int32_t before = mx_ssl_cleanup_count();
    if (c.fromHandler) {
      ASSERT_EQ(0, mavix_handle_event("event.system", shut_down_only, nullptr));
      Var v(mx_variant_new_dict());
      MX_EVENT_FIRE("event.system", v.v, nullptr);
      mavix_cycle(0);
    } else {
      mavix_shutdown();
    }
    EXPECT_EQ(nullptr, mx_core_get());
    EXPECT_FALSE(mx_ssl_ready());
    EXPECT_EQ(before + 1, mx_ssl_cleanup_count());
    mavix_shutdown();  // nothing left to end
    EXPECT_EQ(before + 1, mx_ssl_cleanup_count());
  }
}

// Start-up hands libuv and jansson the engine's process allocator: their
// blocks are counted by it from then on.
TEST(MavixStartup, TheEventLoopAndJsonLibrariesAllocateThroughTheEngine) {
  ASSERT_EQ(0, start("passive")) << mavix_err_msg();
  json_malloc_t jm = nullptr;
  json_free_t jf = nullptr;
  json_get_alloc_funcs(&jm, &jf);
  EXPECT_EQ(jm, &mx_mem_process_malloc);
  EXPECT_EQ(jf, &mx_mem_process_free);

  unsigned long long before = mx_mem_process_allocations();
  json_t* object = json_pack("{s:s, s:i}", "engine", "mavix", "n", 1);
  ASSERT_NE(nullptr, object);
  char* text = json_dumps(object, JSON_COMPACT);
  ASSERT_NE(nullptr, text);
  EXPECT_NE(nullptr, strstr(text, "mavix"));
  jf(text);
  json_decref(object);
  EXPECT_GT(mx_mem_process_allocations(), before) << "jansson";

  before = mx_mem_process_allocations();
  uv_loop_t* loop = uv_loop_new();  // libuv's own allocation of the loop
  ASSERT_NE(nullptr, loop);
  uv_loop_delete(loop);  // closes and frees it
  EXPECT_GT(mx_mem_process_allocations(), before) << "libuv";
  mavix_shutdown();
}

TEST(MavixStartup, DefaultModeRefusesOtherThreads) {
  mavix_test::home();
  platform::mainthread::discardPending();
  ASSERT_EQ(0, mavix_startup(nullptr)) << mavix_err_msg();
  EXPECT_FALSE(mx_core_get()->passive);
  EXPECT_FALSE(mx_core_get()->worker);
  int32_t rc = 0;
  bool got = true;
  std::thread other([&] {
    rc = set_int("preference.video.fps", 15);
    Var v(mavix_get_property("preference.external-device"));
    got = v.v != nullptr;
  });
  other.join();
  EXPECT_EQ(-114, rc);
  EXPECT_STREQ("incorrect thread", mavix_err_msg());
  EXPECT_FALSE(got);
  EXPECT_EQ(0, set_int("preference.video.fps", 15));
  EXPECT_EQ(15, get_int("preference.video.fps"));

  // Events reach the handler when the main thread runs the posted cycle.
  g_events = 0;
  ASSERT_EQ(0, mavix_handle_event("event.tips", count_event, nullptr));
  Var value(mx_variant_new_dict());
  MX_EVENT_FIRE("event.tips", value.v, nullptr);
  EXPECT_EQ(0, g_events.load());
  platform::mainthread::runUntilIdle(100);
  EXPECT_EQ(1, g_events.load());
  mavix_cycle(0);  // does nothing in this mode
  mavix_shutdown();
  platform::mainthread::discardPending();
}

std::mutex g_mutex;
std::condition_variable g_cv;
uint32_t g_handler_thread = 0;
int32_t note_thread(void*, void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler_thread = mx_thread_id();
  g_cv.notify_all();
  return 0;
}

class WorkerModes : public ::testing::TestWithParam<const char*> {};

TEST_P(WorkerModes, StartReturnsWithTheTreeAndCallsAreSerialised) {
  platform::mainthread::discardPending();
  Var d(mavix_test::startup(GetParam()));
  mx_vdict_set_bool(d.v, "thread-safe", 1);
  ASSERT_EQ(0, mavix_startup(d.v)) << mavix_err_msg();
  EXPECT_TRUE(mx_core_get()->worker);
  EXPECT_EQ(4, get_int("preference.external-device"));  // the tree exists at once
  EXPECT_EQ(0, set_int("preference.video.fps", 24));
  std::thread other([] { EXPECT_EQ(0, set_int("preference.video.maxqp", 40)); });
  other.join();
  EXPECT_EQ(24, get_int("preference.video.fps"));
  EXPECT_EQ(40, get_int("preference.video.maxqp"));

  g_handler_thread = 0;
  ASSERT_EQ(0, mavix_handle_event("event.custom", note_thread, nullptr));
  Var value(mx_variant_new_dict());
  MX_EVENT_FIRE("event.custom", value.v, nullptr);
  if (std::string(GetParam()) == "worker") {
    // Events wait for the main queue's drain.
    platform::mainthread::runUntilIdle(100);
    EXPECT_EQ(mx_thread_id(), g_handler_thread);
  } else {
    std::unique_lock<std::mutex> lock(g_mutex);
    ASSERT_TRUE(
        g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_handler_thread != 0; }));
    EXPECT_NE(mx_thread_id(), g_handler_thread);  // delivered on "mavix-main"
  }
  mavix_shutdown();
  EXPECT_EQ(nullptr, mx_core_get());
  platform::mainthread::discardPending();
  ASSERT_EQ(0, mavix_startup(d.v));  // the worker state is reused
  mavix_shutdown();
}

INSTANTIATE_TEST_SUITE_P(Modes, WorkerModes, ::testing::Values("worker", "worker-unsafe"));

TEST(MavixStartup, ConcurrentHostCallsWithoutTheApiLock) {
  ASSERT_EQ(0, start("worker-unsafe"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::string path = "preference.misc.counter" + std::to_string(t);
      for (int i = 1; i <= 300; ++i) {
        if (set_int(path.c_str(), i) != 0)
          ++failures;
      }
    });
  }
  for (std::thread& th : threads)
    th.join();
  EXPECT_EQ(0, failures.load());
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(300, get_int(("preference.misc.counter" + std::to_string(t)).c_str()));
  mavix_shutdown();
}

TEST(MavixStartup, WorkerStartReportsTheInternalFailure) {
  Var d(mavix_test::startup("worker"));
  mx_vdict_set_int32(d.v, "audio-scheme", 1);
  mx_vdict_set_str(d.v, "audio-scheme", "x");
  EXPECT_EQ(-104, mavix_startup(d.v));
  EXPECT_STREQ("start mavix main thread in passive mode failed(-104)!", mavix_err_msg());
  EXPECT_EQ(nullptr, mx_core_get());
}

TEST(MavixStartup, LocalConfigurationOnlyWhenAllowed) {
  std::string conf = mavix_test::home() + "/.config/mavix/mavix.conf";
  std::ofstream(conf) << "developer file\n"
                      << R"({"dict": {"startup": {"dict": {"mode": {"string": "passive"}}},)"
                      << R"( "preference": {"dict": {"preference.video.fps": {"int32": 12},)"
                      << R"( "video.maxqp": {"int32": 3}}}}})"
                      << "\nend\n";
  Var plain(mavix_test::startup(""));
  platform::mainthread::discardPending();
  ASSERT_EQ(0, mavix_startup(plain.v));
  EXPECT_FALSE(mx_core_get()->passive);  // a normal run ignores the file
  EXPECT_EQ(nullptr, mavix_get_property("preference.debug-params"));
  mavix_shutdown();
  platform::mainthread::discardPending();

  Var allowed(mavix_test::startup(""));
  mx_vdict_set_bool(allowed.v, "local-config", 1);
  ASSERT_EQ(0, mavix_startup(allowed.v)) << mavix_err_msg();
  EXPECT_TRUE(mx_core_get()->passive);
  EXPECT_EQ(12, get_int("preference.video.fps"));
  EXPECT_NE(3, get_int("preference.video.maxqp"));
  Var debug(mavix_get_property("preference.debug-params"));
  EXPECT_NE(nullptr, mx_vdict_peek(debug.v, "startup"));
  mavix_shutdown();
  std::remove(conf.c_str());
}

}  // namespace
