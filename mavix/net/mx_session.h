// The first part of the room session: the connector child "conn", the session's signals, the
// switch from one connector to another on a redirect, and the encrypted session ticket.
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_connector;
struct mx_lock;
struct mx_map;
struct mx_signal;
struct mx_string;
struct mx_variant_s;

constexpr int kMxSessionMaps = 8;

struct mx_session {
  mx_cell* cell;
  mx_lock* lock;  // "sess_lock_in"
  mx_signal* s_conn;
  mx_connector* connector;       // of the child "conn"
  mx_map* maps[kMxSessionMaps];  // filled by the room session, freed here
};

struct mx_session_ticket_info {
  uint32_t app_id;
  uint32_t relation_id;
  uint64_t account;
  uint32_t account_type;
  uint8_t secret_key[16];  // from the host at run time; never kept, never logged
  int32_t expiry_s;        // from now
  uint32_t auth_bits;
};

// 0 or MX_EINVAL (-3) (defined with the channel join).
int32_t mx_session_check_params(mx_variant_s* params);

int32_t mx_session_new(mx_cell* cell, mx_session* out);
// The cell's private data starts with an mx_session.
int32_t mx_session_setup(mx_cell* cell, mx_variant_s* params);
void mx_session_stop(mx_cell* cell);
// Returns the previous connector, or null when there is none or `next` is null.
mx_connector* mx_session_switch_connector(mx_session* session, mx_connector* next);
// Frees the maps, the lock and the record (allocated with mx_mem_alloc as the first part of
// the session cell's private data).
void mx_session_free(mx_session* session);

// The ticket encrypted under the info's secret key; null without info.
mx_string* mx_session_ticket(const mx_session_ticket_info* info);
