#include "plugins/av_session/av_sess_report_video.h"

#include <cmath>

#include "base/mx_log.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_core.h"
#include "core/mx_stat.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_session/av_pb_fields.h"
#include "plugins/av_session/av_stats.h"

namespace {

constexpr uint32_t kVideoEncState = 6015;
constexpr uint32_t kVideoDecState = 6016;
constexpr uint32_t kVideoReportState = 6017;
// The records' sizes when an entry does not say (words of the send and receive records).
constexpr uint32_t kSendWords = 53;
constexpr uint32_t kRecvWords = 36;
// Below this many pixels a received stream counts as small.
constexpr uint32_t kSmallPixels = 76800;

// One codec entry's record, read word by word within its size.
struct Record {
  const uint32_t* words = nullptr;
  uint32_t n = 0;
  uint32_t operator[](uint32_t i) const { return words && i < n ? words[i] : 0; }
};

Record record_of(mx_variant_s* entry, uint32_t fallback_words) {
  Record r;
  r.words = static_cast<const uint32_t*>(mx_vdict_get_ptr(entry, "status", nullptr));
  int32_t bytes = mx_vdict_get_int32(entry, "size", 0);
  r.n = bytes > 0 ? static_cast<uint32_t>(bytes) / 4 : fallback_words;
  return r;
}

const char* report_video_type_name(uint32_t t) {
  return t == 0 ? "big" : t == 1 ? "small" : t == 2 ? "sub" : "unknown";
}

float tenths(uint32_t v) {
  return static_cast<float>(v) * 0.1f + 0.05f;
}

uint32_t flag(mx_variant_s* entry, const char* key) {
  return mx_vdict_get_bool(entry, key, false) ? 1 : 0;
}

mx_stat* stat_set(mx_av_stats* s, int32_t base, uint32_t slot) {
  return s && slot < 3 ? s->sets[base + static_cast<int32_t>(slot)] : nullptr;
}

uint64_t w(int64_t v) {
  return static_cast<uint64_t>(v);
}

void exception_event(mx_variant_s* ev) {
  MX_EVENT_FIRE("event.exception", ev, nullptr);
}

void encoder_entry(mx_variant_s* e,
                   const mx_av_video_inputs& in,
                   mx_pb_message* report,
                   mx_string* tips,
                   mx_variant_s* dict,
                   mx_av_stats* stats,
                   mx_av_video_results* out) {
  Record r = record_of(e, kSendWords);
  uint32_t capfps = mx_vdict_get_uint32(e, "capfps", 0);
  if (report) {
    mx_pb_message* s = mx_pb_add_item(report, 9, kVideoEncState);
    for (uint32_t f = 1; f <= 3; ++f)
      mx_pb_set_u32(s, f, r[f - 1]);
    mx_pb_set_u32(s, 4, mx_av_capture_fps(capfps));
    for (uint32_t f = 5; f <= 7; ++f)
      mx_pb_set_u32(s, f, r[f]);
    mx_pb_set_u32(s, 8, in.sys_cpu);
    for (uint32_t f = 9; f <= 20; ++f)
      mx_pb_set_u32(s, f, r[f - 1]);
    mx_pb_set_u32(s, 21, r[16]);
    for (uint32_t f = 22; f <= 31; ++f)
      mx_pb_set_u32(s, f, r[f - 1]);
    mx_pb_set_u32(s, 32, r[31]);
    mx_pb_set_u32(s, 33, r[32]);
    mx_pb_set_u32(s, 34, r[36]);
    mx_pb_set_u32(s, 35, r[45]);
  }
  MX_LOGD("Skip frame number: %d, HwEncError:%d", r[36], r[45]);
  const uint32_t type = r[0];
  if (mx_stat* set = stat_set(stats, kMxAvStatVideoSend, type)) {
    stats->slot_send |= static_cast<uint8_t>(1u << type);
    mx_stat_set(set, "video_type,enc_err_code,enc_stutter_time,enc_stutter_count", w(type),
                w(r[45]), w(r[20]), w(r[30]));
    mx_stat_sample(set, "enc_bitrate_avg,enc_fps_avg", w(r[6]), w(1), w(r[5] / 10), w(1));
    MX_LOGD("[set_encode_param]video_type:%u enc_bitrate:%u enc_fps:%u stutter:%u/%u err:%u", type,
            r[6], r[5] / 10, r[20], r[30], r[45]);
  }
  if (r[18] > 1) {
    // Words: 1, 2 encoded size; 4 re-encoded frames per second; 5 encoded frames per second
    // in tenths; 6 send bitrate; 8 hardware encoder; 9 mean QP; 18 codec type; 36 skipped
    // frames; 37, 38 the server's QP and frame-rate flags; 48 full range.
    mx_string_append_format(
        tips,
        "VideoSend:[Type: %s, Captured: [%ux%u@%.1ffps] fullrange:%d reissue@%ufps EncType: %u, "
        "EncSize: [%ux%u], cx:%d, cy:%d, HWStat:%d, EncBR: %ukbps@%.1f fps, frmin: %.1f skipfrm: "
        "%.1f fps, \r\nQP:%u, QPFlg:%u FpsFlg:%u, EncThreads:%u, EnableBigCut:%u, "
        "EnableZeroTail:%u, EnableBlack:%u, EnableRotation:%u, EnableDPB:%u.]\r\n",
        report_video_type_name(type), mx_vdict_get_uint32(e, "capwidth", 0),
        mx_vdict_get_uint32(e, "capheight", 0), static_cast<double>(tenths(capfps)),
        static_cast<int>(r[48]), r[4], r[18], r[1], r[2], 0, 0, static_cast<int>(r[8]), r[6],
        static_cast<double>(tenths(r[5])), static_cast<double>(tenths(capfps)),
        static_cast<double>(r[36]), r[9], r[37], r[38], 0u, flag(e, "enable_bigcut"),
        flag(e, "enable_zerotail"), flag(e, "enable_black"), flag(e, "enable_rotation"),
        flag(e, "enable_dpb"));
    static const char* const kKeys[3][3] = {
        {"big-video-encoding-fps", "big-video-cap-fps", "big-video-sending-rate"},
        {"small-video-encoding-fps", "small-video-cap-fps", "small-video-sending-rate"},
        {"sub-video-encoding-fps", "sub-video-cap-fps", "sub-video-sending-rate"}};
    if (dict && type < 3) {
      mx_vdict_set_float(dict, kKeys[type][0], tenths(r[5]));
      mx_vdict_set_float(dict, kKeys[type][1], tenths(capfps));
      mx_vdict_set_uint32(dict, kKeys[type][2], r[6]);
    }
  }
  if (capfps == 0 && mx_vdict_contains(e, "capfps")) {
    MX_LOGI("capfps is 0, src %d", type);
    mx_variant_s* ev = mx_variant_new_dict();
    mx_vdict_set_str(ev, "type", "video.cap-badfps");
    mx_vdict_set_uint32(ev, "src", type);
    exception_event(ev);
    mx_variant_release(ev);
  }
  out->total_send_bps += r[7];
}

void decoder_entry(mx_variant_s* e,
                   mx_pb_message* report,
                   mx_string* tips,
                   mx_variant_s* users,
                   mx_av_stats* stats,
                   mx_av_video_results* out,
                   uint32_t sums[2],
                   uint32_t counts[2]) {
  Record r = record_of(e, kRecvWords);
  const uint64_t uin = mx_vdict_get_uint64(e, "ID", 0);
  if (report) {
    mx_pb_message* s = mx_pb_add_item(report, 10, kVideoDecState);
    mx_pb_set_u64(s, 1, uin);
    for (uint32_t f = 2; f <= 4; ++f)
      mx_pb_set_u32(s, f, r[f - 2]);
    mx_pb_set_u32(s, 7, r[3]);
    mx_pb_set_u32(s, 8, 0);
    mx_pb_set_u32(s, 9, 0);
    for (uint32_t f = 10; f <= 33; ++f)
      mx_pb_set_u32(s, f, r[f - 5]);
  }
  const uint32_t type = r[0];
  // The codec writes the received bitrate into words 3 and 10 (kbps); 11 is the decoded
  // frame rate in tenths.
  const uint32_t recv_br = r[3];
  const uint32_t pixels = r[1] * r[2];
  if (mx_stat* set = stat_set(stats, kMxAvStatVideoRecv, type)) {
    stats->slot_recv |= static_cast<uint8_t>(1u << type);
    mx_stat_set(set, "uin,video_type,score_dist,recv_resoluton_dist,decode_time,hw_decode_time",
                uin, w(type), w(r[13]), w(pixels), w(r[32]), w(r[33]));
    mx_stat_sample(set, "score_avg,decode_bitrate_avg,decode_fps_avg", w(r[13]), w(1), w(r[10]),
                   w(1), w(r[11] / 10), w(1));
    MX_LOGD("[set_decode_param]uin:%llu video_type:%u score:%u bitrate:%u fps:%u size:%ux%u",
            static_cast<unsigned long long>(uin), type, r[13], r[10], r[11] / 10, r[1], r[2]);
  }
  const int big = pixels >= kSmallPixels ? 1 : 0;
  sums[big] += r[11];
  ++counts[big];
  out->recv_bitrate += recv_br;
  if (pixels != 0) {
    // Words: 10 decoded bitrate; 12 hardware decoder; 13, 14 quality scores; 22 decode
    // latency; 29, 30 frame-blank sizes; 34 decoder threads; 35 full range.
    mx_string_append_format(
        tips,
        "VideoRecv:[uin:%llu, Received Bitrate: %ukbps(R), Decoded Bitrate: %ukbps(Dec), Loss: "
        "%u.%02u%%, Jitter: %u, FPS: %.1ffps, Size:%ux%u, cx:%d, cy:%d, fullrange:%d Type:%u, "
        "hw:%u, Pkg:%u, Delay:%u, DecThreads:%u, AvgQua:%u, VideoQuality: 0:%u 1:%u \r\n"
        "EnableBigCut:%u, EnableZeroTail:%u, EnableBlack:%u, EnableRotation:%u, EnableDPB:%u.]"
        "\r\n",
        static_cast<unsigned long long>(uin), recv_br, r[10], 0u, 0u, 0u,
        static_cast<double>(tenths(r[11])), r[1], r[2], static_cast<int>(r[29]),
        static_cast<int>(r[30]), static_cast<int>(r[35]), type, r[12], 0u, r[22], r[34], r[13],
        r[13], r[14], flag(e, "enable_bigcut"), flag(e, "enable_zerotail"), flag(e, "enable_black"),
        flag(e, "enable_rotation"), flag(e, "enable_dpb"));
  }
  if (users && type < 3) {
    static const char* const kKeys[3][2] = {
        {"big-video-decoding-fps", "big-video-receiving-rate"},
        {"small-video-decoding-fps", "small-video-receiving-rate"},
        {"sub-video-decoding-fps", "sub-video-receiving-rate"}};
    mx_variant_s* u = mx_variant_new_dict();
    mx_vdict_set_uint64(u, "uin", uin);
    mx_vdict_set_float(u, kKeys[type][0], tenths(r[11]));
    mx_vdict_set_uint32(u, kKeys[type][1], recv_br);
    mx_variant_array_append(users, u);
    mx_variant_release(u);
  }
  if (recv_br == 0) {
    MX_LOGI("recv br is 0, src %d, w %d, h %d, uin %lld", type, r[1], r[2],
            static_cast<long long>(uin));
    mx_variant_s* ev = mx_variant_new_dict();
    mx_vdict_set_str(ev, "type", "video.dec-badrecvbr");
    mx_vdict_set_uint64(ev, "uin", uin);
    mx_vdict_set_uint32(ev, "src", type);
    exception_event(ev);
    mx_variant_release(ev);
  }
  if (r[11] == 0) {
    MX_LOGI("decfps is 0, recv_br %d, w %d, h %d, src %d, uin %lld", recv_br, r[1], r[2], type,
            static_cast<long long>(uin));
    mx_variant_s* ev = mx_variant_new_dict();
    mx_vdict_set_str(ev, "type", "video.dec-badfps");
    mx_vdict_set_uint64(ev, "uin", uin);
    mx_vdict_set_uint32(ev, "src", type);
    mx_vdict_set_uint32(ev, "recvbr", recv_br);
    exception_event(ev);
    mx_variant_release(ev);
  }
}

}  // namespace

