#include "base/mx_net_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mx_log.h"
#include "mavix/src/mavix_types.h"

namespace {

std::string g_root = "/";
mx_net_if_source_fn g_source = nullptr;

std::string path_under_root(const char* rel) {
  std::string p = g_root;
  if (p.empty() || p.back() != '/')
    p += '/';
  return p + rel;
}

// The real interface address list.
int list_from_getifaddrs(mx_net_if_entry** list, uint32_t* count) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0)
    return MX_EFAIL;
  std::vector<mx_net_if_entry> out;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name)
      continue;
    mx_net_if_entry e{};
    snprintf(e.name, sizeof(e.name), "%s", i->ifa_name);
    e.flags = i->ifa_flags;
    e.addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    if (i->ifa_netmask)
      e.netmask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    out.push_back(e);
  }
  freeifaddrs(all);
  *count = static_cast<uint32_t>(out.size());
  *list = static_cast<mx_net_if_entry*>(malloc((out.empty() ? 1 : out.size()) * sizeof(out[0])));
  if (!*list)
    return MX_EFAIL;
  if (!out.empty())
    memcpy(*list, out.data(), out.size() * sizeof(out[0]));
  return 0;
}

bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool skipped_name(const char* name) {
  for (const char* p : {"lo", "vmnet", "vnic", "usb", "tun", "utun"}) {
    if (starts_with(name, p))
      return true;
  }
  return false;
}

void dotted(uint32_t addr, char* out, size_t n) {
  in_addr a{};
  a.s_addr = addr;
  if (!inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(n)))
    out[0] = '\0';
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

void mx_net_util_set_root(const char* root) {
  g_root = root ? root : "/";
}

void mx_net_util_set_if_source(mx_net_if_source_fn source) {
  g_source = source;
}

int mx_net_util_default_routes(mx_net_route** list, uint32_t* count) {
  if (!list || !count)
    return MX_EFAIL;
  *list = nullptr;
  *count = 0;
  FILE* f = fopen(path_under_root("proc/net/route").c_str(), "re");
  if (!f) {
    MX_LOG(5, "route table: cannot read %s", path_under_root("proc/net/route").c_str());
    return MX_EFAIL;
  }
  std::vector<mx_net_route> routes;
  char line[512];
  bool header = true;
  while (fgets(line, sizeof(line), f)) {
    if (header) {  // "Iface Destination Gateway ..."
      header = false;
      continue;
    }
    char name[64];
    unsigned dest = 0, gateway = 0, flags = 0;
    if (sscanf(line, "%63s %x %x %x", name, &dest, &gateway, &flags) != 4)
      continue;  // a malformed line names no route
    // The kernel prints the addresses as the raw 32-bit words: already network byte order.
    if (dest != 0 || gateway == 0 || strlen(name) >= sizeof(mx_net_route::ifname))
      continue;
    mx_net_route r{};
    r.family = 2;
    r.gateway = gateway;
    memcpy(r.ifname, name, strlen(name) + 1);
    routes.push_back(r);
  }
  fclose(f);
  if (routes.empty())
    return 0;
  *list = static_cast<mx_net_route*>(malloc(routes.size() * sizeof(mx_net_route)));
  if (!*list)
    return MX_EFAIL;
  memcpy(*list, routes.data(), routes.size() * sizeof(mx_net_route));
  *count = static_cast<uint32_t>(routes.size());
  return 0;
}

int mx_net_util_find_active(mx_net_choice* out) {
  if (!out)
    return MX_EFAIL;
  memset(out, 0, sizeof(*out));
  mx_net_if_entry* entries = nullptr;
  uint32_t n = 0;
  if ((g_source ? g_source : list_from_getifaddrs)(&entries, &n) != 0) {
    MX_LOG(5, "getifaddrs errno(%d) errmsg(%s)", errno, strerror(errno));
    return MX_EFAIL;
  }
  mx_net_route* routes = nullptr;
  uint32_t route_count = 0;
  mx_net_util_default_routes(&routes, &route_count);
  const mx_net_route* first = route_count > 0 ? &routes[0] : nullptr;

  const mx_net_if_entry* fallback = nullptr;
  const mx_net_if_entry* preferred = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const mx_net_if_entry& e = entries[i];
    if (!(e.flags & IFF_UP) || (e.flags & IFF_LOOPBACK) || skipped_name(e.name))
      continue;
    uint8_t first_byte = static_cast<uint8_t>(ntohl(e.addr) >> 24);
    if (first_byte == 0 || first_byte == 127 || first_byte == 169)
      continue;
    if (!fallback)
      fallback = &e;
    if (!preferred && first && first->gateway != 0 && starts_with(first->ifname, e.name))
      preferred = &e;
  }
  const mx_net_if_entry* chosen = preferred ? preferred : fallback;
  int rc = -1;
  if (chosen) {
    out->entry = *chosen;
    if (first && starts_with(first->ifname, chosen->name)) {
      out->gateway_family = first->family;
      out->gateway = first->gateway;
    }
    rc = 0;
  }
  free(routes);
  free(entries);
  return rc;
}

int mx_net_util_active_interface(mx_net_active* record) {
  if (!record)
    return MX_EFAIL;
  memset(record, 0, sizeof(*record));
  mx_net_choice c;
  if (mx_net_util_find_active(&c) != 0) {
    MX_LOG(2, "fail to get active net interface");
    return MX_EFAIL;
  }
  dotted(c.entry.addr, record->local, sizeof(record->local));
  dotted(c.entry.netmask, record->netmask, sizeof(record->netmask));
  if (c.gateway_family == 2)
    dotted(c.gateway, record->gateway, sizeof(record->gateway));
  snprintf(record->ifname, sizeof(record->ifname), "%s", c.entry.name);
  return 0;
}

bool mx_net_util_is_wifi(const char* name) {
  if (!name)
    return false;
  std::string dir = path_under_root("sys/class/net");
  DIR* d = opendir(dir.c_str());
  if (!d)
    return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.')
      names.push_back(e->d_name);
  }
  closedir(d);
  // Directory order is arbitrary: take the first match in name order so the answer is stable.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (!starts_with(n.c_str(), name))
      continue;
    std::string base = dir + "/" + n;
    if (exists(base + "/wireless") || exists(base + "/phy80211"))
      return true;
    FILE* f = fopen((base + "/uevent").c_str(), "re");
    bool wlan = false;
    if (f) {
      char line[256];
      while (fgets(line, sizeof(line), f)) {
        if (strcmp(line, "DEVTYPE=wlan\n") == 0 || strcmp(line, "DEVTYPE=wlan") == 0)
          wlan = true;
      }
      fclose(f);
    }
    return wlan;
  }
  return false;
}

int mx_net_util_net_type() {
  mx_net_choice c;
  if (mx_net_util_find_active(&c) != 0) {
    MX_LOG(2, "fail to get active net interface");
    return 0;
  }
  MX_LOG(5, "active net interface name(%s)", c.entry.name);
  return mx_net_util_is_wifi(c.entry.name) ? 6 : 7;
}

const char* mx_net_type_name(uint32_t code) {
  static const char* const names[] = {"unreachable", "unknown", "2G",   "3G",
                                      "4G",          "5G",      "wifi", "wired"};
  return code < 8 ? names[code] : "invalid";
}
