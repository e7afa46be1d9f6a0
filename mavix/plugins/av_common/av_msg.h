// Signalling messages: the message tables of the room protocol (descriptors registered per
// family) and the creation of messages whose body is made by their row.
#pragma once

#include <cstdint>

struct mx_module;
struct mx_msg;
struct mx_msg_desc;

// A message of `id` from the core's cache with its row's body; the body (its prefix), or
// null for id 0, an unknown family or id, or a row that makes no body.
void* mx_av_msg_new_body(uint32_t id, uint16_t sub);
// The same, returning the message with `flags` added (the quality report's form).
mx_msg* mx_av_msg_new(uint32_t id, uint32_t flags);
// Gives an existing (received) message the row and a new body of `id`.
void* mx_av_msg_bind(mx_msg* message, uint32_t id, uint16_t sub);

// Registers the tables of the room protocol with the core once per core (families 7, 8, 11,
// 12, 13, 14, 15, 16, 17, 22 and 23) and their names in the codec's name map; 0 or an error.
int32_t mx_av_msg_tables_register();
// Drops the sequence states the tables share (the core frees the family entries).
void mx_av_msg_tables_release();
// Gives a row its handler (the room session's); -106 when the row does not exist.
int32_t mx_av_msg_set_handler(uint16_t family,
                              uint32_t id,
                              int32_t (*handler)(void* user, mx_msg* message));

// Ids given by this engine to records the room protocol receives but numbers nowhere.
constexpr uint32_t kMxAvPutinfoRspId = 7013;  // device-configuration reply (family 22)
constexpr uint32_t kMxAvDpbCtrlId = 6077;     // fast-control DPB entry

extern mx_module mx_av_common_module;
