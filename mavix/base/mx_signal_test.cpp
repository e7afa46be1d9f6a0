#include "base/mx_signal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_array.h"
#include "base/mx_list.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_variant.h"

namespace {

struct Recorder {
  std::vector<std::string> calls;
};

struct Slot {
  Recorder* rec;
  std::string name;
  int32_t result;
};

int32_t record_slot(void* context, void* data) {
  auto* slot = static_cast<Slot*>(context);
  slot->rec->calls.push_back(slot->name + ":" + static_cast<const char*>(data));
  return slot->result;
}

TEST(MxSignal, EmissionResultsAndSlotOrder) {
  struct Case {
    std::vector<int32_t> slot_results;
    int32_t link_result;  // the linked signal's only slot
    int32_t expected;
    std::vector<std::string> expected_calls;
  };
  const Case cases[] = {
      {{}, 9, 9, {"l:x"}},                // one link: its result
      {{-2, 5}, 9, 5, {"s0:x", "s1:x"}},  // -2 goes on, 5 stops before links
      {{1, 0}, 9, 1, {"s0:x"}},           // 1 stops at once
      {{0, -2, 0}, 9, 9, {"s0:x", "s1:x", "s2:x", "l:x"}},
      {{0}, 0, 0, {"s0:x", "l:x"}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    mx_signal* s = mx_signal_new("s", nullptr);
    mx_signal* linked = mx_signal_new("l", nullptr);
    std::vector<Slot> slots;
    slots.reserve(c.slot_results.size());
    for (size_t i = 0; i < c.slot_results.size(); ++i)
      slots.push_back({&rec, "s" + std::to_string(i), c.slot_results[i]});
    for (Slot& slot : slots)
      ASSERT_EQ(0, mx_signal_connect(s, record_slot, &slot));
    Slot link_slot{&rec, "l", c.link_result};
    mx_signal_connect(linked, record_slot, &link_slot);
    ASSERT_EQ(0, mx_signal_link(s, linked));
    EXPECT_EQ(c.expected, mx_signal_emit(s, const_cast<char*>("x")));
    EXPECT_EQ(c.expected_calls, rec.calls);
    mx_signal_free(s);
    mx_signal_free(linked);
  }
}

TEST(MxSignal, SeveralLinksRunInOrderAndResultIsZero) {
  Recorder rec;
  mx_signal* s = mx_signal_new("s", nullptr);
  mx_signal* a = mx_signal_new("a", nullptr);
  mx_signal* b = mx_signal_new("b", nullptr);
  Slot sa{&rec, "a", 4}, sb{&rec, "b", 6};
  mx_signal_connect(a, record_slot, &sa);
  mx_signal_connect(b, record_slot, &sb);
  EXPECT_EQ(0, mx_signal_link(s, a));
  EXPECT_EQ(0, mx_signal_link(s, a));  // twice: no effect
  EXPECT_EQ(0, mx_signal_link(s, b));
  EXPECT_EQ(-1, mx_signal_link(s, s));
  EXPECT_EQ(-1, mx_signal_link(s, nullptr));
  EXPECT_EQ(0, mx_signal_emit(s, const_cast<char*>("d")));
  EXPECT_EQ((std::vector<std::string>{"a:d", "b:d"}), rec.calls);
  rec.calls.clear();
  EXPECT_EQ(0, mx_signal_unlink(s, a));
  EXPECT_EQ(0, mx_signal_emit(s, const_cast<char*>("e")));  // still a list: result 0
  EXPECT_EQ((std::vector<std::string>{"b:e"}), rec.calls);
  EXPECT_FALSE(mx_signal_is_idle(s));
  mx_signal_disconnect_all(s);
  EXPECT_TRUE(mx_signal_is_idle(s));
  mx_signal_free(s);
  mx_signal_free(a);
  mx_signal_free(b);
}

TEST(MxSignal, ConnectDisconnectRules) {
  Recorder rec;
  mx_signal* s = mx_signal_new("s", nullptr);
  Slot one{&rec, "one", 0}, two{&rec, "two", 0};
  EXPECT_EQ(-3, mx_signal_connect(s, nullptr, &one));
  EXPECT_EQ(0, mx_signal_connect(s, record_slot, &one));
  EXPECT_EQ(0, mx_signal_connect(s, record_slot, &one));  // same pair: delivered once
  EXPECT_EQ(0, mx_signal_connect(s, record_slot, &two));
  mx_signal_emit(s, const_cast<char*>("x"));
  EXPECT_EQ((std::vector<std::string>{"one:x", "two:x"}), rec.calls);
  rec.calls.clear();
  EXPECT_EQ(-3, mx_signal_disconnect(s, nullptr, &one));
  EXPECT_EQ(0, mx_signal_disconnect(s, record_slot, &one));
  mx_signal_emit(s, const_cast<char*>("y"));
  EXPECT_EQ((std::vector<std::string>{"two:y"}), rec.calls);
  mx_signal_free(s);
}

struct Reentry {
  mx_signal* s;
  int calls = 0;
  int32_t inner = 99;
};

int32_t reenter_slot(void* context, void*) {
  auto* r = static_cast<Reentry*>(context);
  ++r->calls;
  r->inner = mx_signal_emit(r->s, nullptr);
  return 0;
}

TEST(MxSignal, ReentrantEmissionIsRefused) {
  for (bool locked : {false, true}) {
    Reentry r;
    r.s = locked ? mx_signal_new_locked("re", nullptr, nullptr) : mx_signal_new("re", nullptr);
    mx_signal_connect(r.s, reenter_slot, &r);
    EXPECT_EQ(0, mx_signal_emit(r.s, nullptr));
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(-1, r.inner);
    EXPECT_EQ(0, mx_signal_emit(r.s, nullptr));  // the flag was cleared
    EXPECT_EQ(2, r.calls);
    mx_signal_free(r.s);
  }
}

struct Freer {
  mx_signal* s;
  int calls = 0;
};

int32_t free_slot(void* context, void*) {
  auto* f = static_cast<Freer*>(context);
  ++f->calls;
  mx_signal_free(f->s);
  return 3;
}

int32_t self_disconnect_slot(void* context, void*) {
  auto* f = static_cast<Freer*>(context);
  ++f->calls;
  mx_signal_disconnect(f->s, self_disconnect_slot, f);
  return 0;
}

TEST(MxSignal, SlotMayFreeOrDisconnectDuringEmission) {
  for (bool locked : {false, true}) {
    Freer f;
    Freer after;
    f.s = locked ? mx_signal_new_locked("f", nullptr, nullptr) : mx_signal_new("f", nullptr);
    mx_signal_connect(f.s, free_slot, &f);
    mx_signal_connect(f.s, free_slot, &after);  // must not run: the signal is gone
    EXPECT_EQ(3, mx_signal_emit(f.s, nullptr));
    EXPECT_EQ(1, f.calls);
    EXPECT_EQ(0, after.calls);
  }
  Freer d;
  d.s = mx_signal_new("d", nullptr);
  mx_signal_connect(d.s, self_disconnect_slot, &d);
  mx_signal_emit(d.s, nullptr);
  mx_signal_emit(d.s, nullptr);
  EXPECT_EQ(1, d.calls);
  EXPECT_TRUE(mx_signal_is_idle(d.s));
  mx_signal_free(d.s);
}

TEST(MxSignal, BlockingAndSwap) {
  Recorder rec;
  mx_signal* a = mx_signal_new("a", nullptr);
  mx_signal* b = mx_signal_new("b", nullptr);
  Slot sa{&rec, "a", 7};
  mx_signal_connect(a, record_slot, &sa);
  mx_signal_block(a, true);
  EXPECT_TRUE(mx_signal_is_idle(a));
  EXPECT_EQ(0, mx_signal_emit(a, const_cast<char*>("x")));
  EXPECT_TRUE(rec.calls.empty());
  mx_signal_block(a, false);
  EXPECT_EQ(7, mx_signal_emit(a, const_cast<char*>("y")));
  mx_signal_swap(a, b);
  EXPECT_EQ(0, mx_signal_emit(a, const_cast<char*>("z")));
  EXPECT_EQ(7, mx_signal_emit(b, const_cast<char*>("w")));
  EXPECT_EQ((std::vector<std::string>{"a:y", "a:w"}), rec.calls);
  EXPECT_STREQ("b", mx_signal_name(b));
  EXPECT_EQ(nullptr, mx_signal_name(nullptr));
  mx_signal_free(a);
  mx_signal_free(b);
}

struct Counted {
  static inline int retained = 0;
  static inline std::vector<intptr_t> released;
  static void retain(void*) { ++retained; }
  static void release(void* p) { released.push_back(reinterpret_cast<intptr_t>(p)); }
  static void reset() {
    retained = 0;
    released.clear();
  }
};

void* item(intptr_t n) {
  return reinterpret_cast<void*>(n);
}

TEST(MxSignalPending, LatestOnlyKeepsTheNewest) {
  Counted::reset();
  mx_signal* s = mx_signal_new("p", nullptr);
  mx_signal_set_pending_list(s, Counted::retain, Counted::release, false, false);
  EXPECT_TRUE(mx_signal_push_pending(s, item(1)));
  EXPECT_FALSE(mx_signal_push_pending(s, item(2)));
  EXPECT_EQ(2, Counted::retained);
  EXPECT_EQ(std::vector<intptr_t>{1}, Counted::released);
  EXPECT_EQ(item(2), mx_signal_take_pending(s));
  EXPECT_EQ(nullptr, mx_signal_take_pending(s));
  EXPECT_TRUE(mx_signal_push_pending(s, item(3)));
  mx_signal_free(s);  // flushes
  EXPECT_EQ((std::vector<intptr_t>{1, 3}), Counted::released);
}

TEST(MxSignalPending, ListAndChainModes) {
  Counted::reset();
  mx_signal* s = mx_signal_new("l", nullptr);
  mx_signal_set_pending_list(s, nullptr, Counted::release, true, false);
  EXPECT_TRUE(mx_signal_push_pending(s, item(1)));
  EXPECT_FALSE(mx_signal_push_pending(s, item(2)));
  auto* list = static_cast<mx_slist*>(mx_signal_take_pending(s));
  ASSERT_EQ(2u, mx_slist_count(list));
  EXPECT_EQ(item(1), list->data);
  EXPECT_EQ(item(2), list->next->data);
  mx_slist_free(list);
  EXPECT_TRUE(mx_signal_push_pending(s, item(5)));
  mx_signal_push_pending(s, item(6));
  mx_signal_flush_pending(s);
  EXPECT_EQ((std::vector<intptr_t>{5, 6}), Counted::released);
  EXPECT_EQ(nullptr, mx_signal_take_pending(s));
  mx_signal_free(s);

  // Chain mode: the data is itself a chain, appended whole; flushing passes each node.
  Counted::reset();
  mx_signal* c = mx_signal_new("c", nullptr);
  mx_signal_set_pending_list(c, nullptr, nullptr, false, true);
  mx_slist* first = mx_slist_append(mx_slist_append(nullptr, item(1)), item(2));
  mx_slist* second = mx_slist_append(nullptr, item(3));
  EXPECT_TRUE(mx_signal_push_pending(c, first));
  EXPECT_FALSE(mx_signal_push_pending(c, second));
  auto* chain = static_cast<mx_slist*>(mx_signal_take_pending(c));
  EXPECT_EQ(3u, mx_slist_count(chain));
  EXPECT_EQ(item(3), chain->next->next->data);
  mx_slist_free(chain);
  mx_signal_free(c);
}

TEST(MxSignalPending, ArrayModeDoubleBuffersAndCaps) {
  Counted::reset();
  mx_signal* s = mx_signal_new("a", nullptr);
  EXPECT_FALSE((s->mode & MX_SIGNAL_ARRAY));
  ASSERT_EQ(0, mx_signal_set_pending_array(s, Counted::retain, Counted::release));
  mx_signal_set_pending_list(s, nullptr, Counted::release, true, false);  // array mode stays
  mx_signal_set_pending_array(s, Counted::retain, Counted::release);
  EXPECT_EQ(nullptr, mx_signal_take_pending(s));
  EXPECT_TRUE(mx_signal_push_pending(s, item(1)));
  EXPECT_FALSE(mx_signal_push_pending(s, item(2)));
  auto* back = static_cast<mx_array*>(mx_signal_take_pending(s));
  ASSERT_EQ(2u, back->count);
  EXPECT_EQ(item(2), *static_cast<void**>(mx_array_at(back, 1)));
  EXPECT_TRUE(mx_signal_push_pending(s, item(3)));  // front is empty again
  // A consumer that has not emptied the back array gets the new entries appended.
  EXPECT_EQ(back, mx_signal_take_pending(s));
  EXPECT_EQ(3u, back->count);
  mx_array_resize(back, 0);

  // The 40961st push drops the 30720 oldest and keeps the newest 10241.
  Counted::reset();
  for (intptr_t i = 1; i <= 40961; ++i)
    mx_signal_push_pending(s, item(i));
  EXPECT_EQ(40961, Counted::retained);
  ASSERT_EQ(30720u, Counted::released.size());
  EXPECT_EQ(1, Counted::released.front());
  EXPECT_EQ(30720, Counted::released.back());
  auto* front = static_cast<mx_array*>(s->pending);
  ASSERT_EQ(10241u, front->count);
  EXPECT_EQ(item(30721), *static_cast<void**>(mx_array_at(front, 0)));

  // Front plus back beyond the cap: a take flushes everything.
  back = static_cast<mx_array*>(mx_signal_take_pending(s));
  ASSERT_EQ(10241u, back->count);
  for (intptr_t i = 0; i < 30720; ++i)
    mx_signal_push_pending(s, item(100000 + i));
  Counted::released.clear();
  back = static_cast<mx_array*>(mx_signal_take_pending(s));
  EXPECT_EQ(10241u + 30720u, Counted::released.size());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(0u, back->count);
  EXPECT_EQ(nullptr, mx_signal_take_pending(s));
  mx_signal_free(s);
}

// Signals used from several threads. Every wait is on a condition with a deadline; a scenario
// that could hang for good runs in a fresh process under an alarm, so a hang ends as a failure.

using Clock = std::chrono::steady_clock;
constexpr auto kSignalDeadline = std::chrono::seconds(10);

// A flag threads wait for, with a deadline.
struct SignalGate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void set() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, kSignalDeadline, [this] { return open; });
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(m);
    return open;
  }
};

