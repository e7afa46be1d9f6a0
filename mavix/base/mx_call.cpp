#include "base/mx_call.h"

#include <cstdarg>
#include <cstdlib>

#include "base/mx_mem.h"
#include "base/mx_variant.h"
#include "platform/mainthread/main_thread.h"

mx_call* mx_call_new(mx_call_handler handler, void* context, const char* format, ...) {
  if (!handler)
    return nullptr;
  mx_call* c = static_cast<mx_call*>(mx_mem_alloc(sizeof(mx_call)));
  if (!c)
    return nullptr;
  c->handler = handler;
  c->context = context;
  va_list ap;
  va_start(ap, format);
  c->args = mx_variant_array_pack_fmt(format, ap);
  va_end(ap);
  return c;
}

mx_call* mx_job_new(mx_call_handler handler, void* context, mx_variant_s* arguments) {
  if (!handler)
    return nullptr;
  mx_call* c = static_cast<mx_call*>(mx_mem_alloc(sizeof(mx_call)));
  if (!c)
    return nullptr;
  c->handler = handler;
  c->context = context;
  c->args = mx_variant_retain(arguments);
  return c;
}

void mx_call_free(mx_call* c) {
  if (!c)
    return;
  mx_variant_release(c->args);
  mx_mem_free(c);
}

void mx_call_run(int mode, mx_call* c, ...) {
  if (!c || !c->handler || (c->flags & MX_CALL_NO_RUN))
    return;
  if (mode != 1) {
    va_list ap;
    va_start(ap, c);
    const char* format = va_arg(ap, const char*);
    if (c->args)
      mx_variant_array_append_fmt(c->args, format, ap);
    else
      c->args = mx_variant_array_pack_fmt(format, ap);
    va_end(ap);
  }
  c->handler(c->context, c->args);
}

void mx_main_queue_dispatch(void (*function)(void* context), void* context) {
  if (!function)
    return;
  platform::mainthread::post([function, context] { function(context); });
}
