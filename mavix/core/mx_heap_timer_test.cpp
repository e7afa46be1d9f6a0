#include "core/mx_heap_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/mx_lock.h"
#include "base/mx_test_clock.h"
#include "base/mx_time.h"

namespace {

struct Record {
  std::mutex m;
  std::vector<intptr_t> order;
  std::vector<int64_t> at_us;  // the clock when each callback ran
  std::vector<std::string> threads;
  std::atomic<int> count{0};
  void* owner = nullptr;
};
Record* g_rec;

void on_fire(void* owner, mx_heap_timer_node* node) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard<std::mutex> l(g_rec->m);
  g_rec->owner = owner;
  g_rec->order.push_back(reinterpret_cast<intptr_t>(node->context));
  g_rec->at_us.push_back(mx_time_now_us());
  g_rec->threads.push_back(name);
  ++g_rec->count;
}

class HeapTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    timer_ = mx_heap_timer_new(&owner_);
    ASSERT_NE(timer_, nullptr);
    ASSERT_EQ(mx_heap_timer_start(timer_), 0);
  }
  void TearDown() override { mx_heap_timer_release(timer_); }
  mx_heap_timer_node* node(intptr_t tag) {
    return mx_heap_timer_node_new(timer_, on_fire, reinterpret_cast<void*>(tag));
  }
  mx_test::ManualClock clock_;  // before the timer, which reads it
  int owner_ = 0;
  Record rec_;
  mx_heap_timer* timer_ = nullptr;
};

TEST_F(HeapTimerTest, NodesFireInDueOrderOnTheTimersThread) {
  const int64_t start = clock_.now_us();
  EXPECT_EQ(mx_heap_timer_schedule(timer_, node(600), 600), 0);
  EXPECT_EQ(mx_heap_timer_schedule(timer_, node(200), 200), 0);
  EXPECT_EQ(mx_heap_timer_schedule(timer_, node(400), 400), 0);
  EXPECT_EQ(mx_heap_timer_schedule(timer_, node(0), 0), 0);
  clock_.settle();
  EXPECT_EQ(rec_.count, 1);  // the one due at once
  // A millisecond short of each due time nothing more has run, at it the next one has.
  for (int fired = 2; fired <= 4; ++fired) {
    clock_.advance_ms(199);
    EXPECT_EQ(rec_.count, fired - 1);
    clock_.advance_ms(1);
    EXPECT_EQ(rec_.count, fired);
  }
  std::lock_guard<std::mutex> l(rec_.m);
  EXPECT_EQ(rec_.order, (std::vector<intptr_t>{0, 200, 400, 600}));
  EXPECT_EQ(rec_.at_us,
            (std::vector<int64_t>{start, start + 200000, start + 400000, start + 600000}));
  EXPECT_EQ(rec_.threads[0], "heap-timer-thre");  // the kernel keeps 15 characters
  EXPECT_EQ(rec_.owner, &owner_);
}

TEST_F(HeapTimerTest, FiredNodesAreRecycledUpToSeventeen) {
  std::vector<mx_heap_timer_node*> nodes;
  for (int i = 0; i < 20; ++i)
    nodes.push_back(node(i));
  for (mx_heap_timer_node* n : nodes)
    ASSERT_EQ(mx_heap_timer_schedule(timer_, n, 0), 0);
  clock_.settle();
  ASSERT_EQ(rec_.count, 20);
  // One more node, fired after the twenty: when it runs, the timer's thread has put back
  // every earlier one, so the count it settles at is the list's final size (twenty without
  // the limit, none without recycling).
  ASSERT_EQ(mx_heap_timer_schedule(timer_, node(100), 0), 0);
  clock_.settle();  // the timer's thread waits again: every fired node has been put back
  ASSERT_EQ(rec_.count, 21);
  ASSERT_EQ(timer_->free_count, 17);
  // New nodes come from the free list first.
  mx_heap_timer_node* reused = node(99);
  EXPECT_EQ(timer_->free_count, 16);
  mx_heap_timer_node_free(timer_, &reused);
  EXPECT_EQ(reused, nullptr);
}