// A log of this process's engine lines, for the scenarios that run in a process of their own.
std::mutex g_signal_log_mutex;
std::vector<std::string> g_signal_log_lines;

void collect_signal_line(int32_t, const char* text, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_signal_log_mutex);
  g_signal_log_lines.emplace_back(text, length);
}

void capture_signal_log() {
  mx_variant_s* cfg = mx_variant_new_dict();
  mx_vdict_set_ptr(cfg, "log_callback", reinterpret_cast<void*>(&collect_signal_line));
  mx_vdict_set_int32(cfg, "log_level", 4);
  mx_log_setup(cfg);
  mx_variant_release(cfg);
}

// The lines that hold `needle`, after the log worker wrote everything queued.
std::vector<std::string> logged(const char* needle) {
  mx_log_flush();
  std::lock_guard<std::mutex> lock(g_signal_log_mutex);
  std::vector<std::string> found;
  for (const std::string& line : g_signal_log_lines)
    if (line.find(needle) != std::string::npos)
      found.push_back(line);
  return found;
}

// Ends the child process of a death test with a line per failed check on stderr.
struct SignalChildChecks {
  int failed = 0;
  void check(bool ok, const std::string& what) {
    if (!ok) {
      fprintf(stderr, "FAILED: %s\n", what.c_str());
      ++failed;
    }
  }
  [[noreturn]] void finish() {
    mx_log_teardown();
    fflush(stderr);
    std::exit(failed == 0 ? 0 : 1);
  }
};

