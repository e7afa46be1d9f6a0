// The room connector's quality statistics: the sets the profile plug-in collects at each report
// ("common", "session", "system", "netinfo" and three slots each of "video_send", "video_recv"
// and "video_experience"). The connector fills common, session and system; the session's
// reporter fills the rest through the connector's data.
#pragma once

#include <cstdint>

struct mx_av_connector;
struct mx_stat;

enum : int32_t {
  kMxAvStatCommon = 0,
  kMxAvStatSession = 1,
  kMxAvStatSystem = 2,
  kMxAvStatNetinfo = 3,
  kMxAvStatVideoSend = 4,         // + slot 0..2
  kMxAvStatVideoRecv = 7,         // + slot
  kMxAvStatVideoExperience = 10,  // + slot
  kMxAvStatSets = 13,
};

struct mx_av_stats {
  mx_stat* sets[kMxAvStatSets];
  uint8_t slot_send;           // bit i: video-send slot i active (set by the reporter)
  uint8_t slot_recv;           // bit i: video-receive slot i active
  uint64_t histograms[3][16];  // per send slot: the target bitrate in 8 bins to 3000 kbps, 8 above
};

int32_t mx_av_stats_init(mx_av_stats* s);
void mx_av_stats_free(mx_av_stats* s);
void mx_av_stats_reset(mx_av_stats* s);
// The join's values (the room query starts).
void mx_av_stats_join(mx_av_connector* c);
// The room is entered: its ids, the addresses and the connect state.
void mx_av_stats_entered(mx_av_connector* c, const char* destination_ip, uint32_t client_ip);
// One end of the link: the disconnect time, the end result and the cipher.
void mx_av_stats_end(mx_av_connector* c);
// The two bitrate distributions of a send slot packed into eight bytes each (bucket k in byte
// k, each int(count x 255 / total of all sixteen)); 0 when the total is 0.
void mx_av_stats_pack(const uint64_t histogram[16], uint64_t* qos, uint64_t* hd);
// Slot of "s_report_start" of "profile.observer": the sets go out on its "s_update".
int32_t mx_av_connector_report(void* connector, void* data);
// Every 2 s while in the room: the system's and the engine's CPU use.
void mx_av_stats_cpu_sample(mx_av_connector* c);
