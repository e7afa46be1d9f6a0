// The signalling modules join the core's start list when the library loads: the HTTP
// connection class, the application channel driver and the common protocol-buffer module.
#include "core/mx_module.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_http_channel/av_http_channel.h"
#include "plugins/http/mx_http_conn.h"

namespace {

__attribute__((constructor)) void install_signalling() {
  mx_module_install(&mx_http_module);
  mx_module_install(&mx_av_http_channel_module);
  mx_module_install(&mx_av_common_module);
}

}  // namespace
