// Engine threads and the record of the core and set-up threads.
#pragma once

#include <uv.h>

#include <cstdint>

struct mx_thread;
using mx_thread_entry = void (*)(mx_thread* thread, void* user);

struct mx_thread {
  char* name;
  uv_thread_t handle;
  mx_thread_entry entry;
  void* user;
  uint8_t running;
  uint8_t stop;
  uint8_t raised;  // asked for the highest priority: applied again once the thread runs
  int32_t tid;     // the kernel's id of the running thread; 0 before it runs
};

mx_thread* mx_thread_new(const char* name, void* user);
int mx_thread_start(mx_thread* thread, mx_thread_entry entry);
void mx_thread_request_stop(mx_thread* thread);
bool mx_thread_should_stop(const mx_thread* thread);
int mx_thread_join(mx_thread* thread);
void mx_thread_free(mx_thread* thread);
int mx_thread_max_priority();
int mx_thread_set_priority(mx_thread* thread, int priority);
// Round-robin real-time at `priority` for a running thread (directly, else through RealtimeKit);
// where that is refused, the highest time-sharing priority as above. 0 when it runs real-time.
int mx_thread_set_realtime(mx_thread* thread, int priority);
uint32_t mx_thread_id();  // the system thread number shown in log lines

int mx_core_thread_record(int flag);
void mx_core_thread_clear();
bool mx_core_thread_is_current();
void mx_setup_thread_record();
bool mx_setup_thread_is_current();
bool mx_thread_check(int mask);  // bit 1: set-up thread, bit 0: core thread
