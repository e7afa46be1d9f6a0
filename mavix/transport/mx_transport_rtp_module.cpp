// The module "transport.rtp": the RTP message types and the RTP transport classes, registered
// when the engine opens its modules.
#include <initializer_list>

#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_rtp_packetizer.h"
#include "transport/mx_rtp_receive.h"
#include "transport/mx_rtp_send.h"

namespace {

int32_t transport_rtp_open() {
  int32_t rc = mx_rtp_init();
  if (rc != 0)
    return rc;
  for (const mx_cell_class* cls : {&mx_rtp_sender_class, &mx_rtp_receiver_class,
                                   &mx_rtp_packetizer_class, &mx_rtp_deliver_class}) {
    if (mx_cell_class_register(cls) != 0)
      return MX_EFAIL;
  }
  return 0;
}

void transport_rtp_close() {}

mx_module g_transport_rtp_module = {"transport.rtp",     nullptr, "rtp transport module for mavix",
                                    "media engine team", 0,       transport_rtp_open,
                                    transport_rtp_close};

__attribute__((constructor)) void install_transport_rtp() {
  mx_module_install(&g_transport_rtp_module);
}

}  // namespace