uint32_t mx_av_capture_bits(uint32_t capture_type) {
  switch (capture_type) {
    case 1:
      return 0x8;
    case 2:
      return 0x2;
    case 3:
      return 0x4;
    case 4:
      return 0x10;
    default:
      return 0;
  }
}

uint32_t mx_av_capture_fps(uint32_t t) {
  if (t == 0)
    return 0;
  return static_cast<uint32_t>(std::ceil(static_cast<float>(t) * 0.1f + 0.05f));
}

int32_t mx_av_bitrate_bin(uint32_t kbps) {
  static const uint32_t kUpper[15] = {0,    100,  250,  500,  1000, 1500, 2500, 3000,
                                      3500, 4000, 5000, 6000, 7000, 8000, 10000};
  for (int32_t i = 0; i < 15; ++i) {
    if (kbps <= kUpper[i])
      return i;
  }
  return 15;
}

mx_av_video_results mx_av_report_video(mx_variant_s* entries,
                                       const mx_av_video_inputs& in,
                                       mx_pb_message* upload,
                                       mx_string* tips,
                                       mx_variant_s* dict,
                                       mx_av_stats* stats) {
  mx_av_video_results out{};
  mx_string_append_cstr(tips, "=======Video Info=======\r\n");
  mx_pb_message* report = upload ? mx_pb_sub(upload, 27, kVideoReportState) : nullptr;
  mx_variant_s* users = mx_variant_new_array();
  uint32_t sums[2] = {0, 0}, counts[2] = {0, 0};
  uint32_t encoders = 0, decoders = 0;
  const uint32_t n = mx_variant_type(entries) == MX_VT_ARRAY ? mx_variant_array_size(entries) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    mx_variant_s* e = mx_variant_array_peek(entries, i);
    if (mx_variant_type(e) != MX_VT_DICT || !mx_vdict_get_ptr(e, "status", nullptr))
      continue;
    int32_t dir = mx_vdict_get_int32(e, "DIR", 0);
    if (dir == 1) {
      encoder_entry(e, in, report, tips, dict, stats, &out);
      ++encoders;
    } else if (dir == 2) {
      decoder_entry(e, report, tips, users, stats, &out, sums, counts);
      ++decoders;
    }
  }
  out.big_fps = counts[1] ? sums[1] / counts[1] : 0;
  out.small_fps = counts[0] ? sums[0] / counts[0] : 0;
  if (upload) {
    mx_pb_set_u32(upload, 9, out.big_fps);
    mx_pb_set_u32(upload, 10, out.small_fps);
    mx_pb_set_u32(upload, 29, out.total_send_bps);
  }
  if (report) {
    mx_pb_set_u32(report, 1, out.total_send_bps);
    mx_pb_set_u32(report, 2, in.udt_recv_expected);
    mx_pb_set_u32(report, 3, in.udt_recv_real);
    mx_pb_set_u32(report, 4, 0);
    mx_pb_set_u32(report, 5, in.relay_sending ? in.relay_send_rtt : in.rtt);
    mx_pb_set_u32(report, 6, out.recv_bitrate);
    mx_pb_set_u32(report, 7, 0);
    mx_pb_set_u32(report, 8, in.up_loss);
    mx_pb_set_u32(report, 11, in.unsent_bytes);
    mx_pb_set_u32(report, 12, in.send_loss);
    mx_pb_set_u32(report, 13, in.iframe_loss);
    mx_pb_set_u32(report, 14, in.send_window);
    mx_pb_set_u32(report, 15, in.send_total);
    mx_pb_set_u32(report, 16, in.send_real);
  }
  if (dict && mx_variant_array_size(users) > 0)
    mx_vdict_set(dict, "user-receiving-infos", users);
  mx_variant_release(users);
  MX_LOGD("video report: %u encoder and %u decoder entries", encoders, decoders);
  return out;
}

