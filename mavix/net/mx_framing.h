// Receive framing of stream connections: received bytes gather in the connection's raw chain
// and whole messages are cut from it by length, by the framing hook, or as they come.
#pragma once

#include <cstdint>

struct mx_buffer;
struct mx_connection;
struct mx_msg;

// A writable area at the tail of the raw chain (a new buffer is chained when the tail has no
// more than the minimum free); null without memory. `pool` is the receive pool.
uint8_t* mx_conn_read_area(mx_connection* c, mx_buffer** pool, uint32_t* len);
// Counts n bytes written into the last area.
void mx_conn_read_commit(mx_connection* c, uint32_t n);
// Cuts every whole message; deliver takes the message's reference. 0, or MX_EFAIL (-1) when the
// framing hook failed (the expected length is cleared).
int32_t mx_conn_frame(mx_connection* c, void (*deliver)(mx_connection* c, mx_msg* m));
