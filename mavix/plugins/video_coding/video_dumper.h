// The video dumper: pictures or coded packets of one stream written to a data file and an
// index file (".idx": a 40-byte header and one fixed-size record per item) for offline
// inspection. Dumps live only inside the engine's log directory and are readable by the user
// alone; a dumper that wrote nothing leaves no files.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

struct mx_media_frame;
struct mx_media_packet;
struct mx_variant_s;
struct mx_video_dumper;

enum : int32_t {
  kMxDumpFrameIn = 0,
  kMxDumpFrameOut = 1,
  kMxDumpStreamIn = 2,
  kMxDumpStreamOut = 3,
};

struct mx_video_dumper_config {
  std::atomic<int64_t> refs{1};
  int32_t type = 0;
  uint64_t id = 0;
  std::string directory;  // empty: the engine's log directory
  std::string name;
  std::string suffix = ".xdata";
  bool async = false;
  int32_t max_count = 2147483647;
  int32_t scale = 10;  // tenths of the source size
  int32_t frame_rate = 0;
};

// Per-packet info of a packet dump: gidx, fidx, reference index, frame type, angle, quality and
// one more value (the dumper writes the record size in front).
struct mx_video_dump_info {
  uint32_t values[7];
};

mx_video_dumper_config* mx_video_dumper_config_new(int32_t type,
                                                   const char* directory,
                                                   const char* suffix,
                                                   int32_t scale,
                                                   uint64_t id,
                                                   const char* name,
                                                   bool async,
                                                   int32_t max_count,
                                                   int32_t frame_rate);
void mx_video_dumper_config_release(mx_video_dumper_config* config);

// Null without a name, a max count, or a type 0-3, or when a file cannot be made.
mx_video_dumper* mx_video_dumper_open(mx_video_dumper_config* config);
// A dump setting read from the preferences: the value when it is a dict, else null (a value of
// another kind is released).
mx_variant_s* mx_video_dump_setting(mx_variant_s* value);
// A dumper as a dump setting of the preferences gives it: "save-path", "suffix" (`suffix` when
// absent), "async", "max-count" and, for pictures, "scale-factor" and "frame-rate". Without a
// setting, one with the default directory, `suffix`, scale 10, synchronous and unbounded.
mx_video_dumper* mx_video_dumper_open_with(int32_t type,
                                           const mx_variant_s* setting,
                                           const char* suffix,
                                           uint64_t id,
                                           const char* name);
// `time` 0 means now.
int32_t mx_video_dumper_write_frame(mx_video_dumper* d, uint64_t time, mx_media_frame* frame);
int32_t mx_video_dumper_write_packet(mx_video_dumper* d,
                                     uint64_t time,
                                     mx_media_packet* packet,
                                     const mx_video_dump_info* info);
void mx_video_dumper_close(mx_video_dumper** d);
// The paths of an open dumper (tests and logs).
const char* mx_video_dumper_data_path(const mx_video_dumper* d);
const char* mx_video_dumper_index_path(const mx_video_dumper* d);
// The directory dumps are confined to; null restores the engine's log directory (tests).
void mx_video_dumper_set_log_dir(const char* dir);
