// The process's default notification centre, without a UI toolkit: one part of the process
// posts a name with an integer value ("NetworkRecovery" 1), and every observer registered
// for that name runs at once, on the posting thread, in the order of registration.
//
//   int token = NotificationCenter::Default().AddObserver("NetworkRecovery",
//                                                         [](int64_t v) { ... });
//   NotificationCenter::Default().Post("NetworkRecovery", 1);
//   NotificationCenter::Default().RemoveObserver(token);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::notifycenter {

using Observer = std::function<void(int64_t value)>;

class NotificationCenter {
 public:
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& Default();

  // A positive token for RemoveObserver; an empty function is not registered (0).
  int AddObserver(const std::string& name, Observer observer);
  // After it returns, the observer is not called by later posts, nor by the rest of a
  // delivery that is under way on another thread or in a caller up the stack.
  void RemoveObserver(int token);
  // Calls the observers of `name` registered when the post began. Observers may add or
  // remove observers (their own included) and post again.
  void Post(const std::string& name, int64_t value);
  size_t ObserverCount(const std::string& name) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::notifycenter
