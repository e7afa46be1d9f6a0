#include "core/mx_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_signal.h"
#include "base/mx_test_clock.h"
#include "base/mx_thread.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_buffer.h"

namespace {

using mx_test::CoreTest;
using mx_test::LogCapture;

std::vector<std::string> g_order;
int g_once = 0;
bool g_renotify = false;

void counting_once(mx_cell* c) {
  ++g_once;
  g_order.push_back(c->id);
  if (g_renotify) {
    g_renotify = false;
    mx_core_cell_notify(c);
  }
}

const mx_cell_class kCounting = {"test.counting", nullptr,       nullptr, nullptr,
                                 nullptr,         counting_once, nullptr};

class CycleTest : public CoreTest {
 protected:
  // Installed before the core starts and removed after it has gone: its timers run on it.
  mx_test::ManualClock clock_;
  void SetUp() override {
    CoreTest::SetUp();
    g_order.clear();
    g_once = 0;
    g_renotify = false;
    ASSERT_EQ(mx_cell_class_register(&kCounting), 0);
  }
  mx_cell* make(const char* id) {
    mx_cell* c = nullptr;
    EXPECT_EQ(mx_cell_create(root(), &c, "test.counting", id, nullptr), 0);
    return c;
  }
};

TEST_F(CycleTest, NotifyTwiceRunsOnceAndSelfNotifyWaitsForTheNextCycle) {
  mx_cell* a = make("a");
  mx_cell* b = make("b");
  mx_core_cell_notify(a);
  mx_core_cell_notify(b);
  mx_core_cell_notify(a);
  EXPECT_EQ(platform::mainthread::pendingCount(), 1u);  // one posted cycle at a time
  EXPECT_EQ(platform::mainthread::runPending(), 1u);
  EXPECT_EQ(g_order, (std::vector<std::string>{"a", "b"}));

  g_renotify = true;
  mx_core_cell_notify(a);
  EXPECT_EQ(platform::mainthread::runPending(), 1u);
  EXPECT_EQ(g_once, 3);  // not twice in the same cycle
  EXPECT_EQ(platform::mainthread::runPending(), 1u);
  EXPECT_EQ(g_once, 4);
  EXPECT_EQ(platform::mainthread::runPending(), 0u);
}

TEST_F(CycleTest, DeferredCallsRunBeforeCycleOnceInOrder) {
  mx_cell* a = make("a");
  auto push = [](void* ctx, mx_variant_s* args) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(
        "call" + std::to_string(mx_varray_get_int32(args, 0)));
  };
  mx_core_cell_post(a, mx_call_new(push, &g_order, "i", 1));
  mx_core_cell_post(a, mx_call_new(push, &g_order, "i", 2));
  cycle();
  EXPECT_EQ(g_order, (std::vector<std::string>{"call1", "call2", "a"}));
}

TEST_F(CycleTest, APurgedCellNeitherRunsNorLeaksItsCalls) {
  mx_cell* a = make("a");
  mx_cell* b = make("b");
  int ran = 0;
  auto bump = [](void* ctx, mx_variant_s*) { ++*static_cast<int*>(ctx); };
  mx_core_cell_post(a, mx_call_new(bump, &ran, nullptr));
  mx_core_cell_notify(b);
  mx_cell_destroy_child(root(), a);
  cycle();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"b"}));
}

TEST_F(CycleTest, ACallThatFreesItsOwnCellEndsThatCellsTurn) {
  mx_cell* a = make("a");
  mx_cell* b = make("b");
  int ran = 0;
  auto destroy = [](void* ctx, mx_variant_s*) {
    mx_cell_destroy_child(mx_core_get()->root, static_cast<mx_cell*>(ctx));
  };
  auto bump = [](void* ctx, mx_variant_s*) { ++*static_cast<int*>(ctx); };
  mx_core_cell_post(a, mx_call_new(destroy, a, nullptr));
  mx_core_cell_post(a, mx_call_new(bump, &ran, nullptr));
  mx_core_cell_notify(b);
  cycle();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"b"}));  // no cycle_once on the freed cell
}

