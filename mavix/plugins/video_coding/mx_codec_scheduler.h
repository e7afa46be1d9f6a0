// A stream's codec scheduler: three prioritised task queues served one task at a time by a
// single worker (the heap timer's thread), so one stream's coding work is strictly serial.
#pragma once

#include <cstdint>

#include "base/mx_list.h"

struct mx_heap_timer;
struct mx_mutex;

struct mx_codec_task {
  mx_dlist link;
  void* data;
  void (*run)(void* owner, void* data);
  void (*release)(void* data);
  int32_t kind;  // 0-4
};

struct mx_codec_scheduler {
  char* name;  // "codec-scheduler-%d"
  mx_heap_timer* timer;
  uint32_t stopped;
  uint32_t running;
  uint32_t armed;
  mx_mutex* mutex;  // "codec-scheduler"
  void* owner;
  mx_dlist queues[3];
  int32_t queue_counts[3];
  int32_t kind_counts[5];
  mx_dlist free_records;
  int32_t free_count;
  mx_dlist delayed;  // delayed calls not run yet, freed with the scheduler
};

using mx_codec_task_run = void (*)(void* owner, void* data);
using mx_codec_task_release = void (*)(void* data);
// (task, stop flag out, context) -> remove this task.
using mx_codec_task_predicate = bool (*)(const mx_codec_task* task, bool* stop, void* context);

mx_codec_scheduler* mx_codec_scheduler_new(void* owner);
int32_t mx_codec_scheduler_start(mx_codec_scheduler* s);
void mx_codec_scheduler_stop(mx_codec_scheduler* s);
void mx_codec_scheduler_free(mx_codec_scheduler* s);
int32_t mx_codec_scheduler_lock(mx_codec_scheduler* s);
int32_t mx_codec_scheduler_unlock(mx_codec_scheduler* s);
int32_t mx_codec_scheduler_push(mx_codec_scheduler* s,
                                void* data,
                                mx_codec_task_run run,
                                mx_codec_task_release release,
                                int32_t priority,
                                int32_t kind,
                                bool locked);
int32_t mx_codec_scheduler_push_front(mx_codec_scheduler* s,
                                      void* data,
                                      mx_codec_task_run run,
                                      mx_codec_task_release release,
                                      int32_t priority,
                                      int32_t kind,
                                      bool locked);
int32_t mx_codec_scheduler_remove_kind(mx_codec_scheduler* s,
                                       int32_t priority,
                                       int32_t kind,
                                       bool locked);
int32_t mx_codec_scheduler_remove_if(mx_codec_scheduler* s,
                                     mx_codec_task_predicate predicate,
                                     int32_t priority,
                                     bool forward,
                                     bool locked,
                                     void* context);
// Runs function(scheduler, data) once on the worker after `delay_ms`.
int32_t mx_codec_scheduler_post_delayed(mx_codec_scheduler* s,
                                        void (*function)(mx_codec_scheduler* s, void* data),
                                        void* data,
                                        int32_t delay_ms);
int32_t mx_codec_scheduler_kind_count(mx_codec_scheduler* s, int32_t kind, bool locked);
int32_t mx_codec_scheduler_pending(mx_codec_scheduler* s, bool locked);
