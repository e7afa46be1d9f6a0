// Channels (one joined room) and streams (one media track of it): the built-in classes
// "channel" and "stream", the join and leave behind the exported functions, and the events
// "event.channel" and "event.stream".
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_cell_class;
struct mx_signal;
struct mx_variant_s;

int32_t mx_channel_check_params(mx_variant_s* params);
int32_t mx_session_check_params(mx_variant_s* params);
int32_t mx_channel_add_stream(mx_cell* channel, const char* id, mx_variant_s* params);
int32_t mx_channel_remove_stream(mx_cell* channel, const char* id);
int32_t mx_channel_add_aux_msg_signal(mx_cell* channel, const char* business_id, mx_signal* s);
int32_t mx_channel_remove_aux_msg_signal(mx_cell* channel, const char* business_id, mx_signal* s);
void mx_stream_fire_event(mx_cell* stream, int32_t type, int32_t err, const char* err_msg);

extern const mx_cell_class mx_channel_class;
extern const mx_cell_class mx_stream_class;