// A slot that tells it runs, then holds the emission until it is let go.
struct HeldSlot {
  SignalGate running;
  SignalGate let_go;
  std::atomic<bool> let_go_in_time{true};
  std::atomic<int> calls{0};
};

int32_t held_slot(void* context, void*) {
  auto* h = static_cast<HeldSlot*>(context);
  ++h->calls;
  h->running.set();
  if (!h->let_go.wait())
    h->let_go_in_time = false;
  return 0;
}

int32_t tally_slot(void* context, void*) {
  ++*static_cast<std::atomic<int>*>(context);
  return 0;
}

// Another thread frees the signal while one of its slots runs (a cell freed while a network
// thread delivers into it): the free waits for the emission to end, which runs to its end; then
// the signal is freed once (the sanitizer's leak and use checks see the rest).
TEST(MxSignalThreads, FreeFromAnotherThreadWaitsForTheRunningEmission) {
  struct Case {
    const char* name;
    bool own_lock;  // else a lock the owner shares with its signal
  };
  const Case cases[] = {{"own lock", true}, {"shared lock", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mx_lock* shared = c.own_lock ? nullptr : mx_lock_new("shared");
    mx_signal* s = mx_signal_new_locked("freed", nullptr, shared);
    HeldSlot held;
    std::atomic<int> after{0};
    mx_signal_connect(s, held_slot, &held);
    mx_signal_connect(s, tally_slot, &after);
    std::atomic<int32_t> emitted{99};
    std::thread emitter([&] { emitted = mx_signal_emit(s, nullptr); });
    ASSERT_TRUE(held.running.wait());
    SignalGate freeing, freed;
    std::thread freer([&] {
      freeing.set();
      mx_signal_free(s);
      freed.set();
    });
    ASSERT_TRUE(freeing.wait());
    // While the slot is held the free does not return: watched for a while (a free that does not
    // wait returns, or ends the process, at once).
    auto until = Clock::now() + std::chrono::milliseconds(200);
    {
      std::unique_lock<std::mutex> lock(freed.m);
      EXPECT_FALSE(freed.cv.wait_until(lock, until, [&] { return freed.open; }));
    }
    held.let_go.set();
    EXPECT_TRUE(freed.wait());
    emitter.join();
    freer.join();
    EXPECT_EQ(0, emitted.load());
    EXPECT_EQ(1, held.calls.load());
    EXPECT_EQ(1, after.load());  // the emission ran to its end
    mx_lock_free(shared);
  }
}

// A slot that frees its own signal from inside an emission on its thread, directly or from a
// nested emission (a link's slot, a slot of a signal it emits): the free waits for nothing, the
// emission ends after that slot and completes the free once.
struct SelfFree {
  mx_signal* victim = nullptr;
  mx_signal* next = nullptr;  // emitted by the first slot
  int calls = 0;
};

int32_t free_victim_slot(void* context, void*) {
  auto* f = static_cast<SelfFree*>(context);
  ++f->calls;
  mx_signal_free(f->victim);
  return 0;
}

int32_t emit_next_slot(void* context, void*) {
  auto* f = static_cast<SelfFree*>(context);
  ++f->calls;
  return mx_signal_emit(f->next, nullptr);
}

TEST(MxSignalThreads, SlotFreesItsOwnSignalFromANestedEmission) {
  enum How { kLinkSlot, kEmittedSignalSlot };
  struct Case {
    const char* name;
    How how;
    bool locked;
  };
  const Case cases[] = {
      {"link's slot, locked", kLinkSlot, true},
      {"link's slot, unlocked", kLinkSlot, false},
      {"emitted signal's slot, locked", kEmittedSignalSlot, true},
      {"emitted signal's slot, unlocked", kEmittedSignalSlot, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](const char* name) {
      return c.locked ? mx_signal_new_locked(name, nullptr, nullptr) : mx_signal_new(name, nullptr);
    };
    SelfFree f;
    f.victim = make("victim");
    mx_signal* inner = make("inner");
    mx_signal_connect(inner, free_victim_slot, &f);
    std::atomic<int> after{0};
    if (c.how == kLinkSlot) {
      mx_signal_link(f.victim, inner);
    } else {
      f.next = inner;
      mx_signal_connect(f.victim, emit_next_slot, &f);
      mx_signal_connect(f.victim, tally_slot, &after);  // must not run: the signal is gone
    }
    std::thread t([&] { mx_signal_emit(f.victim, nullptr); });
    t.join();
    EXPECT_EQ(c.how == kLinkSlot ? 1 : 2, f.calls);
    EXPECT_EQ(0, after.load());
    mx_signal_free(inner);
  }
}

// Signals that emit into each other, each first emitted on a thread of its own and all held
// until every one runs: each then emits into the next, so each thread waits for a lock the next
// one holds. By slots, a slot emits the next signal; by links, each signal is linked to a second
// signal that shares the next one's lock. The last thread to wait is refused with a line
// instead; the others go on once the refused one's emission ends.
struct RingMember {
  mx_lock* lock = nullptr;
  mx_signal* s = nullptr;
  mx_signal* sibling = nullptr;  // by links: shares `lock`, the previous member's link
  mx_signal* next = nullptr;     // by slots: what the slot emits
  std::atomic<int>* running = nullptr;
  int ring = 0;
  std::atomic<int> calls{0};
  std::atomic<int32_t> inner_result{99};
};

thread_local int t_ring_depth = 0;

int32_t ring_slot(void* context, void*) {
  auto* m = static_cast<RingMember*>(context);
  ++m->calls;
  if (++t_ring_depth == 1) {  // the thread's first emission: wait for the others, then go on
    ++*m->running;
    auto until = Clock::now() + kSignalDeadline;
    while (m->running->load() < m->ring && Clock::now() < until)
      std::this_thread::yield();
    if (m->next)
      m->inner_result = mx_signal_emit(m->next, nullptr);
  }
  --t_ring_depth;
  return 0;
}

int ring_scenario(int ring, bool by_links) {
  alarm(10);  // a ring that waits for good ends the process
  capture_signal_log();
  SignalChildChecks checks;
  std::atomic<int> running{0};
  std::vector<std::unique_ptr<RingMember>> members;
  for (int i = 0; i < ring; ++i) {
    auto m = std::make_unique<RingMember>();
    std::string name = "ring" + std::to_string(i);
    m->lock = mx_lock_new(name.c_str());
    m->s = mx_signal_new_locked(name.c_str(), nullptr, m->lock);
    m->sibling = mx_signal_new_locked((name + "b").c_str(), nullptr, m->lock);
    m->running = &running;
    m->ring = ring;
    members.push_back(std::move(m));
  }
  for (int i = 0; i < ring; ++i) {
    RingMember& m = *members[i];
    RingMember& next = *members[(i + 1) % ring];
    mx_signal_connect(m.s, ring_slot, &m);
    mx_signal_connect(m.sibling, tally_slot, &m.calls);
    if (by_links)
      mx_signal_link(m.s, next.sibling);
    else
      m.next = next.s;
  }
  std::vector<int32_t> outer(ring, 99);
  std::vector<std::thread> threads;
  for (int i = 0; i < ring; ++i)
    threads.emplace_back([&, i] { outer[i] = mx_signal_emit(members[i]->s, nullptr); });
  for (std::thread& t : threads)
    t.join();
  int refused = 0;
  int delivered = 0;
  for (int i = 0; i < ring; ++i) {
    RingMember& m = *members[i];
    delivered += m.calls.load();
    // By slots the slot sees the refusal; by links the emission's result is its link's.
    int32_t result = by_links ? outer[i] : m.inner_result.load();
    checks.check(result == 0 || result == -1, "result " + std::to_string(result));
    refused += result == -1;
    if (!by_links)
      checks.check(outer[i] == 0, "outer result " + std::to_string(outer[i]));
  }
  checks.check(refused == 1, "refused " + std::to_string(refused));
  // Every first emission ran its slot; every emission into the next but the refused one reached
  // it once.
  checks.check(delivered == 2 * ring - 1, "delivered " + std::to_string(delivered));
  std::vector<std::string> lines = logged("emission(s) refused");
  checks.check(lines.size() == 1, "ring lines " + std::to_string(lines.size()));
  for (const std::string& line : lines)
    checks.check(line.find("waiting for a lock this thread holds, 1 emission(s) refused") !=
                     std::string::npos,
                 "line: " + line);
  for (auto& m : members) {
    mx_signal_free(m->s);
    mx_signal_free(m->sibling);
    mx_lock_free(m->lock);
  }
  checks.finish();
}

TEST(MxSignalThreads, SignalsEmittingIntoEachOtherFromSeveralThreadsDoNotWaitForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the binary: a fresh process
  struct Case {
    int ring;
    bool by_links;
  };
  const Case cases[] = {{2, false}, {3, false}, {2, true}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ring) + (c.by_links ? " by links" : " by slots"));
    EXPECT_EXIT(ring_scenario(c.ring, c.by_links), testing::ExitedWithCode(0), "");
  }
}

