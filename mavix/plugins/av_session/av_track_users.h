// The room's tracks (the own video, screen share and auxiliary messages out; each member's in)
// and the track users cell (class "av.track.users", the session's child "users"): who in the
// room sends video or a screen share, and how a received packet finds its member's track.
#pragma once

#include <cstdint>

struct mx_av_connector;
struct mx_cell;
struct mx_cell_class;
struct mx_frame_packet;
struct mx_variant_s;

// Low sixteen bits of room SSRCs: kind nibble and own (0x1A1) or others' (0x1A4) ending.
enum : uint32_t {
  kMxAvOwnAudio = 0x11A1,
  kMxAvOwnVideo = 0x21A1,
  kMxAvOwnShare = 0x71A1,
  kMxAvOwnAux = 0xE1A1,
  kMxAvAudio = 0x11A4,
  kMxAvVideo = 0x21A4,
  kMxAvShare = 0x71A4,
  kMxAvAux = 0xE1A4,
};

// 0 while the location is unknown.
uint32_t mx_av_track_ssrc(uint32_t location, uint32_t low);

// The own out tracks at session connect: video-out, aux-msg-out-stream, sub-video-out; -1 when
// a video track cannot be added.
int32_t mx_av_tracks_create_default(mx_cell* channel, uint32_t location);
// A member's in tracks from its info dict: video-in-U, or sub-video-in-U and
// aux-msg-in-stream-U; an existing track is left alone.
int32_t mx_av_tracks_add_in(mx_cell* channel, mx_variant_s* info, uint32_t location, bool share);
// 0 when the video track was removed, -106 when it did not exist.
int32_t mx_av_tracks_remove_in(mx_cell* channel, uint64_t uin, bool share);
// Type 1 (audio) is ignored; -106 no such track, -101 a start that finds it started.
int32_t mx_av_tracks_start(mx_cell* channel,
                           int32_t type,
                           int32_t direct,
                           uint64_t uin,
                           bool share,
                           bool start);

// The session's start-out-track hook, given {"enabled", "index"} by the out tracks' "enabled"
// watchers; null (the room's av-state requests not installed) starts and stops the track itself.
extern int32_t (*mx_av_start_out_track_hook)(mx_cell* session, mx_variant_s* value);

// The users cell: made at session setup, started when the session is connected.
int32_t mx_av_track_users_create(mx_cell* session);
// At session connect: the default out tracks, then the users cell starts. -1 when the out
// tracks cannot be made.
int32_t mx_av_track_users_on_connected(mx_cell* session, uint32_t location);
// Member lists of the create-room reply (an array of {"uin", "flag", "terminal_type",
// "location_id"}) go to "s_auto_recv" of this cell.
// Network thread: a video (kind 2, 3), screen-share (7) or auxiliary (14) packet to its track.
// The member it comes from (its location's account), or 0 when the packet went nowhere (an
// unknown location, or no track and none to be made).
uint64_t mx_av_track_users_route(mx_cell* users, mx_frame_packet* packet, uint32_t kind);
// The session's handlers of the room's member lists (QueryRoomInfoRes, IncSyncRoomReq,
// S2CPushSpecUserlistReq), installed at module open.
int32_t mx_av_track_users_register_handlers();

extern const mx_cell_class mx_av_track_users_class;
