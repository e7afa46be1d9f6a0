// The transport's built-in cell classes join the core's class table when the library loads, so
// that a channel's "send-ctrl" and a stream's chain find them by name.
#include <initializer_list>

#include "core/mx_cell.h"
#include "transport/mx_bitrate_ctrl.h"
#include "transport/mx_congestion_ctrl.h"
#include "transport/mx_frame_transport.h"
#include "transport/mx_nack_ctrl.h"
#include "transport/mx_paced_sender.h"
#include "transport/mx_packet_sender.h"
#include "transport/mx_packetizer.h"
#include "transport/mx_qoe.h"
#include "transport/mx_receive_path.h"
#include "transport/mx_send_ctrl.h"

namespace {

__attribute__((constructor)) void install_transport_classes() {
  for (const mx_cell_class* cls :
       {&mx_paced_sender_class, &mx_nack_ctrl_class, &mx_retrans_ctrl_class,
        &mx_congestion_ctrl_class, &mx_packetizer_class, &mx_packet_deliver_class,
        &mx_packet_receiver_class, &mx_recv_ctrl_class, &mx_packet_sender_class,
        &mx_send_ctrl_class, &mx_br_ctrl_class, &mx_qoe_class, &mx_frame_transport_class})
    mx_cell_builtin_class_install(cls);
}

}  // namespace
