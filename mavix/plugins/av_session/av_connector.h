// The room connector (class "av_connector"): asks the room service for the room's access
// points and session key, connects to them in turn, enters the room, carries the room's
// signalling and media between the session and the network channel, watches the link for
// silence and leaves the room.
#pragma once

#include <cstdint>

#include "net/mx_net_channel.h"
#include "plugins/av_session/av_data_path.h"
#include "plugins/av_session/av_stats.h"

struct mx_av_head_info;
struct mx_cell;
struct mx_cryptor;
struct mx_msg;
struct mx_signal;
struct mx_string;
struct mx_variant_s;

struct mx_av_ap {
  mx_av_ap* next;
  uint32_t address;  // IPv4, network order as received
  uint16_t port;
  uint8_t flags;  // bit 0 TCP (else UDP), bit 1 over IPv6
};

// The join information, built at setup from the preferences; owned by the connector.
struct mx_av_room_info {
  mx_string* key;  // session key: a secret, never logged
  uint32_t relation_id;
  uint32_t service_type;
  uint32_t account_type;
  uint64_t auth_bits;
  mx_string* auth_buffer;  // a secret, never logged
  int32_t encrypt_type;
  mx_string* business_id;
  mx_string* extra;
  int32_t scheme;
  int32_t role_type;
  uint8_t flags;
  uint32_t room_num;
  uint32_t client_seq;
  uint32_t create_time;
  uint32_t flag;
  uint32_t acc_type;
  uint32_t client_ip;
};

// What the session's reporter writes at each upload for the account's report record.
struct mx_av_account_record {
  uint32_t kind;  // 7 once a report was written
  uint32_t rtt;   // ms
  uint32_t recv_real, recv_expected, recv_bytes;
};

struct mx_av_connector {
  mx_connector base;  // first: the connector base works on the same record
  mx_cell* app_channel;
  mx_cell* profile_report;
  uint32_t app_id;
  uint64_t account;
  uint32_t room_id;
  uint64_t room_id_ex;
  uint32_t query_seq;
  uint32_t message_seq;
  uint16_t packet_seq;
  uint32_t location;
  mx_av_head_info* head_info;
  mx_av_room_info room;
  mx_av_ap* points;
  bool conf_master;
  bool query_registered;
  bool loader_watched;
  bool in_room;
  mx_av_ap* current;
  int32_t end_result;
  int64_t query_start_ms;
  int64_t create_start_ms;
  // Data path (filled at room entry; read on the network thread while the room is entered).
  mx_cell* deliver;     // the channel's "packet-deliver"
  mx_signal* on_sent;   // "s_on_sent" of the channel's "send-ctrl"
  mx_cell* users;       // the session's "users": received media to its member tracks
  uint8_t lan_flags;    // kMxAvLan*
  mx_cryptor* cryptor;  // of the current access point, with "preference.ssl-connection"
  int32_t cipher_type;  // 0 none, 1 AES-128-GCM, 2 ChaCha20
  mx_av_stats stats;
  mx_av_account_record account_record;
  mx_cell* lan_relay;  // "lan-relay", attached to the first connector (av_lan_link)
};

void* mx_av_connector_new(mx_cell* cell);
void mx_av_connector_destroy(mx_cell* cell);
int32_t mx_av_connector_setup(mx_cell* cell, mx_variant_s* params);
void mx_av_connector_cycle_stop(mx_cell* cell);

int32_t mx_av_connector_on_response(mx_av_connector* c, mx_msg* message);
int32_t mx_av_connector_auto_reply(mx_av_connector* c, mx_msg* message);
// Makes the connector the session's active one (its "s_in" slot and automatic replies), or
// takes its "s_in" slot away.
void mx_av_connector_take_session(mx_av_connector* c, bool take);
// Handler of S2CCommonChannelReq in the session's table (called with the session): a
// conference status other than "entered" makes the connector leave the room.
int32_t mx_av_connector_on_common_channel(void* session, mx_msg* message);

extern const mx_cell_class mx_av_connector_class;