void mx_av_count_video_info(mx_av_stats* stats, mx_variant_s* info) {
  if (!stats || mx_variant_type(info) != MX_VT_DICT)
    return;
  int64_t type = mx_vdict_get_int64(info, "video_type", -1);
  // The connector keeps bins for the three send slots; a type beyond them has none.
  if (type < 0 || type > 2)
    return;
  uint32_t value = mx_vdict_get_uint32(info, "value", 0);
  ++stats->histograms[type][mx_av_bitrate_bin(value)];
}

void mx_av_record_experience(mx_av_stats* stats, mx_variant_s* info) {
  if (!stats || mx_variant_type(info) != MX_VT_DICT)
    return;
  int64_t type = mx_vdict_get_int64(info, "video_type", -1);
  if (type < 0 || type > 2)
    return;
  mx_stat* set = stats->sets[kMxAvStatVideoExperience + type];
  const int64_t dir = mx_vdict_get_int64(info, "dir", 0);
  const uint64_t uin = mx_vdict_get_uint64(info, "uin", 0);
  if (dir == 1) {
    const int64_t frozen = mx_vdict_get_int64(info, "video_render_frozen_time", 0);
    const int64_t frozen_n = mx_vdict_get_int64(info, "video_render_frozen_count", 0);
    const int64_t first = mx_vdict_get_int64(info, "first_frame_delay", 0);
    const int64_t unsync = mx_vdict_get_int64(info, "unsync_time", 0);
    const int64_t unsync_n = mx_vdict_get_int64(info, "unsync_count", 0);
    mx_stat_set(set,
                "uin,video_type,video_render_frozen_time,video_render_frozen_count,unsync_time,"
                "unsync_count",
                uin, w(type), w(frozen), w(frozen_n), w(unsync), w(unsync_n));
    // Only the first non-zero first-frame delay of a type is kept.
    mx_stat_entry* f = mx_stat_find(set, "first_frame_delay");
    if (first != 0 && f && f->value.i64 == 0)
      mx_stat_set(set, "first_frame_delay", w(first));
    MX_LOGD(
        "[set_experi_stat_1]uin:%llu type:%lld frozen_time:%lld frozen_count:%lld "
        "first_frame_delay:%lld unsync_time:%lld unsync_count:%lld",
        static_cast<unsigned long long>(uin), static_cast<long long>(type),
        static_cast<long long>(frozen), static_cast<long long>(frozen_n),
        static_cast<long long>(first), static_cast<long long>(unsync),
        static_cast<long long>(unsync_n));
  } else {
    const int64_t dist = mx_vdict_get_int64(info, "unsync_time_dist", 0);
    mx_stat_set(set, "unsync_time_dist", w(dist));
    MX_LOGD("[set_experi_stat]uin:%llu type:%lld unsync_time_dist:%lld",
            static_cast<unsigned long long>(uin), static_cast<long long>(type),
            static_cast<long long>(dist));
  }
}
