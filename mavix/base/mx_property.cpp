#include "base/mx_property.h"

#include <cstdlib>
#include <mutex>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"

namespace {

int32_t next_id(mx_property* p) {
  p->last_id = p->last_id == -1 ? 1 : static_cast<int32_t>(static_cast<uint32_t>(p->last_id) + 1);
  return p->last_id;
}

int32_t emit_update(mx_property* p) {
  return p->update ? mx_signal_emit(p->update, p) : MX_EFAIL;
}

void emit_read(mx_property* p) {
  if (p->read)
    mx_signal_emit(p->read, p);
}

// Begins a transaction with the queued value (there is one).
int32_t begin(mx_property* p) {
  p->in_flight = p->queued;
  p->queued = nullptr;
  int32_t id = next_id(p);
  p->awaited_id = id;
  p->exposed_id = id;
  MX_LOG(5, "===>[ASYNC-PROP] '%s' %p trans begin %d\n", p->name, static_cast<void*>(p), id);
  mx_variant_s* previous = p->value;
  p->value = p->in_flight;
  int32_t rc = emit_update(p);
  p->value = previous;
  p->exposed_id = 0;
  if (rc != 0) {
    mx_variant_release(p->in_flight);
    p->in_flight = nullptr;
    MX_LOG(5, "===>[ASYNC-PROP] '%s' %p  trans failed %d\n", p->name, static_cast<void*>(p), id);
    p->awaited_id = 0;
  }
  return rc;
}

// Makes a fresh int32 0 when the property has no value yet.
mx_variant_s* ensure_value(mx_property* p) {
  if (!p->value)
    p->value = mx_variant_new_int32(0);
  return p->value;
}

}  // namespace

