#include "reporter/hzq_lifecycle.h"

#include <map>
#include <mutex>
#include <vector>

#include "model/hzq_model_base.h"

namespace hzq {
namespace {

struct Observers {
  std::mutex lock;
  int next = 1;
  std::map<int, LifecycleObserver> all;
};

Observers& observers() {
  static auto* const o = new Observers();
  return *o;
}

}  // namespace

int addLifecycleObserver(LifecycleObserver observer) {
  Observers& o = observers();
  std::lock_guard<std::mutex> g(o.lock);
  int id = o.next++;
  o.all[id] = std::move(observer);
  return id;
}

void removeLifecycleObserver(int id) {
  Observers& o = observers();
  std::lock_guard<std::mutex> g(o.lock);
  o.all.erase(id);
}

void postAppLifecycleEvent(int64_t event) {
  HzqInfo* info = HzqInfo::sharedInfo();
  info->lastEvent = event;
  if (info->lifecycleEventBlock)
    info->lifecycleEventBlock(event);
  std::vector<LifecycleObserver> copy;
  {
    Observers& o = observers();
    std::lock_guard<std::mutex> g(o.lock);
    for (const auto& [id, fn] : o.all)
      copy.push_back(fn);
  }
  // Observers read the number from the information object, as the notification carries none.
  for (const auto& fn : copy)
    fn(info->lastEvent);
}

}  // namespace hzq
