#include "base/mx_signal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_array.h"
#include "base/mx_list.h"
#include "base/mx_lock.h"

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

}  // namespace
