// Deferred calls (run by the core cycle and the thread pool) and the main-queue dispatch.
#pragma once

#include <cstdint>

struct mx_variant_s;

using mx_call_handler = void (*)(void* context, mx_variant_s* arguments);

struct mx_call {
  mx_call* next;
  mx_call_handler handler;
  void* context;
  mx_variant_s* args;  // an array, owned
  uint8_t flags;       // bit 0: do not run
};

constexpr uint8_t MX_CALL_NO_RUN = 1;

mx_call* mx_call_new(mx_call_handler handler, void* context, const char* format, ...);
mx_call* mx_job_new(mx_call_handler handler, void* context, mx_variant_s* arguments);
void mx_call_free(mx_call* call);
// Mode 1 runs with the stored arguments; any other mode takes a further format and values,
// appended to the stored arguments first.
void mx_call_run(int mode, mx_call* call, ...);

// Runs function later on the application's main thread.
void mx_main_queue_dispatch(void (*function)(void* context), void* context);