std::vector<int> g_fired;

void record_timer(void* ctx, mx_variant_s*) {
  g_fired.push_back(static_cast<int>(reinterpret_cast<intptr_t>(ctx)));
}

TEST_F(CycleTest, TimersRunByDueTimeThenIdAndCancelledOnesNever) {
  g_fired.clear();
  std::vector<mx_call*> calls;
  auto call = [&](int tag) {
    calls.push_back(mx_call_new(record_timer, reinterpret_cast<void*>(intptr_t{tag}), nullptr));
    return calls.back();
  };
  EXPECT_EQ(mx_core_timer_add(nullptr, 0), -1);
  // Delays in microseconds.
  int32_t late = mx_core_timer_add(call(3), 400 * 1000);
  int32_t early = mx_core_timer_add(call(2), 200 * 1000);
  int32_t cancelled = mx_core_timer_add(call(99), 100 * 1000);
  EXPECT_GT(late, 0);
  EXPECT_EQ(early, late + 1);
  EXPECT_EQ(mx_core_timer_cancel(cancelled), 0);
  EXPECT_EQ(mx_core_timer_cancel(cancelled), 0);  // unknown now: still 0
  EXPECT_EQ(mx_core_timer_cancel(-1), -1);
  // Many timers due at once: the ones sharing a due time keep their id order.
  for (int i = 10; i < 40; ++i)
    mx_core_timer_add(call(i), 0);
  std::vector<int> expect;
  for (int i = 10; i < 40; ++i)
    expect.push_back(i);
  clock_.settle();  // the timer thread has asked for the cycle that runs the due ones
  cycle();
  EXPECT_EQ(g_fired, expect) << "timers sharing a due time keep their id order";
  // A microsecond short of each due time nothing more has run, at it the next one has.
  for (size_t fired : {31u, 32u}) {
    clock_.advance_us(200 * 1000 - 1);
    cycle();
    EXPECT_EQ(g_fired.size(), fired - 1);
    clock_.advance_us(1);
    cycle();
    EXPECT_EQ(g_fired.size(), fired);
  }
  expect.push_back(2);
  expect.push_back(3);
  EXPECT_EQ(g_fired, expect) << "by due time; the cancelled one never";
  for (mx_call* c : calls)
    mx_call_free(c);
}

TEST_F(CycleTest, ATimerCallMayCancelTheExpiredOnesBehindIt) {
  g_fired.clear();
  static int32_t victim;
  mx_call* second = mx_call_new(record_timer, reinterpret_cast<void*>(intptr_t{2}), nullptr);
  mx_call* first = mx_call_new(
      [](void*, mx_variant_s*) {
        g_fired.push_back(1);
        mx_core_timer_cancel(victim);
      },
      nullptr, nullptr);
  mx_core_timer_add(first, 0);
  victim = mx_core_timer_add(second, 0);
  // Both expire before the cycle runs them: the timer thread has moved both to the expired list.
  clock_.settle();
  mx_core_timers* timers = &mx_core_get()->timers;
  auto expired_count = [timers] {
    mx_mutex_lock(timers->mutex);
    uint32_t n = mx_dlist_foreach(
        &timers->expired, [](mx_dlist*, void*) {}, nullptr);
    mx_mutex_unlock(timers->mutex);
    return n;
  };
  ASSERT_EQ(expired_count(), 2u);
  cycle();
  EXPECT_EQ(g_fired, std::vector<int>{1});
  mx_call_free(first);
  mx_call_free(second);
}

