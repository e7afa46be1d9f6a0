// Video fast control: the local codecs' fast-update and reference requests go to the room
// as VideoFastCtrlReq; the room's S2CVideFastCtrlReq reaches the local encoder ("s_fast_ctrl")
// or a local decoder ("dpb-ctrl"). Both directions share the fast-control record.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_msg;
struct mx_pb_message;

constexpr uint32_t kMxFastCtrlSlots = 15;
constexpr uint32_t kMxFastCtrlControls = 16;

struct mx_video_fastctrl_slot {
  uint64_t unused;
  uint32_t gop_index;
  uint32_t frame_index;
  uint32_t valid;
  uint32_t source;
};

struct mx_video_fastctrl_control {
  uint64_t account;
  uint32_t source;
  uint32_t status;
};

struct mx_video_fastctrl {
  uint32_t optype;  // 1 fast update, 2 reference slots, 3 decoder reference control
  uint32_t update_count;
  uint32_t gop_index;
  uint32_t last_valid_frame;
  uint32_t reason;
  uint32_t source;  // 3: the screen share
  uint32_t slot_count;
  mx_video_fastctrl_slot slots[kMxFastCtrlSlots];
  uint32_t control_count;
  mx_video_fastctrl_control controls[kMxFastCtrlControls];
};
// The stream decoder's record ("fastctrl", 680 bytes) has the same offsets: optype at 0,
// reason at 16, slot count at 24, slot k's gop index at 40 + 24 k.
static_assert(offsetof(mx_video_fastctrl, reason) == 16);
static_assert(offsetof(mx_video_fastctrl, slot_count) == 24);
static_assert(offsetof(mx_video_fastctrl, slots) + 8 == 40);
static_assert(sizeof(mx_video_fastctrl_slot) == 24);
static_assert(sizeof(mx_video_fastctrl) <= 680);

// Slot of the session's "s_video_fastctrl" (context: the session cell; data: the codec's dict
// {"fastctrl", "uin", "index", "videosrc"}); -1 without a record.
int32_t mx_av_fast_ctrl_local(void* session_cell, void* data);
// Fills the request VideoFastCtrlReq from a record.
void mx_av_fast_ctrl_fill_request(mx_pb_message* req,
                                  const mx_video_fastctrl* record,
                                  uint64_t uin,
                                  uint32_t source);
// Reads S2CVideFastCtrlReq into a record (zeroed first): entries past the record's room are
// dropped with a log line. For fast updates, `on_update` is called per entry with its source.
void mx_av_fast_ctrl_read(mx_pb_message* req,
                          mx_video_fastctrl* record,
                          void (*on_update)(void* ctx, uint32_t source),
                          void* ctx);
// Handler of S2CVideFastCtrlReq in the session's table (called with the session).
int32_t mx_av_fast_ctrl_remote(void* session, mx_msg* message);
