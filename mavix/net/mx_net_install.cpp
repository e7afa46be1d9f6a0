// The network layer's classes and modules join the core's tables when the library loads, so that
// every start-up opens the libuv driver and the gateway ping in their table slots.
#include "core/mx_module.h"
#include "net/mx_net_channel.h"
#include "plugins/libuv/conn_libuv.h"
#include "plugins/net_ping/net_ping.h"

namespace {

__attribute__((constructor)) void install_network_layer() {
  mx_net_classes_install();
  mx_module_install(&mx_libuv_module);
  mx_module_install(&mx_net_ping_module);
}

}  // namespace
