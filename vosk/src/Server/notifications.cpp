#include "vosk/src/Server/notifications.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/mainthread/main_thread.h"

namespace vosk::notifications {
namespace {

std::mutex g_mu;
std::map<std::uint64_t, std::pair<std::string, Observer>> g_observers;
std::uint64_t g_next = 0;

}  // namespace

std::uint64_t addObserver(const std::string& name, Observer observer) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_observers[++g_next] = {name, std::move(observer)};
  return g_next;
}

void removeObserver(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_observers.erase(id);
}

void postOnMain(const std::string& name, const void* object) {
  {
    // Nothing is queued for a name nobody observes (the host may never drain the queue).
    std::lock_guard<std::mutex> lock(g_mu);
    bool observed = false;
    for (auto& [id, entry] : g_observers)
      observed = observed || entry.first == name;
    if (!observed)
      return;
  }
  platform::mainthread::post([name, object] {
    std::vector<Observer> run;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      for (auto& [id, entry] : g_observers)
        if (entry.first == name)
          run.push_back(entry.second);
    }
    for (auto& fn : run)
      fn(object);
  });
}

}  // namespace vosk::notifications
