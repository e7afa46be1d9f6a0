// The engine's exported life-cycle and path interface. The host starts the engine with a
// start-up dictionary, then reads and writes properties, runs commands and installs event
// handlers by dotted paths into the cell tree, and joins and leaves channels.
#pragma once

#include <stdint.h>

#include "mavix/src/mavix_types.h"

#ifndef MAVIX_EXPORT
#define MAVIX_EXPORT __attribute__((visibility("default")))
#endif

struct mx_variant_s;

// Called with (user data, event value); 0 and -2 let the emission go on.
typedef int32_t (*mavix_event_handler)(void* user_data, void* event);

#ifdef __cplusplus
extern "C" {
#endif

MAVIX_EXPORT int32_t mavix_startup(struct mx_variant_s* params);
MAVIX_EXPORT void mavix_shutdown(void);
MAVIX_EXPORT void mavix_cycle(int32_t wait);
MAVIX_EXPORT void mavix_cycle_break(void);
MAVIX_EXPORT const char* mavix_version(void);
MAVIX_EXPORT const char* mavix_err_msg(void);

MAVIX_EXPORT struct mx_variant_s* mavix_get_property(const char* path);
MAVIX_EXPORT int32_t mavix_set_property(const char* path, struct mx_variant_s* value);
MAVIX_EXPORT int32_t mavix_execute(const char* path, struct mx_variant_s* argument);
MAVIX_EXPORT int32_t mavix_handle_event(const char* path,
                                        mavix_event_handler handler,
                                        void* user_data);
MAVIX_EXPORT int32_t mavix_join_channel(const char* channel_id, struct mx_variant_s* params);
MAVIX_EXPORT int32_t mavix_leave_channel(const char* channel_id);

MAVIX_EXPORT int32_t mavix_start_audio_stream(const char* channel_id);
MAVIX_EXPORT int32_t mavix_stop_audio_stream(const char* channel_id);
MAVIX_EXPORT int32_t mavix_start_video_stream(const char* channel_id);
MAVIX_EXPORT int32_t mavix_stop_video_stream(const char* channel_id);
MAVIX_EXPORT int32_t mavix_start_video_preview(void);
MAVIX_EXPORT int32_t mavix_stop_video_preview(void);
MAVIX_EXPORT bool mavix_get_camera_enabled(void);
MAVIX_EXPORT bool mavix_get_mic_enabled(void);
MAVIX_EXPORT bool mavix_get_speaker_enabled(void);
MAVIX_EXPORT bool mavix_get_accompany_enabled(void);
MAVIX_EXPORT void mavix_set_camera_enabled(int32_t enabled);
MAVIX_EXPORT void mavix_set_mic_enabled(int32_t enabled);
MAVIX_EXPORT void mavix_set_speaker_enabled(int32_t enabled);
MAVIX_EXPORT void mavix_set_accompany_enabled(int32_t enabled);
MAVIX_EXPORT uint32_t mavix_get_mic_volume(void);
MAVIX_EXPORT uint32_t mavix_get_speaker_volume(void);
MAVIX_EXPORT void mavix_set_mic_volume(int32_t volume);
MAVIX_EXPORT void mavix_set_speaker_volume(int32_t volume);

#ifdef __cplusplus
}
#endif
