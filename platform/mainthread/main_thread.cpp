#include "platform/mainthread/main_thread.h"

#include <deque>
#include <mutex>
#include <utility>

namespace platform::mainthread {
namespace {

struct State {
  // Held while the poster is called, so tasks reach it in exactly the posting order.
  std::mutex mutex;
  Poster poster;
  std::deque<Task> queue;
};

State& state() {
  static State* s = new State;  // never destroyed: posts may come during static teardown
  return *s;
}

}  // namespace

void setPoster(Poster poster) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.poster = std::move(poster);
  if (!s.poster)
    return;
  while (!s.queue.empty()) {
    Task t = std::move(s.queue.front());
    s.queue.pop_front();
    s.poster(std::move(t));
  }
}

bool hasPoster() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<bool>(s.poster);
}

void post(Task task) {
  if (!task)
    return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.poster)
    s.poster(std::move(task));
  else
    s.queue.push_back(std::move(task));
}

std::size_t runPending() {
  State& s = state();
  std::deque<Task> round;
  {
    std::lock_guard lock(s.mutex);
    round.swap(s.queue);
  }
  std::size_t n = 0;
  for (Task& t : round) {
    t();
    ++n;
  }
  return n;
}

std::size_t runUntilIdle(std::size_t maxRounds) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < maxRounds; ++i) {
    std::size_t n = runPending();
    if (n == 0)
      break;
    total += n;
  }
  return total;
}

std::size_t pendingCount() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.queue.size();
}

std::size_t discardPending() {
  State& s = state();
  std::deque<Task> dropped;
  {
    std::lock_guard lock(s.mutex);
    dropped.swap(s.queue);
  }
  return dropped.size();  // destroyed here, outside the lock
}

}  // namespace platform::mainthread
