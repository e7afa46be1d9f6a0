// The network channel (class "net-channel") between a connector and one connection of a
// network driver, and the connector (class "connector"): a state loop that starts a channel,
// runs a handshake, reports to its parent, says goodbye and closes.
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_cell_class;
struct mx_connection;
struct mx_lock;
struct mx_msg;
struct mx_msg_desc;
struct mx_msg_dispatcher;
struct mx_signal;
struct mx_variant_s;
struct mx_buffer;

struct mx_net_channel {
  mx_cell* cell;
  mx_cell* driver_cell;
  mx_variant_s* conn_params;
  mx_connection* conn;
  mx_lock* lock;       // "chn-lock"
  mx_lock* loss_lock;  // "chn-loss-proc-lock"
  mx_signal* s_conn;
  mx_signal* s_read;
  mx_signal* s_sent;
  mx_signal* s_update;
  mx_signal* s_recovered;
  int32_t last_result;
  int32_t (*encode)(mx_net_channel* ch, mx_msg* m, const mx_msg_desc* desc);
  int32_t (*decode)(mx_net_channel* ch, mx_msg* m);
  int32_t (*send)(mx_net_channel* ch, mx_msg* m);
  int32_t (*read_handler)(mx_net_channel* ch, mx_msg* m);
  uint8_t conn_event;
  uint8_t connected;
  uint8_t closed;
  uint8_t direct;
};

int32_t mx_net_channel_send(mx_net_channel* ch, mx_msg* m);
void mx_net_channel_set_partial(mx_net_channel* ch,
                                int32_t (*hook)(mx_connection*, mx_buffer*, uint32_t*));

enum : uint8_t {
  MX_CONNECTOR_ASYNC_STOP = 0x1,
  MX_CONNECTOR_BACK = 0x2,
  MX_CONNECTOR_CONNECTED = 0x4,
  MX_CONNECTOR_CLOSED = 0x10,
};

enum : int32_t {
  MX_CONNECTOR_INIT = 0,
  MX_CONNECTOR_CONNECTING = 1,
  MX_CONNECTOR_HANDSHAKING = 2,
  MX_CONNECTOR_CONNECT_DONE = 3,
  MX_CONNECTOR_BYE = 4,
  MX_CONNECTOR_CLOSED_STATE = 5,
  MX_CONNECTOR_LOOP_RUNNING = 6,
};

struct mx_connector {
  mx_cell* cell;
  int32_t state;
  mx_lock* lock;
  mx_net_channel* channel;
  mx_signal* channel_sent;
  mx_msg_dispatcher* dispatcher;
  int64_t last_recv_s;
  int32_t last_result;
  int32_t retry_count;
  int32_t retry_limit;
  int64_t setup_ms;
  int64_t start_ms;
  uint8_t flags;
  int32_t (*prepare)(mx_connector* c);
  int32_t (*init)(mx_connector* c);
  int32_t (*handshake)(mx_connector* c);
  int32_t (*bye)(mx_connector* c);
  int32_t (*raw_handler)(mx_connector* c, mx_msg* m);
};

void* mx_connector_new(mx_cell* cell);
void mx_connector_destroy(mx_cell* cell);
int32_t mx_connector_setup(mx_cell* cell, mx_variant_s* params);
int32_t mx_connector_cycle_start(mx_cell* cell);
void mx_connector_cycle_once(mx_cell* cell);
void mx_connector_cycle_stop(mx_cell* cell);
int32_t mx_connector_run(mx_cell* cell, int32_t result);
int32_t mx_connector_send(mx_connector* c, mx_msg* m);
int32_t mx_connector_set_raw_handler(mx_connector* c, int32_t (*handler)(mx_connector*, mx_msg*));
void mx_connector_set_handler_context(mx_connector* c, void* context);
void mx_connector_release(mx_connector* c);

extern const mx_cell_class mx_net_channel_class;
extern const mx_cell_class mx_connector_class;
// Installs "net-channel" and "connector" among the built-in classes.
void mx_net_classes_install();