TEST_F(CycleTest, BufferCacheReusesAndShrinksPast512) {
  mx_core* c = mx_core_get();
  mx_buffer* b = mx_core_buffer_alloc();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->pos, &b->p);
  EXPECT_EQ(b->p.end - b->p.start, 1576);
  b->p.read += 10;
  b->p.write += 20;
  mx_core_buffer_recycle(b);
  EXPECT_EQ(c->cache_free, 1);
  mx_buffer* again = mx_core_buffer_alloc();
  EXPECT_EQ(again, b);  // reused, and reset to a new buffer's positions
  EXPECT_EQ(again->p.read, again->data);
  EXPECT_EQ(again->p.write, again->data);
  EXPECT_EQ(again->p.end, again->data + 1576);
  EXPECT_EQ(c->cache_total, 1);
  mx_core_buffer_recycle(again);

  mx_buffer* list = mx_core_buffer_alloc_list(513);
  int n = 0;
  std::vector<mx_buffer*> all;
  for (mx_buffer* x = list; x; x = x->next, ++n)
    all.push_back(x);
  EXPECT_EQ(n, 513);
  EXPECT_EQ(c->cache_total, 513);
  EXPECT_EQ(c->cache_free, 0);
  LogCapture log;
  for (int i = 0; i < 512; ++i)
    mx_core_buffer_recycle(all[i]);
  EXPECT_EQ(c->cache_free, 512);
  mx_core_buffer_recycle(all[512]);
  EXPECT_EQ(c->cache_free, 256);
  EXPECT_EQ(c->cache_total, 256);
  EXPECT_TRUE(log.contains("too many message(513) cached, shrink."));
  mx_core_teardown();
  EXPECT_EQ(mx_core_buffer_alloc(), nullptr);
}

// Events reach the handler connected to their signal, at the end of a cycle.
struct Seen {
  int count = 0;
  int32_t last = 0;
  void* user = nullptr;
};
Seen g_seen;

int32_t event_handler(void* user, void* data) {
  ++g_seen.count;
  g_seen.user = user;
  g_seen.last = mx_vdict_get_int32(static_cast<mx_variant_s*>(data), "n", -1);
  return 0;
}

class EventTest : public CycleTest {
 protected:
  void SetUp() override {
    CycleTest::SetUp();
    g_seen = {};
    mx_cell* event = nullptr;
    ASSERT_EQ(mx_cell_create(root(), &event, "default", "event", nullptr), 0);
    signal_ = mx_cell_signal_new(event, "custom");
    mx_signal_connect(signal_, event_handler, &g_seen);
  }
  static mx_variant_s* value(int n) {
    mx_variant_s* v = mx_variant_new_dict();
    mx_vdict_set_int32(v, "n", n);
    return v;
  }
  mx_signal* signal_ = nullptr;
};

TEST_F(EventTest, EventsReachTheHandlerInOrderAndAreReleased) {
  mx_variant_s* v1 = value(1);
  mx_variant_s* v2 = value(2);
  EXPECT_EQ(MX_EVENT_FIRE("event.custom", v1, nullptr), 0);
  EXPECT_EQ(MX_EVENT_FIRE("event.custom", v2, nullptr), 0);
  EXPECT_EQ(mx_variant_refcount(v1), 2);
  EXPECT_EQ(g_seen.count, 0);  // nothing before the cycle
  cycle();
  EXPECT_EQ(g_seen.count, 2);
  EXPECT_EQ(g_seen.last, 2);
  EXPECT_EQ(g_seen.user, &g_seen);
  EXPECT_EQ(mx_variant_refcount(v1), 1);
  EXPECT_EQ(mx_variant_refcount(v2), 1);

  // A path without a signal: dropped, released, reported.
  mx_error_clear();
  EXPECT_EQ(MX_EVENT_FIRE("event.nope", v1, nullptr), 0);
  cycle();
  EXPECT_EQ(g_seen.count, 2);
  EXPECT_EQ(mx_variant_refcount(v1), 1);
  EXPECT_STREQ(mx_error_text(), "no event supported for 'event.nope'");

  // A release function of the firer's own replaces the plain release.
  static int released;
  released = 0;
  EXPECT_EQ(MX_EVENT_FIRE("event.custom", v2,
                          [](mx_variant_s* v) {
                            ++released;
                            mx_variant_release(v);
                          }),
            0);
  cycle();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(mx_variant_refcount(v2), 1);
  mx_variant_release(v1);
  mx_variant_release(v2);
}

std::atomic<int> g_trampoline{0};

void trampoline(mx_signal_fn handler, mx_variant_s* value, void* user) {
  ++g_trampoline;
  handler(user, value);
}

