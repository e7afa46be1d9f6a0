#include "core/mx_cell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_property.h"
#include "base/mx_test_clock.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_core.h"
#include "core/mx_test_support.h"

namespace {

using mx_test::CoreTest;
using mx_test::LogCapture;

// Every operation of the test classes appends "<id>:<op>" here.
std::vector<std::string> g_trace;
int32_t g_setup_result = 0;

void trace(mx_cell* c, const char* op) {
  g_trace.push_back(std::string(c->id) + ":" + op);
}

void* rec_new(mx_cell* c) {
  trace(c, "new");
  return nullptr;
}
void rec_destroy(mx_cell* c) {
  trace(c, "destroy");
}
int32_t rec_setup(mx_cell* c, mx_variant_s*) {
  trace(c, "setup");
  return g_setup_result;
}
int32_t rec_start(mx_cell* c) {
  trace(c, "start");
  // A param "start-result" decides the start's result per cell.
  return mx_vdict_get_int32(c->params, "start-result", 0);
}
void rec_once(mx_cell* c) {
  trace(c, "once");
}
void rec_stop(mx_cell* c) {
  trace(c, "stop");
}

const mx_cell_class kRecorder = {"test.recorder", rec_new,  rec_destroy, rec_setup,
                                 rec_start,       rec_once, rec_stop};

class CellTest : public CoreTest {
 protected:
  // Installed before the core starts and removed after it has gone: its timers run on it.
  mx_test::ManualClock clock_;
  void SetUp() override {
    CoreTest::SetUp();
    g_trace.clear();
    g_setup_result = 0;
    ASSERT_EQ(mx_cell_class_register(&kRecorder), 0);
  }
  mx_cell* make(mx_cell* parent,
                const char* id,
                uint16_t set = 0,
                uint16_t clear = 0,
                int32_t start_result = 0) {
    mx_cell* c = nullptr;
    EXPECT_EQ(mx_cell_create(parent, &c, "test.recorder", id, nullptr), 0);
    if (c) {
      c->flags = static_cast<uint16_t>((c->flags | set) & ~clear);
      if (start_result)
        mx_vdict_set_int32(c->params, "start-result", start_result);
    }
    return c;
  }
  static bool traced(const std::string& entry) {
    for (const auto& e : g_trace) {
      if (e == entry)
        return true;
    }
    return false;
  }
  static int position(const std::string& entry) {
    for (size_t i = 0; i < g_trace.size(); ++i) {
      if (g_trace[i] == entry)
        return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(CellTest, PathLookupAndItsErrors) {
  mx_cell* a = make(root(), "a");
  mx_cell* b = make(a, "b");
  EXPECT_EQ(mx_cell_find(""), root());
  EXPECT_EQ(mx_cell_find(nullptr), root());
  EXPECT_EQ(mx_cell_find("a"), a);
  EXPECT_EQ(mx_cell_find("a.b"), b);
  EXPECT_EQ(mx_cell_find_child(a, "b"), b);
  EXPECT_EQ(mx_cell_find_child(a, "zz"), nullptr);
  EXPECT_EQ(b->parent, a);

  LogCapture log;
  EXPECT_EQ(mx_cell_find("a..b"), nullptr);
  EXPECT_EQ(mx_cell_find("a.b."), nullptr);
  EXPECT_EQ(mx_cell_find("a.x"), nullptr);
  EXPECT_EQ(mx_cell_find("b"), nullptr);  // not a direct child of the root
  auto lines = log.lines();
  auto has = [&](const std::string& t) {
    for (const auto& l : lines) {
      if (l.find(t) != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(has("path 'a..b' invalid."));
  EXPECT_TRUE(has("path 'a.b.' invalid."));
  EXPECT_TRUE(has("invalid path of 'a.x':'x'."));
  EXPECT_TRUE(has("invalid path of 'b':'b'."));
}

TEST_F(CellTest, NoLookupWithoutACoreOrWhileShuttingDown) {
  mx_core_get()->shutting_down = 1;
  EXPECT_EQ(mx_cell_find(""), nullptr);
  mx_core_get()->shutting_down = 0;
  mx_core_teardown();
  EXPECT_EQ(mx_cell_find(""), nullptr);
}

TEST_F(CellTest, CreationFailuresLeaveNoCell) {
  LogCapture log;
  mx_cell* out = reinterpret_cast<mx_cell*>(0x1);
  EXPECT_EQ(mx_cell_create(root(), &out, "no-such-class", "x", nullptr), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(mx_cell_new("default", ""), nullptr);
  EXPECT_EQ(mx_cell_new("", "x"), nullptr);

  g_setup_result = 7;
  out = reinterpret_cast<mx_cell*>(0x1);
  EXPECT_EQ(mx_cell_create(root(), &out, "test.recorder", "refused", nullptr), 7);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(mx_cell_find_child(root(), "refused"), nullptr);
  EXPECT_TRUE(traced("refused:destroy"));
  auto lines = log.lines();
  auto has = [&](const std::string& t) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(t) != std::string::npos; });
  };
  EXPECT_TRUE(has("create cell no-such-class of x failed!"));
  EXPECT_TRUE(has("invalid cell class or id"));
}

TEST_F(CellTest, BuiltinClassesWinOverRegisteredOnes) {
  // A registered "thread-pool" or "driver.loader" is never used.
  mx_cell_class fake = {"driver.loader", rec_new, rec_destroy, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(mx_cell_class_register(&fake), 0);
  EXPECT_NE(mx_cell_class_find("driver.loader"), mx_cell_class_find("test.recorder"));
  mx_cell* loader = nullptr;
  ASSERT_EQ(mx_cell_create(root(), &loader, "driver.loader", "loader", nullptr), 0);
  EXPECT_FALSE(traced("loader:new"));
  EXPECT_NE(mx_cell_property_find(loader, "loader_done"), nullptr);

  // A row that a later subsystem installs behaves the same.
  static const mx_cell_class stream_builtin = {"stream", nullptr, nullptr, nullptr,
                                               nullptr,  nullptr, nullptr};
  mx_cell_class stream_registered = kRecorder;
  stream_registered.name = "stream";
  EXPECT_EQ(mx_cell_class_register(&stream_registered), 0);
  EXPECT_EQ(mx_cell_builtin_class_install(&stream_builtin), 0);
  EXPECT_EQ(mx_cell_class_find("stream"), &stream_builtin);
  EXPECT_EQ(mx_cell_create(root(), nullptr, "stream", "s1", nullptr), 0);
  EXPECT_FALSE(traced("s1:new"));
  EXPECT_EQ(mx_cell_builtin_class_install(&kRecorder), -1);  // not a built-in name
  EXPECT_EQ(mx_cell_builtin_class_install(&fake), -1);       // a row of the core itself

  // Registering again overwrites the entries in place.
  mx_cell_class changed = kRecorder;
  changed.setup = nullptr;
  EXPECT_EQ(mx_cell_class_register(&changed), 0);
  const mx_cell_class* found = mx_cell_class_find("test.recorder");
  EXPECT_EQ(found->setup, nullptr);
  EXPECT_STREQ(found->name, "test.recorder");
  EXPECT_EQ(mx_cell_class_register(&kRecorder), 0);
  EXPECT_EQ(mx_cell_class_find("test.recorder"), found);
  mx_cell_class empty = {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(mx_cell_class_register(&empty), -1);
  EXPECT_EQ(mx_cell_class_find(nullptr)->name, std::string("default"));
}

TEST_F(CellTest, FlagsDecideStartAndStop) {
  mx_cell* parent = make(root(), "p");
  mx_cell* autostart = make(parent, "auto");
  mx_cell* manual = make(parent, "manual", 0, MX_CELL_AUTO_START);
  mx_cell* detached = make(parent, "detached", MX_CELL_DETACHED);
  mx_cell* inert = make(parent, "inert", MX_CELL_INERT);
  EXPECT_EQ(parent->flags & 0x83, 0x83);

  EXPECT_EQ(mx_cell_cycle_start(parent), 0);
  EXPECT_TRUE(mx_cell_is_started(parent));
  EXPECT_TRUE(mx_cell_is_started(autostart));
  EXPECT_FALSE(mx_cell_is_started(manual));
  EXPECT_TRUE(mx_cell_is_started(detached));
  EXPECT_FALSE(mx_cell_is_started(inert));
  EXPECT_FALSE(traced("inert:start"));
  EXPECT_EQ(mx_cell_cycle_start(parent), 0);  // already started: nothing runs twice
  EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "p:start"), 1);

  // Inert: its calls are dropped and its cycle_once never runs.
  int ran = 0;
  mx_core_cell_post(
      inert, mx_call_new([](void* c, mx_variant_s*) { ++*static_cast<int*>(c); }, &ran, nullptr));
  mx_core_cell_notify(autostart);
  cycle();
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(traced("inert:once"));
  EXPECT_TRUE(traced("auto:once"));

  mx_cell_cycle_stop(parent);
  EXPECT_FALSE(mx_cell_is_started(parent));
  EXPECT_FALSE(mx_cell_is_started(autostart));
  EXPECT_TRUE(mx_cell_is_started(detached));  // not stopped by its parent
  EXPECT_FALSE(traced("inert:stop"));
  // Without 0x0200 the class stops after its children.
  EXPECT_LT(position("auto:stop"), position("p:stop"));

  // A force stop skips a detached cell's own stop but reaches its children.
  mx_cell* under = make(detached, "under");
  EXPECT_EQ(mx_cell_cycle_start(under), 0);
  mx_cell_force_stop(parent);
  EXPECT_FALSE(traced("detached:stop"));
  EXPECT_TRUE(traced("under:stop"));
}

TEST_F(CellTest, StopFirstRunsTheClassStopBeforeTheChildren) {
  mx_cell* parent = make(root(), "p", MX_CELL_STOP_FIRST);
  make(parent, "c");
  ASSERT_EQ(mx_cell_cycle_start(parent), 0);
  mx_cell_cycle_stop(parent);
  EXPECT_LT(position("p:stop"), position("c:stop"));
  // A stopped cell starts again.
  g_trace.clear();
  EXPECT_EQ(mx_cell_cycle_start(parent), 0);
  EXPECT_TRUE(traced("c:start"));
}

TEST_F(CellTest, PendingStartPropagatesAndCountsAsStarted) {
  mx_cell* parent = make(root(), "p");
  mx_cell* pending = make(parent, "pending", 0, 0, -100);
  mx_cell* other = make(parent, "other");
  EXPECT_EQ(mx_cell_cycle_start(parent), -100);
  EXPECT_TRUE(mx_cell_is_started(parent));
  EXPECT_TRUE(mx_cell_is_started(pending));
  EXPECT_TRUE(mx_cell_is_started(other));
}

TEST_F(CellTest, AFailingChildStopsItsParentsSubtree) {
  mx_cell* parent = make(root(), "p");
  mx_cell* first = make(parent, "first");
  make(parent, "bad", 0, 0, -5);
  mx_cell* last = make(parent, "last");
  EXPECT_EQ(mx_cell_cycle_start(parent), -5);
  EXPECT_FALSE(mx_cell_is_started(parent));
  EXPECT_FALSE(mx_cell_is_started(first));
  EXPECT_FALSE(mx_cell_is_started(last));
  EXPECT_TRUE(traced("first:stop"));
  EXPECT_TRUE(traced("p:stop"));
  EXPECT_FALSE(traced("bad:stop"));  // its start failed: it never counted as started
  EXPECT_FALSE(traced("last:start"));

  // A failing class start of the cell itself.
  mx_cell* lone = make(root(), "lone", 0, 0, -9);
  EXPECT_EQ(mx_cell_cycle_start(lone), -9);
  EXPECT_FALSE(mx_cell_is_started(lone));
}

TEST_F(CellTest, FreeRunsDestroyAndFreesTheSubtree) {
  mx_cell* parent = make(root(), "p");
  make(parent, "c1");
  make(parent, "c2");
  mx_cell_destroy_child(root(), parent);
  EXPECT_EQ(mx_cell_find_child(root(), "p"), nullptr);
  EXPECT_LT(position("p:destroy"), position("c1:destroy"));
  EXPECT_LT(position("c1:destroy"), position("c2:destroy"));

  mx_cell* moved = make(root(), "m");
  mx_cell_remove_child(root(), moved);
  EXPECT_EQ(mx_cell_find_child(root(), "m"), nullptr);
  EXPECT_FALSE(traced("m:destroy"));
  mx_cell_add_child(root(), moved);
  EXPECT_EQ(mx_cell_find("m"), moved);
}

TEST_F(CellTest, UniqueNamesCountAcrossPrefixes) {
  char* a = mx_cell_unique_name("cam");
  char* b = mx_cell_unique_name("");
  char* c = mx_cell_unique_name(nullptr);
  int na = atoi(a + 3);
  EXPECT_EQ(std::string(b), "unnamed" + std::to_string(na + 1));
  EXPECT_EQ(std::string(c), "unnamed" + std::to_string(na + 2));
  std::string longp(300, 'x');
  char* d = mx_cell_unique_name(longp.c_str());
  EXPECT_EQ(strlen(d), 127u);
  free(a);
  free(b);
  free(c);
  free(d);
}

int32_t count_slot(void* context, void*) {
  ++*static_cast<int*>(context);
  return 0;
}

int32_t stop_slot(void*, void*) {
  return 42;
}

TEST_F(CellTest, SignalsBindEmitAndUnbind) {
  mx_cell* c = make(root(), "c");
  EXPECT_EQ(mx_cell_signal_emit(c, "missing", nullptr), -106);
  EXPECT_EQ(mx_cell_signal_emit(nullptr, "x", nullptr), -106);
  EXPECT_EQ(mx_cell_signal_emit(c, "", nullptr), -106);
  int hits = 0;
  mx_signal* s = mx_cell_signal_bind_ctx(c, "go", count_slot, &hits);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(mx_cell_signal_bind_ctx(c, "go", count_slot, &hits), s);  // found, connected once
  EXPECT_EQ(mx_cell_signal_emit(c, "go", nullptr), 0);
  EXPECT_EQ(hits, 1);
  mx_cell_signal_bind(c, "go", stop_slot);
  EXPECT_EQ(mx_cell_signal_emit(c, "go", nullptr), 42);
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(mx_cell_signal_unbind(c, "go", count_slot, &hits), 0);
  EXPECT_EQ(mx_cell_signal_emit(c, "go", nullptr), 42);
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(mx_cell_signal_bind(c, "", stop_slot), nullptr);
  mx_signal* locked = mx_cell_signal_bind_locked(c, "locked", stop_slot);
  ASSERT_NE(locked, nullptr);
  EXPECT_NE(locked->lock, nullptr);
  EXPECT_EQ(mx_cell_signal_get(c, "locked"), locked);
  mx_cell_signal_remove(c, locked);
  EXPECT_EQ(mx_cell_signal_get(c, "locked"), nullptr);
}

// A delivery that tells it runs, then holds until it is let go.
struct HeldDelivery {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  bool let_go = false;
  bool returned = false;
};

int32_t held_delivery_slot(void* context, void*) {
  auto* h = static_cast<HeldDelivery*>(context);
  std::unique_lock<std::mutex> lock(h->m);
  h->running = true;
  h->cv.notify_all();
  h->cv.wait_for(lock, std::chrono::seconds(10), [h] { return h->let_go; });
  h->returned = true;
  return 0;
}

// A cell freed (a peer leaving, a cast ending) while another thread delivers into one of its
// locked signals: the free waits for that delivery to end (it ended the process before).
TEST_F(CellTest, FreeingACellWaitsForADeliveryRunningOnAnotherThread) {
  mx_cell* c = make(root(), "busy");
  mx_signal* s = mx_cell_signal_new_locked(c, "s_in", nullptr);
  ASSERT_NE(s, nullptr);
  HeldDelivery h;
  mx_signal_connect(s, held_delivery_slot, &h);
  std::thread deliverer([&] { mx_signal_emit(s, nullptr); });
  {
    std::unique_lock<std::mutex> lock(h.m);
    ASSERT_TRUE(h.cv.wait_for(lock, std::chrono::seconds(10), [&] { return h.running; }));
  }
  std::atomic<bool> freeing{false};
  std::atomic<bool> freed{false};
  std::atomic<bool> freed_early{false};
  std::thread releaser([&] {
    while (!freeing)
      std::this_thread::yield();
    // The free is watched for a while before the delivery is let go: it must not return.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < until && !freed)
      std::this_thread::yield();
    freed_early = freed.load();
    std::lock_guard<std::mutex> lock(h.m);
    h.let_go = true;
    h.cv.notify_all();
  });
  freeing = true;
  mx_cell_destroy_child(root(), c);
  bool returned_before_free_ended;
  {
    std::lock_guard<std::mutex> lock(h.m);
    returned_before_free_ended = h.returned;
  }
  freed = true;
  releaser.join();
  deliverer.join();
  EXPECT_FALSE(freed_early.load());
  EXPECT_TRUE(returned_before_free_ended);
  EXPECT_TRUE(traced("busy:destroy"));
  EXPECT_EQ(mx_cell_find_child(root(), "busy"), nullptr);
}

TEST_F(CellTest, PipelineSignalsAreMadeBlockedOnStopAndChained) {
  auto new_pipe = [](mx_cell* c) -> void* {
    c->flags |= MX_CELL_S_IN | MX_CELL_S_OUT_LOCKED;
    return nullptr;
  };
  mx_cell_class pipe = {"test.pipe", new_pipe, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(mx_cell_class_register(&pipe), 0);
  mx_cell *a, *b, *c, *plain;
  ASSERT_EQ(mx_cell_create(root(), &a, "test.pipe", "a", nullptr), 0);
  ASSERT_EQ(mx_cell_create(root(), &plain, "default", "plain", nullptr), 0);
  ASSERT_EQ(mx_cell_create(root(), &b, "test.pipe", "b", nullptr), 0);
  ASSERT_EQ(mx_cell_create(root(), &c, "test.pipe", "c", nullptr), 0);
  ASSERT_NE(a->s_in, nullptr);
  ASSERT_NE(a->s_out, nullptr);
  EXPECT_EQ(a->s_in->lock, nullptr);
  EXPECT_NE(a->s_out->lock, nullptr);
  int at_b = 0, at_c = 0;
  mx_signal_connect(b->s_in, count_slot, &at_b);
  mx_signal_connect(c->s_in, count_slot, &at_c);

  mx_slist* list = nullptr;
  for (mx_cell* x : {a, plain, b, c})
    list = mx_slist_append(list, x);
  mx_cell* last = nullptr;
  EXPECT_EQ(mx_cell_chain(list, true, &last), a);
  EXPECT_EQ(last, c);
  mx_signal_emit(a->s_out, nullptr);  // a -> b, the cell without "s_in" skipped
  mx_signal_emit(b->s_out, nullptr);  // b -> c
  EXPECT_EQ(at_b, 1);
  EXPECT_EQ(at_c, 1);

  // Stopping blocks the pipeline signals; starting unblocks them.
  mx_cell_cycle_stop(b);
  mx_signal_emit(a->s_out, nullptr);
  EXPECT_EQ(at_b, 1);
  mx_cell_cycle_start(b);
  mx_signal_emit(a->s_out, nullptr);
  EXPECT_EQ(at_b, 2);

  EXPECT_EQ(mx_cell_chain(list, false, &last), a);
  mx_signal_emit(a->s_out, nullptr);
  mx_signal_emit(b->s_out, nullptr);
  EXPECT_EQ(at_b, 2);
  EXPECT_EQ(at_c, 1);
  // The walk ends at the first cell without "s_out".
  mx_slist* short_list = nullptr;
  for (mx_cell* x : {plain, a})
    short_list = mx_slist_append(short_list, x);
  EXPECT_EQ(mx_cell_chain(short_list, true, &last), plain);
  EXPECT_EQ(last, plain);
  mx_slist_free(short_list);
  EXPECT_EQ(mx_cell_chain(nullptr, true, &last), nullptr);
  EXPECT_EQ(last, nullptr);
  mx_slist_free(list);
}

TEST_F(CellTest, ParamsAndPropertiesFollowTheFlags) {
  mx_cell* c = make(root(), "c");
  mx_variant_s* v = mx_variant_new_int32(5);
  EXPECT_EQ(mx_cell_property_set(c, "fps", v), 0);  // writable params take it
  mx_variant_s* got = mx_cell_param_get(c, "fps");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(mx_variant_get_int32(got), 5);
  mx_variant_release(got);
  mx_cell_param_set(c, "zero", nullptr);
  got = mx_cell_param_get(c, "zero");
  EXPECT_EQ(mx_variant_type(got), MX_VT_INT32);
  mx_variant_release(got);
  // The id lives in the params and cannot be replaced.
  EXPECT_EQ(mx_cell_property_set(c, "id", v), -3);
  mx_cell_param_set(c, "id", v);
  EXPECT_STREQ(c->id, "c");
  EXPECT_EQ(mx_cell_property_set(c, "", v), -3);
  EXPECT_EQ(mx_cell_property_set(c, "x", nullptr), -3);
  EXPECT_EQ(mx_cell_property_set(nullptr, "x", v), -3);

  mx_property* ro = mx_cell_property_new(c, "ro", MX_PROPERTY_READABLE);
  mx_property* rw = mx_cell_property_new(c, "rw", MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
  mx_property* dict = mx_cell_property_new_dict(c, "d", MX_PROPERTY_READABLE);
  ASSERT_TRUE(ro && rw && dict);
  EXPECT_EQ(mx_cell_property_find(c, "rw"), rw);
  EXPECT_EQ(mx_cell_property_set(c, "ro", v), -3);
  EXPECT_EQ(mx_cell_property_set(c, "rw", v), 0);
  EXPECT_EQ(mx_property_get_int32(rw), 5);
  mx_variant_s* d = mx_property_peek(dict);
  EXPECT_EQ(mx_variant_type(d), MX_VT_DICT);
  mx_variant_release(d);

  c->flags &= static_cast<uint16_t>(~MX_CELL_PARAMS_WRITABLE);
  LogCapture log;
  EXPECT_EQ(mx_cell_property_set(c, "other", v), -106);
  EXPECT_TRUE(log.contains("property c.other not found."));
  EXPECT_EQ(mx_cell_property_complete(c, "missing", 1, 0, nullptr), -106);
  EXPECT_EQ(mx_cell_property_complete(nullptr, "rw", 1, 0, nullptr), -3);
  mx_variant_release(v);
}

TEST_F(CellTest, AsyncPropertyCompletesItsTransaction) {
  mx_cell* c = make(root(), "c");
  mx_property* p =
      mx_cell_property_new_async(c, "vol", nullptr, MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
  ASSERT_NE(p, nullptr);
  static int32_t seen_id;
  mx_property_watch(
      p,
      [](void*, void* data) -> int32_t {
        seen_id = mx_property_trans_id(static_cast<mx_property*>(data));
        return 0;
      },
      nullptr);
  mx_variant_s* v = mx_variant_new_int32(70);
  EXPECT_EQ(mx_cell_property_set(c, "vol", v), 0);
  EXPECT_GT(seen_id, 0);
  EXPECT_EQ(mx_cell_property_complete(c, "vol", seen_id + 100, 0, nullptr), -3);
  EXPECT_EQ(mx_cell_property_complete(c, "vol", seen_id, 0, nullptr), 0);
  EXPECT_EQ(mx_property_get_int32(p), 70);
  mx_variant_release(v);
}

int g_fired_a = 0;
int g_fired_b = 0;
int64_t g_fired_a_at = 0;
bool g_on_core_thread = false;
void timer_a(mx_cell*) {
  ++g_fired_a;
  g_fired_a_at = mx_time_now_us();
  g_on_core_thread = mx_core_thread_is_current();
}
void timer_b(mx_cell*) {
  ++g_fired_b;
}

TEST_F(CellTest, CellTimersAreOneShotAndKeyedByCallback) {
  g_fired_a = g_fired_b = 0;
  mx_cell* c = make(root(), "c");
  const int64_t start = clock_.now_us();
  int32_t first = mx_cell_timer_start(c, timer_a, 60 * 1000 * 1000);
  int32_t second = mx_cell_timer_start(c, timer_a, 2000);
  EXPECT_GT(first, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(mx_slist_count(c->timers), 1u);
  // Not a microsecond before its due time (each step returns once the timer thread has asked
  // for the cycle of what fell due), then at it.
  clock_.advance_us(1999);
  cycle();
  EXPECT_EQ(g_fired_a, 0);
  clock_.advance_us(1);
  cycle();
  EXPECT_EQ(g_fired_a, 1);
  EXPECT_EQ(g_fired_a_at, start + 2000);
  EXPECT_TRUE(g_on_core_thread);  // in a core cycle, not on the timer thread
  // One shot, and the 60 s timer it replaced is gone.
  clock_.advance_us(60 * 1000 * 1000);
  cycle();
  EXPECT_EQ(g_fired_a, 1);

  // A stopped timer never fires; stopping an unknown callback is fine.
  mx_cell_timer_start(c, timer_b, 1000);
  EXPECT_EQ(mx_cell_timer_stop(c, timer_b), 0);
  EXPECT_EQ(mx_cell_timer_stop(c, timer_b), 0);
  mx_cell_timer_start(c, timer_a, 3000);
  clock_.advance_us(3000);
  cycle();
  EXPECT_EQ(g_fired_a, 2);
  EXPECT_EQ(g_fired_b, 0);

  // Stopping the cell cancels its timers.
  mx_cell_timer_start(c, timer_b, 1000);
  mx_cell_cycle_stop(c);
  EXPECT_EQ(c->timers, nullptr);
  clock_.advance_us(2000);
  cycle();
  EXPECT_EQ(g_fired_b, 0);
}

}  // namespace