mx_property* mx_property_new(const char* name, uint8_t flags) {
  auto* p = static_cast<mx_property*>(mx_mem_alloc(sizeof(mx_property)));
  if (!p)
    return nullptr;
  p->name = mx_strdup(name ? name : "");
  p->value = mx_variant_new_int32(0);
  p->update = mx_signal_new("update", p);
  if (!p->name || !p->value || !p->update) {
    mx_property_free(p);
    return nullptr;
  }
  p->flags = flags & (MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
  return p;
}

mx_property* mx_property_new_async(const char* name,
                                   mx_property_restore_fn restore,
                                   uint8_t flags) {
  mx_property* p = mx_property_new(name, flags);
  if (!p)
    return nullptr;
  p->flags |= MX_PROPERTY_ASYNC;
  p->restore = restore;
  return p;
}

void mx_property_free(mx_property* p) {
  if (!p)
    return;
  mx_variant_release(p->value);
  mx_variant_release(p->queued);
  mx_variant_release(p->in_flight);
  mx_signal_free(p->update);
  mx_signal_free(p->read);
  mx_signal_free(p->error);
  free(p->name);
  mx_mem_free(p);
}

bool mx_property_is_readable(const mx_property* p) {
  return p && (p->flags & MX_PROPERTY_READABLE);
}

bool mx_property_is_writable(const mx_property* p) {
  return p && (p->flags & MX_PROPERTY_WRITABLE);
}

int32_t mx_property_write(mx_property* p, mx_variant_s* value) {
  if (!p || !value)
    return MX_EINVAL;
  if (!(p->flags & MX_PROPERTY_ASYNC)) {
    mx_variant_s* kept = p->value;
    p->value = value;  // borrowed while the handlers look at it
    int32_t rc = emit_update(p);
    if (rc != 0) {
      p->value = kept;
      return rc;
    }
    p->value = mx_variant_copy(nullptr, value);
    if (!p->value) {
      p->value = kept;
      return MX_ENOMEM;
    }
    mx_variant_release(kept);
    return 0;
  }
  mx_variant_s* copy = mx_variant_copy(nullptr, value);
  if (!copy)
    return MX_ENOMEM;
  mx_variant_release(p->queued);
  p->queued = copy;
  if (p->in_flight)
    return 0;
  return begin(p);
}

int32_t mx_property_trans_complete(mx_property* p, int32_t id, int32_t err, const char* message) {
  if (!p)
    return MX_EINVAL;
  MX_LOG(5, "===>[ASYNC-PROP] '%s' %p trans complete %d:%d\n", p->name, static_cast<void*>(p), id,
         p->awaited_id);
  if (!p->in_flight || p->awaited_id == 0 || id != p->awaited_id)
    return MX_EINVAL;
  p->awaited_id = 0;
  int32_t rc = 0;
  if (!(p->flags & MX_PROPERTY_ROLLING_BACK)) {
    if (p->error) {
      mx_variant_s* d = mx_variant_new_dict();
      if (!d)
        return MX_ENOMEM;
      mx_vdict_set_str(d, "name", p->name);
      mx_vdict_set_int32(d, "err", err);
      mx_vdict_set_str(d, "err-msg", message ? message : "");
      mx_signal_emit(p->error, d);
      mx_variant_release(d);
    }
    mx_variant_s* restored = nullptr;
    if (err == 0) {
      mx_variant_release(p->value);
      p->value = p->in_flight;
      p->in_flight = nullptr;
    } else if (p->restore && (restored = p->restore(p->in_flight)) != nullptr) {
      int32_t rid = next_id(p);
      p->awaited_id = rid;
      p->exposed_id = rid;
      p->flags |= MX_PROPERTY_ROLLING_BACK;
      mx_variant_s* old = p->value;
      p->value = restored;
      int32_t urc = emit_update(p);
      mx_variant_s* copy = urc == 0 ? mx_variant_copy(nullptr, restored) : nullptr;
      p->exposed_id = 0;
      if (copy) {
        p->value = copy;
        mx_variant_release(old);
        MX_LOG(5, "===>[ASYNC-PROP] '%s' %p  trans roll back ok %d\n", p->name,
               static_cast<void*>(p), rid);
        mx_variant_release(restored);
        return 0;  // the failed value stays in flight until the rollback completes
      }
      p->value = old;
      mx_variant_release(restored);
      MX_LOG(5, "===>[ASYNC-PROP] '%s' %p  trans roll back failed %d\n", p->name,
             static_cast<void*>(p), rid);
      p->flags &= static_cast<uint8_t>(~MX_PROPERTY_ROLLING_BACK);
      p->awaited_id = 0;
      rc = urc != 0 ? urc : MX_ENOMEM;
    }
  }
  mx_variant_release(p->in_flight);
  p->in_flight = nullptr;
  p->flags &= static_cast<uint8_t>(~MX_PROPERTY_ROLLING_BACK);
  if (p->queued)
    return begin(p);
  return rc;
}

int32_t mx_property_trans_id(const mx_property* p) {
  return p ? p->exposed_id : 0;
}

void mx_property_set_bool(mx_property* p, bool x) {
  if (!p || !ensure_value(p))
    return;
  mx_variant_set_bool(p->value, x);
  emit_update(p);
}

int32_t mx_property_set_int32(mx_property* p, int32_t x) {
  if (!p || !ensure_value(p))
    return MX_EINVAL;
  mx_variant_set_int32(p->value, x);
  return emit_update(p);
}

void mx_property_set_uint32(mx_property* p, uint32_t x) {
  if (!p || !ensure_value(p))
    return;
  mx_variant_set_uint32(p->value, x);
  emit_update(p);
}

void mx_property_set_str(mx_property* p, const char* text) {
  if (!p || !ensure_value(p))
    return;
  mx_variant_set_str(p->value, text);
  emit_update(p);
}

namespace {
// A value set on the core thread may be peeked from a pool thread (a controller reading its
// parent's statistics): the swap and the peek's retain must not interleave, or the peek
// retains a value the swap has just released.
std::mutex& value_swap_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

int32_t mx_property_set_value(mx_property* p, mx_variant_s* v) {
  if (!p)
    return MX_EINVAL;
  mx_variant_s* kept = mx_variant_retain(v);
  mx_variant_s* old;
  {
    std::lock_guard<std::mutex> g(value_swap_lock());
    old = p->value;
    p->value = kept;
  }
  mx_variant_release(old);
  return emit_update(p);
}

mx_variant_s* mx_property_get_value(mx_property* p) {
  if (!p)
    return nullptr;
  emit_read(p);
  return mx_variant_retain(p->value);
}

mx_variant_s* mx_property_peek(mx_property* p) {
  if (!p)
    return nullptr;
  std::lock_guard<std::mutex> g(value_swap_lock());
  return mx_variant_retain(p->value);
}

bool mx_property_get_bool(mx_property* p) {
  if (!p)
    return false;
  emit_read(p);
  return mx_variant_get_bool(p->value);
}

int32_t mx_property_get_int32(mx_property* p) {
  if (!p)
    return 0;
  emit_read(p);
  return mx_variant_get_int32(p->value);
}

uint32_t mx_property_get_uint32(mx_property* p) {
  if (!p)
    return 0;
  emit_read(p);
  return mx_variant_get_uint32(p->value);
}

const char* mx_property_get_str(mx_property* p) {
  if (!p)
    return nullptr;
  emit_read(p);
  return mx_variant_get_str(p->value);
}

int32_t mx_property_watch(mx_property* p, mx_signal_fn function, void* context) {
  if (!p || !function)
    return 0;
  return mx_signal_connect(p->update, function, context);
}

int32_t mx_property_unwatch(mx_property* p, mx_signal_fn function, void* context) {
  if (!p)
    return MX_EINVAL;
  return mx_signal_disconnect(p->update, function, context);
}

int32_t mx_property_on_read(mx_property* p, mx_signal_fn function, void* context) {
  if (!p)
    return MX_EINVAL;
  if (!p->read && !(p->read = mx_signal_new("read", p)))
    return MX_ENOMEM;
  return mx_signal_connect(p->read, function, context);
}

int32_t mx_property_on_error(mx_property* p, mx_signal_fn function, void* context) {
  if (!p)
    return MX_EINVAL;
  if (!p->error && !(p->error = mx_signal_new("error", p)))
    return MX_ENOMEM;
  return mx_signal_connect(p->error, function, context);
}
