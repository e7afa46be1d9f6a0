// The room session's control road: the own video's and the screen share's av states with
// their retries, the ability change and its answer, the video-format watchers, the CPU class,
// the redirect to another access point and the switch to it, and the children "qos" and
// "reporter".
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_msg;
struct mx_variant_s;

struct mx_av_session_ctrl {
  mx_cell* cell;        // the session
  mx_cell* redirector;  // from its creation until the switch or its failure
  mx_cell* quality;     // child "qos"
  mx_cell* reporter;    // child "reporter"
  int32_t av_state;     // the room's view of the own video: 4 at first
  uint8_t req_av_state;
  uint8_t req_sub_state;
  int32_t sub_index;
  uint32_t send_speed;
  uint32_t recv_speed;
  int32_t cpu_class;
  uint32_t big_view[2];
  uint32_t small_view[2];
  bool sharing;
  bool watching;
  bool switch_posted;
};

// After the session base setup: watchers, fast-control signal, children, property, slots.
int32_t mx_av_session_ctrl_setup(mx_cell* session, mx_av_session_ctrl* ctrl);
void mx_av_session_ctrl_stop(mx_av_session_ctrl* ctrl);
void mx_av_session_ctrl_free(mx_av_session_ctrl* ctrl);

// The session of a handler's context (the session record), or null.
mx_av_session_ctrl* mx_av_session_ctrl_of(void* session);

// Operations of the other parts of the session.
int32_t mx_av_session_change_av_state(mx_av_session_ctrl* ctrl, uint8_t state);
int32_t mx_av_session_change_av_sub_state(mx_av_session_ctrl* ctrl, uint8_t state, int32_t index);
int32_t mx_av_session_start_out_track(mx_av_session_ctrl* ctrl, mx_variant_s* enabled);
int32_t mx_av_session_change_ability(mx_av_session_ctrl* ctrl);
// The video-format check of one preference value (clamps in place): 0 or -104.
int32_t mx_av_session_check_video_format(mx_variant_s* value);
// The CPU class of a "cpu_level".
int32_t mx_av_session_cpu_class(int32_t level);
// A raw packet reached a redirect connector: the first video packet switches to it.
// The connector's network channel rate (bytes a second) as the session's send or receive
// speed (units of 1024 bit/s), which "speed-kpbs" gives the congestion controller. Network
// thread.
void mx_av_session_note_speed(mx_cell* connector, bool send, uint32_t bytes_per_s);
void mx_av_session_redirect_media(mx_cell* connector, uint32_t ssrc);

// Registers the session's control handlers in the room tables.
int32_t mx_av_session_ctrl_register();
