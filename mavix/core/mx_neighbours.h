// Services of the engine's other layers (media graph and devices, room session and signalling)
// that the start-up and the path functions call. They are weak references: a library built
// without that layer leaves them null, and the callers say so instead of acting.
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_variant_s;

int32_t mx_join_channel(const char* channel_id, mx_variant_s* params) __attribute__((weak));
int32_t mx_leave_channel(const char* channel_id) __attribute__((weak));
mx_cell* mx_device_root_add_device(const char* parent,
                                   const char* name,
                                   const char* class_name,
                                   mx_variant_s* params) __attribute__((weak));
void mx_ssl_init() __attribute__((weak));
void mx_ssl_cleanup() __attribute__((weak));
