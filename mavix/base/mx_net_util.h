// Which IPv4 interface carries the engine's traffic, its addresses, and whether it is Wi-Fi.
#pragma once

#include <cstdint>

struct mx_net_route {
  uint32_t family;  // always 2 (IPv4)
  uint32_t reserved[2];
  uint32_t gateway;  // network byte order
  char ifname[16];
};

// One IPv4 address of an interface, as the interface address list gives it.
struct mx_net_if_entry {
  char name[16];
  uint32_t flags;    // IFF_UP, IFF_LOOPBACK, ...
  uint32_t addr;     // network byte order
  uint32_t netmask;  // network byte order
};

struct mx_net_choice {
  mx_net_if_entry entry;
  uint32_t gateway_family;  // 2 when the default route runs over the chosen interface
  uint32_t gateway;
};

struct mx_net_active {
  char local[17];
  char gateway[17];
  char netmask[33];
  char ifname[517];
  char error[64];
};

// Lists the IPv4 interface addresses into a new array (freed with free); 0 or -1.
using mx_net_if_source_fn = int (*)(mx_net_if_entry** list, uint32_t* count);

// Tests point the /proc and /sys reads below another root and replace the address list.
void mx_net_util_set_root(const char* root);                 // null: "/"
void mx_net_util_set_if_source(mx_net_if_source_fn source);  // null: getifaddrs

int mx_net_util_default_routes(mx_net_route** list, uint32_t* count);
int mx_net_util_find_active(mx_net_choice* out);
int mx_net_util_active_interface(mx_net_active* record);
bool mx_net_util_is_wifi(const char* name);
int mx_net_util_net_type();
const char* mx_net_type_name(uint32_t code);