// A slot that outlasts the free's wait: the free returns with a line and the emission, when it
// ends, completes the free (once: the sanitizer sees a leak or a second free).
int outlasting_slot_scenario() {
  alarm(10);
  capture_signal_log();
  SignalChildChecks checks;
  mx_signal* s = mx_signal_new_locked("outlasting", nullptr, nullptr);
  HeldSlot held;
  std::atomic<int> after{0};
  mx_signal_connect(s, held_slot, &held);
  mx_signal_connect(s, tally_slot, &after);
  std::atomic<int32_t> emitted{99};
  std::thread emitter([&] { emitted = mx_signal_emit(s, nullptr); });
  checks.check(held.running.wait(), "slot running");
  auto start = Clock::now();
  mx_signal_free(s);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  checks.check(waited.count() >= 1900, "waited " + std::to_string(waited.count()) + " ms");
  std::vector<std::string> lines = logged("signal(outlasting) still emitting");
  checks.check(lines.size() == 1, "lines " + std::to_string(lines.size()));
  checks.check(held.calls.load() == 1 && held.let_go_in_time, "slot still held");
  held.let_go.set();
  emitter.join();
  checks.check(emitted.load() == 0, "emission result " + std::to_string(emitted.load()));
  checks.check(after.load() == 0, "a slot ran after the free");
  checks.finish();
}

TEST(MxSignalThreads, SlotOutlastingTheFreesWaitLeavesTheFreeToItsEmission) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(outlasting_slot_scenario(), testing::ExitedWithCode(0), "");
}

}  // namespace
