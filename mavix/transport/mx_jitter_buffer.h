// The jitter buffer of a receive track: packets held in sequence order and released in the rhythm
// of their capture times after a target delay; gaps waited for while retransmission can still
// fill them, skipped when FEC made them unnecessary. Sound whose decoder conceals what is missing
// and plays on its own clock ("conceal-audio") is not held for a gap: its packets leave as they
// come, and a resend that comes after a later packet left is dropped. One sound packet never
// moves its stream's numbering: one far off it as it comes (numbered more than
// kMxJbufAudioJumpMost after the newest packet of the stream, or before it though captured after
// it) is held aside, and dropped (counted, logged at most once in 5 s) unless
// kMxJbufAudioRestartRun of them in a row, each numbered after the one before, show that the
// sender's numbering restarted: then what is buffered of the old numbering leaves, they follow,
// and the stream goes on from them; a run not captured after the newest packet, or captured far
// ahead of the stream's clock, only once no packet of the old numbering came for
// kMxJbufAudioEarlyMost ms. Such a restart is undone when
// the numbering it left goes on (kMxJbufAudioRestartRun packets continuing it: forged ones had
// been taken for a restart). A
// sound packet after a gap in its numbering that was captured further ahead of the stream's clock
// than the road brings a packet early (kMxJbufAudioEarlyMost) is dropped too: the packets of the
// gap are still to come; unless one numbered next to it goes on from it (a step of the sender's
// stamps after a short loss). The clock follows at once a packet that goes on from the stream's
// newest. The input path and the release loop run on different threads and share
// the buffer and the state under one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

struct mx_cell;
struct mx_cell_class;
struct mx_frame_packet;
struct mx_packet_buffer;

struct mx_jbuf_fec_slot {
  uint8_t present[256];
  uint8_t sufficient;
  uint8_t cleanup;
};

struct mx_jbuf_hooks {
  void* context;
  // A released packet (the buffer keeps its own reference).
  void (*emit)(void* context, mx_frame_packet* packet);
  // The delay controller; absent hooks are skipped.
  void (*report_delay)(void* context, uint32_t ssrc, int32_t type, int64_t value);
  int64_t (*av_delta)(void* context, mx_frame_packet* packet);
  // How long after `now` a picture packet is to leave so that it is shown with its sound, or 0.
  int64_t (*sync_hold)(void* context, mx_frame_packet* packet, int64_t now);
};

struct mx_jitter_buffer {
  std::recursive_mutex lock;
  std::mutex emit_lock;  // releases leave in the order they were decided
  mx_jbuf_hooks hooks{};
  bool has_qoe = false;
  mx_cell* qoe = nullptr;  // the channel's "qoe" cell
  double max_latency = 0;
  mx_packet_buffer* ring = nullptr;
  mx_frame_packet* last = nullptr;  // L, with a reference
  double fps = 15.0;
  int64_t fps_window_start = 0;
  std::set<uint8_t> frames;
  uint32_t last_capture_seen = 0;
  bool capture_seen = false;
  double avg_delay_diff = 0;
  int64_t direct_out_start = 0;
  int64_t last_discontinuity = 0;
  int64_t last_release_time = 0;
  uint32_t last_release_capture = 0;
  uint16_t key_jump_seq = 0;
  int64_t last_loop = 0;
  int64_t startup_end = 0;
  bool input_seen = false;
  bool raised_to_60 = false;
  bool direct_out = false;
  bool startup = true;
  bool released_once = false;
  bool flush = false;
  bool conceals_audio = false;  // audio gaps are not waited for: the decoder conceals them
  double av_cap_delta = 0;
  // Sound: the newest packet taken as of its stream's numbering (number, capture time); the
  // packets held aside as off it, with references.
  bool audio_head_set = false;
  uint16_t audio_head_seq = 0;
  uint32_t audio_head_capture = 0;
  std::vector<mx_frame_packet*> strays;
  // The stream's clock: a capture time and when the packet of it came; moved by the packets that
  // agree with it (and by little for one that does not).
  bool audio_clock_set = false;
  uint32_t audio_clock_capture = 0;
  int64_t audio_clock_at = 0;
  // Packets after a short gap captured far ahead of the clock, held (with references) until
  // those after them show whether the stream's stamps stepped forward (two of them go on from
  // one another) or they came from nowhere (the stream goes on without them).
  std::vector<mx_frame_packet*> audio_early;
  // The numbering the last restart left, while its packets may still come (when one last came):
  // its newest packet (number, capture time), and those continuing it, held aside with references.
  bool audio_left_set = false;
  uint16_t audio_left_seq = 0;
  uint32_t audio_left_capture = 0;
  int64_t audio_left_seen = 0;
  std::vector<mx_frame_packet*> audio_left_run;
  uint64_t strays_dropped = 0;
  int64_t stray_logged = -1;                          // when a dropped one was last logged
  uint64_t audio_steps = 0;                           // steps of the stamps followed
  int64_t step_logged = -1;                           // when one was last logged
  std::vector<std::pair<int64_t, int32_t>> cleanups;  // due time, FEC slot
  mx_jbuf_fec_slot* fec = nullptr;                    // 2560 slots
};

constexpr int32_t kMxJbufFecSlots = 2560;
// A packet whose delay target is no more than this (ms) leaves as it comes when nothing waits
// before it; sound that its decoder conceals waits no longer than this.
constexpr int64_t kMxJbufDirectMostMs = 66;
// Sound numbered further after the newest packet of its stream than half a second of 10 ms
// packets is far off its numbering; so many such packets in a row are a restart of it.
constexpr int32_t kMxJbufAudioJumpMost = 50;
constexpr size_t kMxJbufAudioRestartRun = 3;
// Sound captured more than this (ms) ahead of its stream's clock came earlier than any road
// brings it (and a restart so far ahead waits as long); the numbering a restart left is watched
// until it has been silent kMxJbufAudioLeftWatch ms.
constexpr int64_t kMxJbufAudioEarlyMost = 100;
constexpr int64_t kMxJbufAudioLeftWatch = 1000;
// Two sound packets numbered one after the other and captured no more than this (ms: the
// longest packet) apart are of one stream. Packets captured far ahead of the clock after a gap,
// numbered at most kMxJbufAudioStepGapMost after the stream's newest, are followed when two of
// them so go on from one another: the sender's stamps stepped forward (its sound server's
// latency figure fell, its capture caught up after a stall). Forged ones followed so cost at
// most the genuine packets numbered up to theirs.
constexpr int64_t kMxJbufAudioNextMost = 60;
constexpr int32_t kMxJbufAudioStepGapMost = 6;

mx_jitter_buffer* mx_jbuf_new();
void mx_jbuf_free(mx_jitter_buffer* jb);
// cycle_start: max latency 33 ms, 15 fps, start-up on; cycle_stop: everything released.
void mx_jbuf_start(mx_jitter_buffer* jb);
void mx_jbuf_stop(mx_jitter_buffer* jb);
void mx_jbuf_set_max_latency(mx_jitter_buffer* jb, double ms);
// The input of one packet at `now` (ms); the caller keeps its reference.
void mx_jbuf_input(mx_jitter_buffer* jb, mx_frame_packet* packet, int64_t now);
// One round of the release loop at `now`.
void mx_jbuf_check(mx_jitter_buffer* jb, int64_t now);
int32_t mx_jbuf_count(mx_jitter_buffer* jb);

extern const mx_cell_class mx_jitter_buffer_class;
