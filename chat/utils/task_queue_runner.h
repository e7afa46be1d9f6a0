// A one-at-a-time asynchronous queue: items are handed to the task in order, each
// after a fixed pause, so a burst never runs the task concurrently. The queue is
// bounded: when full, the oldest item goes and the next drain first hands the
// task one overflow item saying how many were lost.
#pragma once

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

template <typename Item>
class TaskQueueRunner {
 public:
  using Task = std::function<QCoro::Task<void>(Item)>;
  using OverflowItem = std::function<Item(std::size_t dropped)>;

  TaskQueueRunner(Task task, std::int64_t pauseMs, std::size_t capacity, OverflowItem overflow)
      : state_(std::make_shared<State>()) {
    state_->task = std::move(task);
    state_->pauseMs = pauseMs;
    state_->capacity = capacity ? capacity : 1;
    state_->overflow = std::move(overflow);
  }

  // Appends the item and starts the drain loop unless one is running.
  void add(Item item) {
    auto& s = *state_;
    if (s.queue.size() >= s.capacity) {
      s.queue.pop_front();
      ++s.dropped;
    }
    s.queue.push_back(std::move(item));
    platform::async::spawn(drain(state_));
  }

  // The running loop stops after its current item and drops the queue; when idle,
  // the next loop drops its queue at once.
  void breakTask() { state_->breakFlag = true; }

  std::size_t pending() const { return state_->queue.size(); }
  bool running() const { return state_->running; }
  bool breaking() const { return state_->breakFlag; }

 private:
  struct State {
    Task task;
    std::int64_t pauseMs = 0;
    std::size_t capacity = 0;
    OverflowItem overflow;
    std::deque<Item> queue;
    std::size_t dropped = 0;
    bool running = false;
    bool breakFlag = false;
  };

  // The state is shared with the loop, so the loop outlives nothing it uses.
  static QCoro::Task<void> drain(std::shared_ptr<State> s) {
    if (s->queue.empty() || s->running)
      co_return;
    s->running = true;
    while (!s->queue.empty() && !s->breakFlag) {
      co_await platform::async::sleepFor(s->pauseMs);
      if (s->breakFlag || s->queue.empty())
        break;
      Item item;
      if (s->dropped && s->overflow) {
        item = s->overflow(s->dropped);
        s->dropped = 0;
      } else {
        item = std::move(s->queue.front());
        s->queue.pop_front();
      }
      try {
        co_await s->task(std::move(item));
      } catch (...) {
        // A failed item never stops the items behind it.
      }
    }
    s->running = false;
    if (s->breakFlag) {
      s->queue.clear();
      s->dropped = 0;
      co_await platform::async::sleepFor(100);
      s->breakFlag = false;
    }
  }

  std::shared_ptr<State> state_;
};