TEST_F(EventTest, ATrampolineCallsTheHandlerItself) {
  g_trampoline = 0;
  mx_core_teardown();
  mx_variant_s* startup = mx_variant_new_dict();
  mx_vdict_set_ptr(startup, "event-fire", reinterpret_cast<void*>(&trampoline));
  start(startup);
  mx_variant_release(startup);
  mx_cell* event = nullptr;
  ASSERT_EQ(mx_cell_create(root(), &event, "default", "event", nullptr), 0);
  mx_signal_connect(mx_cell_signal_new(event, "custom"), event_handler, &g_seen);
  mx_variant_s* v = value(7);
  MX_EVENT_FIRE("event.custom", v, nullptr);
  cycle();
  EXPECT_EQ(g_trampoline.load(), 1);
  EXPECT_EQ(g_seen.last, 7);

  // Delivered at once, outside the queue; a blocked signal delivers nothing.
  mx_signal* s = mx_cell_signal_get(event, "custom");
  mx_core_event_deliver(s, v);
  EXPECT_EQ(g_trampoline.load(), 2);
  mx_signal_block(s, true);
  mx_core_event_deliver(s, v);
  EXPECT_EQ(g_trampoline.load(), 2);
  mx_variant_release(v);
}

int32_t shutdown_handler(void* user, void* data) {
  event_handler(user, data);
  mx_core_shutdown();
  // Still inside the handler: the core is only marked.
  EXPECT_NE(mx_core_get(), nullptr);
  EXPECT_TRUE(mx_core_get()->shutting_down);
  return 0;
}

TEST_F(EventTest, ShutdownFromAHandlerIsDeferredToTheEndOfThatEvent) {
  mx_signal_disconnect_all(signal_);
  mx_signal_connect(signal_, shutdown_handler, &g_seen);
  mx_variant_s* v1 = value(1);
  mx_variant_s* v2 = value(2);
  MX_EVENT_FIRE("event.custom", v1, nullptr);
  MX_EVENT_FIRE("event.custom", v2, nullptr);
  cycle();
  EXPECT_EQ(mx_core_get(), nullptr);
  EXPECT_EQ(g_seen.count, 1);  // the second event is released, not delivered
  EXPECT_EQ(mx_variant_refcount(v1), 1);
  EXPECT_EQ(mx_variant_refcount(v2), 1);
  mx_variant_release(v1);
  mx_variant_release(v2);
}

TEST_F(CycleTest, ShutdownFromACycleOnceOrATimerIsDeferredToo) {
  static const mx_cell_class quitter = {"test.quitter",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        [](mx_cell*) {
                                          mx_core_shutdown();
                                          EXPECT_NE(mx_core_get(), nullptr);
                                        },
                                        nullptr};
  ASSERT_EQ(mx_cell_class_register(&quitter), 0);
  mx_cell* q = nullptr;
  ASSERT_EQ(mx_cell_create(root(), &q, "test.quitter", "q", nullptr), 0);
  mx_cell* after = make("after");
  mx_core_cell_notify(q);
  mx_core_cell_notify(after);
  cycle();
  EXPECT_EQ(mx_core_get(), nullptr);
  EXPECT_TRUE(g_order.empty());  // the cells behind it never ran

  start(nullptr);
  mx_call* quit = mx_call_new([](void*, mx_variant_s*) { mx_core_shutdown(); }, nullptr, nullptr);
  mx_core_timer_add(quit, 0);
  clock_.settle();
  cycle();
  EXPECT_EQ(mx_core_get(), nullptr);
  mx_call_free(quit);
  // Outside any cycle the teardown is immediate.
  start(nullptr);
  mx_core_shutdown();
  EXPECT_EQ(mx_core_get(), nullptr);
}

