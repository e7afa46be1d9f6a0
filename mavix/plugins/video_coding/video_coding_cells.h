// What the cells of video coding share in their class entries: plain `s_in` and `s_out`
// signals, properties watched from setup, and cycle entries with nothing to do.
#pragma once

#include <cstdint>

#include "base/mx_signal.h"

struct mx_cell;
struct mx_property;

// Makes `s_in` and `s_out` where the cell has none; false when one cannot be made.
bool mx_vc_plain_signals(mx_cell* cell);
// The readable and writable property `name` (a dict when `dict`), made when absent, watched by
// `fn` with `context`; null when it cannot be made.
mx_property* mx_vc_watch_property(mx_cell* cell,
                                  const char* name,
                                  bool dict,
                                  mx_signal_fn fn,
                                  void* context);
// Stops watching `name` when the property exists.
void mx_vc_unwatch_property(mx_cell* cell, const char* name, mx_signal_fn fn, void* context);
int32_t mx_vc_start_nothing(mx_cell* cell);
void mx_vc_stop_nothing(mx_cell* cell);
