#include "platform/connectivity/connectivity.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace platform::connectivity {

namespace {
Connectivity* g_current = nullptr;

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}
}  // namespace

const char* toString(ConnectivityType type) {
  switch (type) {
    case ConnectivityType::wifi:
      return "wifi";
    case ConnectivityType::mobile:
      return "mobile";
    case ConnectivityType::ethernet:
      return "ethernet";
    case ConnectivityType::vpn:
      return "vpn";
    case ConnectivityType::bluetooth:
      return "bluetooth";
    case ConnectivityType::other:
      return "other";
    case ConnectivityType::none:
      return "none";
  }
  return "none";
}

bool isUsable(ConnectivityType type) {
  return type == ConnectivityType::mobile || type == ConnectivityType::wifi ||
         type == ConnectivityType::ethernet || type == ConnectivityType::vpn;
}

Connectivity::Subscription Connectivity::subscribe(Listener listener) {
  const Subscription id = next_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void Connectivity::unsubscribe(Subscription id) {
  listeners_.erase(id);
}

void Connectivity::notify(ConnectivityType type) {
  // A listener may unsubscribe while being told: walk a copy of the ids.
  std::vector<Subscription> ids;
  for (const auto& [id, _] : listeners_)
    ids.push_back(id);
  for (Subscription id : ids) {
    auto it = listeners_.find(id);
    if (it != listeners_.end()) {
      Listener l = it->second;
      l(type);
    }
  }
}

Connectivity& Connectivity::current() {
  static SystemConnectivity system;
  return g_current ? *g_current : system;
}

void Connectivity::setCurrent(Connectivity* source) {
  g_current = source;
}

ConnectivityType SystemConnectivity::checkConnectivity() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return ConnectivityType::none;
  ConnectivityType best = ConnectivityType::none;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr)
      continue;
    const unsigned flags = a->ifa_flags;
    if ((flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING))
      continue;
    const std::string name = a->ifa_name;
    ConnectivityType kind = ConnectivityType::ethernet;
    struct stat st {};
    if (stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0)
      kind = ConnectivityType::wifi;
    else if (startsWith(name, "tun") || startsWith(name, "tap") || startsWith(name, "wg") ||
             startsWith(name, "ppp"))
      kind = ConnectivityType::vpn;
    // A wired or wireless link outranks a tunnel riding on it.
    if (best == ConnectivityType::none || best == ConnectivityType::vpn)
      best = kind;
  }
  freeifaddrs(list);
  return best;
}

void SystemConnectivity::poll() {
  const ConnectivityType now = checkConnectivity();
  if (checked_ && now == last_)
    return;
  const bool first = !checked_;
  checked_ = true;
  last_ = now;
  if (!first)
    notify(now);
}

}  // namespace platform::connectivity