TEST_F(HeapTimerTest, CancelledNodesNeverRunAndANodeHeldIsNeverRecycled) {
  mx_heap_timer_node* waiting = node(1);
  mx_heap_timer_node_ref(waiting);
  ASSERT_EQ(mx_heap_timer_schedule(timer_, waiting, 20), 0);
  EXPECT_EQ(mx_heap_timer_node_cancel(timer_, waiting), 0);  // still waiting: taken out

  // The designed way: the flag set under the node's lock before the node is due.
  mx_heap_timer_node* flagged = node(2);
  mx_heap_timer_node_ref(flagged);
  ASSERT_EQ(mx_heap_timer_schedule(timer_, flagged, 10), 0);
  mx_lock_lock(flagged->lock);
  flagged->cancelled = 1;
  mx_lock_unlock(flagged->lock);

  mx_heap_timer_node* fires = node(3);
  mx_heap_timer_node_ref(fires);
  ASSERT_EQ(mx_heap_timer_schedule(timer_, fires, 0), 0);
  clock_.settle();
  ASSERT_NE(fires->fired, 0);
  EXPECT_EQ(flagged->fired, 0);
  clock_.advance_ms(10);  // the flagged node is due: it fires without its callback
  ASSERT_NE(flagged->fired, 0);
  // Held by us, so neither went back to the free list: a new node is a different one.
  mx_heap_timer_node* fresh = node(4);
  EXPECT_NE(fresh, fires);
  EXPECT_NE(fresh, flagged);
  mx_heap_timer_node_free(timer_, &fresh);
  // Cancelling after the callback ran is safe and says so.
  EXPECT_EQ(mx_heap_timer_node_cancel(timer_, fires), -1);
  mx_heap_timer_node_release(timer_, flagged);
  // Nodes fire in due order on the one timer thread: once a node due after both the
  // cancelled ones has run, neither of them can run any more.
  ASSERT_EQ(mx_heap_timer_schedule(timer_, node(5), 25), 0);
  clock_.advance_ms(25);
  EXPECT_EQ(rec_.count, 2);
  std::lock_guard<std::mutex> l(rec_.m);
  EXPECT_EQ(rec_.order, (std::vector<intptr_t>{3, 5}));
}

// Runs of a callback that schedules its node again 1 ms on, three times; `armed` counts the
// schedules made.
struct Periodic {
  std::mutex m;
  int runs = 0;
  int armed = 0;
};
Periodic* g_periodic;
void periodic(void* owner, mx_heap_timer_node* node) {
  std::lock_guard<std::mutex> l(g_periodic->m);
  if (++g_periodic->runs < 4 &&
      mx_heap_timer_schedule(static_cast<mx_heap_timer*>(owner), node, 1) == 0)
    ++g_periodic->armed;
}

TEST(HeapTimer, ANodeScheduledAgainFromItsCallbackStaysTheTimers) {
  mx_test::ManualClock clock;
  Periodic rec;
  g_periodic = &rec;
  // The owner is the timer itself here, so the callback can reach it.
  mx_heap_timer* t = mx_heap_timer_new(nullptr);
  t->owner = t;
  ASSERT_EQ(mx_heap_timer_start(t), 0);
  ASSERT_EQ(mx_heap_timer_schedule(t, mx_heap_timer_node_new(t, periodic, nullptr), 0), 0);
  clock.settle();
  // Each run is due a millisecond after the schedule its predecessor made.
  for (int runs = 1; runs <= 4; ++runs) {
    {
      std::lock_guard<std::mutex> l(rec.m);
      EXPECT_EQ(rec.runs, runs);
      EXPECT_EQ(rec.armed, runs < 4 ? runs : 3);
    }
    clock.advance_us(999);
    EXPECT_EQ(rec.runs, runs);  // not yet due
    clock.advance_us(1);
  }
  EXPECT_EQ(rec.runs, 4);  // no fifth
  EXPECT_EQ(t->free_count, 1);
  mx_heap_timer_release(t);
}

TEST(HeapTimer, ReleasingWithNodesScheduledStopsWithoutCallingThem) {
  mx_test::ManualClock clock;  // standing still: the nodes are not due before the release
  Record rec;
  g_rec = &rec;
  mx_heap_timer* t = mx_heap_timer_new(nullptr);
  ASSERT_EQ(mx_heap_timer_start(t), 0);
  for (int i = 0; i < 5; ++i)
    mx_heap_timer_schedule(t, mx_heap_timer_node_new(t, on_fire, nullptr), 50);
  mx_heap_timer_release(t);
  // The release joined the timer's thread: nothing can fire after it returns.
  EXPECT_EQ(rec.count, 0);
}

TEST(HeapTimer, NullArguments) {
  EXPECT_EQ(mx_heap_timer_start(nullptr), -105);
  EXPECT_EQ(mx_heap_timer_schedule(nullptr, nullptr, 0), -105);
  EXPECT_EQ(mx_heap_timer_node_new(nullptr, on_fire, nullptr), nullptr);
  mx_heap_timer* t = mx_heap_timer_new(nullptr);
  EXPECT_EQ(mx_heap_timer_schedule(t, nullptr, 0), -105);
  mx_heap_timer_stop(t);  // never started: nothing to join
  mx_heap_timer_release(t);
  mx_heap_timer_release(nullptr);
}

}  // namespace
