// The display link's ticks reach the registered surfaces on the main thread: the test takes
// the main thread's place with a poster of its own and runs the posted ticks itself. Ticks
// posted before the last surface left run and find no target.
#include "plugins/video_render/linux/vsync.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mainthread/main_thread.h"

namespace render {
namespace {

struct VsMain {
  std::mutex m;
  std::condition_variable cv;
  std::deque<platform::mainthread::Task> tasks;
  VsMain() {
    platform::mainthread::setPoster([this](platform::mainthread::Task t) {
      std::lock_guard<std::mutex> l(m);
      tasks.push_back(std::move(t));
      cv.notify_all();
    });
  }
  ~VsMain() { platform::mainthread::setPoster({}); }
  // Waits for a posted tick and runs everything posted so far on this thread.
  bool RunTicks() {
    std::deque<platform::mainthread::Task> run;
    {
      std::unique_lock<std::mutex> l(m);
      if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return !tasks.empty(); }))
        return false;
      run.swap(tasks);
    }
    for (auto& t : run)
      t();
    return true;
  }
  void RunLeftovers() {
    std::deque<platform::mainthread::Task> run;
    {
      std::lock_guard<std::mutex> l(m);
      run.swap(tasks);
    }
    for (auto& t : run)
      t();
  }
};

struct VsTarget : IVsync {
  std::vector<std::string>* order;
  std::string name;
  std::thread::id thread;
  int ticks = 0;
  VsTarget(std::vector<std::string>* o, std::string n) : order(o), name(std::move(n)) {}
  void onVsync() override {
    ++ticks;
    thread = std::this_thread::get_id();
    order->push_back(name);
  }
};

TEST(Vsync, TicksFanOutOnTheMainThreadWhileSurfacesAreRegistered) {
  VsMain main;
  std::vector<std::string> order;
  VsTarget a(&order, "a"), b(&order, "b");
  VsyncHolder& h = VsyncHolder::shared();
  h.registerTarget(&a);
  h.registerTarget(&b);
  ASSERT_TRUE(main.RunTicks());
  EXPECT_GE(a.ticks, 1);
  EXPECT_EQ(a.ticks, b.ticks);
  EXPECT_EQ(std::this_thread::get_id(), a.thread);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ("b", order[0]);  // newest first
  EXPECT_EQ("a", order[1]);

  h.unregisterTarget(&b);
  order.clear();
  ASSERT_TRUE(main.RunTicks());
  EXPECT_FALSE(order.empty());
  EXPECT_EQ(std::count(order.begin(), order.end(), "b"), 0);

  // The last one leaves: the link stops; what it posted before runs and finds no target.
  h.unregisterTarget(&a);
  EXPECT_EQ(nullptr, h.vsync());
  int before = a.ticks;
  main.RunLeftovers();
  EXPECT_EQ(before, a.ticks);
}

TEST(Vsync, PausedLinkPostsNothing) {
  VsMain main;
  std::shared_ptr<Vsync> v = Vsync::Create();
  EXPECT_TRUE(v->paused());
  std::vector<std::string> order;
  VsTarget t(&order, "t");
  v->setVsyncTarget(&t);
  v->setPaused(false);
  ASSERT_TRUE(main.RunTicks());
  EXPECT_GE(t.ticks, 1);
  v->setPaused(true);
  main.RunLeftovers();  // ticks from before the pause still reach the target
  int before = t.ticks;
  // After a pause the link thread has ended: nothing new is posted.
  {
    std::lock_guard<std::mutex> l(main.m);
    EXPECT_TRUE(main.tasks.empty());
  }
  // A tick by hand reaches the target while the Vsync exists, and not once it has gone.
  v->onVsync();
  main.RunLeftovers();
  EXPECT_EQ(before + 1, t.ticks);
  v->onVsync();
  v.reset();
  main.RunLeftovers();
  EXPECT_EQ(before + 1, t.ticks);
}

}  // namespace
}  // namespace render
