// Named, typed values owned by a cell: guarded writes with veto, read hooks, and asynchronous
// writes completed later as transactions (one waiting value, optional rollback).
#pragma once

#include <cstdint>

#include "base/mx_signal.h"

struct mx_variant_s;

// Given the value of a failed transaction, returns a value to restore (one reference) or null.
using mx_property_restore_fn = mx_variant_s* (*)(mx_variant_s* failed);

enum : uint8_t {
  MX_PROPERTY_READABLE = 1 << 0,
  MX_PROPERTY_WRITABLE = 1 << 1,
  MX_PROPERTY_ASYNC = 1 << 2,
  MX_PROPERTY_ROLLING_BACK = 1 << 3,
};

struct mx_property {
  char* name;
  mx_variant_s* value;
  mx_signal* update;
  mx_signal* read;
  mx_signal* error;
  mx_property_restore_fn restore;
  mx_variant_s* queued;
  mx_variant_s* in_flight;
  int32_t exposed_id;
  int32_t awaited_id;
  int32_t last_id;
  uint8_t flags;
};

mx_property* mx_property_new(const char* name, uint8_t flags);
mx_property* mx_property_new_async(const char* name, mx_property_restore_fn restore, uint8_t flags);
void mx_property_free(mx_property* p);
bool mx_property_is_readable(const mx_property* p);
bool mx_property_is_writable(const mx_property* p);

int32_t mx_property_write(mx_property* p, mx_variant_s* value);
int32_t mx_property_trans_complete(mx_property* p, int32_t id, int32_t err, const char* message);
int32_t mx_property_trans_id(const mx_property* p);

void mx_property_set_bool(mx_property* p, bool x);
int32_t mx_property_set_int32(mx_property* p, int32_t x);
void mx_property_set_uint32(mx_property* p, uint32_t x);
void mx_property_set_str(mx_property* p, const char* text);
int32_t mx_property_set_value(mx_property* p, mx_variant_s* v);

mx_variant_s* mx_property_get_value(mx_property* p);
mx_variant_s* mx_property_peek(mx_property* p);
bool mx_property_get_bool(mx_property* p);
int32_t mx_property_get_int32(mx_property* p);
uint32_t mx_property_get_uint32(mx_property* p);
const char* mx_property_get_str(mx_property* p);

int32_t mx_property_watch(mx_property* p, mx_signal_fn function, void* context);
int32_t mx_property_unwatch(mx_property* p, mx_signal_fn function, void* context);
int32_t mx_property_on_read(mx_property* p, mx_signal_fn function, void* context);
int32_t mx_property_on_error(mx_property* p, mx_signal_fn function, void* context);
