#include "platform/notifycenter/notification_center.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace platform::notifycenter {

namespace {

struct Registration {
  std::string name;
  Observer fn;
  std::atomic<bool> live{true};
};

}  // namespace

struct NotificationCenter::State {
  mutable std::mutex mutex;
  int next_token = 1;
  std::map<int, std::shared_ptr<Registration>> entries;  // token order is registration order
};

NotificationCenter::NotificationCenter() : state_(std::make_unique<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::Default() {
  // Never destroyed: observers may leave during the process's exit.
  static auto* centre = new NotificationCenter;
  return *centre;
}

int NotificationCenter::AddObserver(const std::string& name, Observer observer) {
  if (!observer)
    return 0;
  auto reg = std::make_shared<Registration>();
  reg->name = name;
  reg->fn = std::move(observer);
  std::lock_guard<std::mutex> g(state_->mutex);
  int token = state_->next_token++;
  state_->entries.emplace(token, std::move(reg));
  return token;
}

void NotificationCenter::RemoveObserver(int token) {
  std::lock_guard<std::mutex> g(state_->mutex);
  auto it = state_->entries.find(token);
  if (it == state_->entries.end())
    return;
  it->second->live = false;
  state_->entries.erase(it);
}

void NotificationCenter::Post(const std::string& name, int64_t value) {
  std::vector<std::shared_ptr<Registration>> snapshot;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    for (const auto& [token, reg] : state_->entries) {
      if (reg->name == name)
        snapshot.push_back(reg);
    }
  }
  // Called without the lock, so an observer may register, remove and post.
  for (const auto& reg : snapshot) {
    if (reg->live)
      reg->fn(value);
  }
}

size_t NotificationCenter::ObserverCount(const std::string& name) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  size_t n = 0;
  for (const auto& [token, reg] : state_->entries)
    n += reg->name == name ? 1 : 0;
  return n;
}

}  // namespace platform::notifycenter
