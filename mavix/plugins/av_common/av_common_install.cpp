// The signalling modules join the core's start list when the library loads: the HTTP
// connection class, the application channel driver and the common protocol-buffer module.
#include "core/mx_module.h"
#include "plugins/av_common/av_msg.h"

namespace {

__attribute__((constructor)) void install_signalling() {
  mx_module_install(&mx_av_common_module);
}

}  // namespace