TEST_F(CycleTest, PassiveModeWaitsForWorkAndReturnsOnBreak) {
  mx_core_teardown();
  mx_variant_s* startup = mx_variant_new_dict();
  mx_vdict_set_str(startup, "mode", "passive");
  start(startup);
  mx_variant_release(startup);
  mx_cell* a = make("a");
  mx_core_cell_notify(a);
  EXPECT_EQ(platform::mainthread::pendingCount(), 0u);  // nothing is posted in this mode
  EXPECT_EQ(g_once, 0);                                 // nothing happens between calls
  mx_core_cycle_wait(false);
  EXPECT_EQ(g_once, 1);

  std::atomic<bool> returned{false};
  std::atomic<uint32_t> ran_on{0};
  static std::atomic<uint32_t> once_thread;
  static std::mutex once_mutex;
  static std::condition_variable once_ran;
  once_thread = 0;
  static const mx_cell_class where = {"test.where",
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      [](mx_cell*) {
                                        std::lock_guard<std::mutex> l(once_mutex);
                                        once_thread = mx_thread_id();
                                        once_ran.notify_all();
                                      },
                                      nullptr};
  mx_cell_class_register(&where);
  mx_cell* w = nullptr;
  ASSERT_EQ(mx_cell_create(root(), &w, "test.where", "w", nullptr), 0);
  std::thread host([&] {
    ran_on = mx_thread_id();
    mx_core_cycle_wait(true);
    returned = true;
  });
  mx_core_cell_notify(w);  // wakes the waiting cycle on the host's thread
  {
    std::unique_lock<std::mutex> l(once_mutex);
    once_ran.wait_for(l, std::chrono::seconds(5), [] { return once_thread.load() != 0; });
  }
  EXPECT_EQ(once_thread.load(), ran_on.load());
  EXPECT_FALSE(returned.load());
  mx_core_cycle_break();
  host.join();
  EXPECT_TRUE(returned.load());
  mx_core_cycle_break_clear();
  EXPECT_FALSE(mx_core_get()->break_requested);
}

TEST_F(EventTest, WorkerModeDrainsEventsOnTheMainQueue) {
  mx_core_teardown();
  mx_variant_s* startup = mx_variant_new_dict();
  mx_vdict_set_str(startup, "mode", "worker");
  start(startup);
  mx_variant_release(startup);
  mx_cell* event = nullptr;
  ASSERT_EQ(mx_cell_create(root(), &event, "default", "event", nullptr), 0);
  mx_signal_connect(mx_cell_signal_new(event, "custom"), event_handler, &g_seen);
  mx_variant_s* v = value(3);
  MX_EVENT_FIRE("event.custom", v, nullptr);
  MX_EVENT_FIRE("event.custom", v, nullptr);
  EXPECT_EQ(platform::mainthread::pendingCount(), 1u);  // one drain task for both
  mx_core_cycle();  // the cycle of this mode leaves events alone
  EXPECT_EQ(g_seen.count, 0);
  EXPECT_EQ(platform::mainthread::runPending(), 1u);
  EXPECT_EQ(g_seen.count, 2);
  EXPECT_EQ(mx_variant_refcount(v), 1);

  // Shutdown from a handler in the drain: the rest is released.
  mx_signal* s = mx_cell_signal_get(event, "custom");
  mx_signal_disconnect_all(s);
  mx_signal_connect(s, shutdown_handler, &g_seen);
  MX_EVENT_FIRE("event.custom", v, nullptr);
  MX_EVENT_FIRE("event.custom", v, nullptr);
  platform::mainthread::runPending();
  EXPECT_EQ(mx_core_get(), nullptr);
  EXPECT_EQ(g_seen.count, 3);
  EXPECT_EQ(mx_variant_refcount(v), 1);
  mx_variant_release(v);
}

TEST_F(CycleTest, ModesRecordTheCoreThread) {
  EXPECT_TRUE(mx_core_thread_is_current());
  mx_core_teardown();
  EXPECT_FALSE(mx_core_thread_is_current());
  mx_variant_s* startup = mx_variant_new_dict();
  mx_vdict_set_str(startup, "mode", "worker-unsafe");
  start(startup);
  mx_variant_release(startup);
  EXPECT_TRUE(mx_core_get()->worker);
  EXPECT_EQ(mx_core_get()->worker_lock, nullptr);
  EXPECT_TRUE(mx_setup_thread_is_current());
}

}  // namespace
