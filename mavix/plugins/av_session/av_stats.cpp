#include "plugins/av_session/av_stats.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_front.h"
#include "core/mx_stat.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_cryptor.h"
#include "plugins/sys_info/sys_info.h"

namespace {

constexpr int32_t I = MX_STAT_VALUE_INT64, U = MX_STAT_VALUE_UINT64, S = MX_STAT_VALUE_STR;

#define ST_NUM(n) \
  { n, MX_STAT_NUM, I, nullptr }
#define ST_STR(n) \
  { n, MX_STAT_STR, S, nullptr }
#define ST_AVG(n) \
  { n, MX_STAT_AVG, I, nullptr }
#define ST_DIST(n) \
  { n, MX_STAT_REGION, I, nullptr }
#define ST_END \
  { nullptr, MX_STAT_NONE, MX_STAT_VALUE_NONE, nullptr }

const mx_stat_desc kCommon[] = {ST_NUM("app_id"),      ST_NUM("net_type"),    ST_STR("apn_type"),
                                ST_STR("os_type"),     ST_STR("device_name"), ST_NUM("platform"),
                                ST_NUM("sdk_version"), ST_STR("app_version"), ST_END};

const mx_stat_desc kSession[] = {{"uin", MX_STAT_NUM, U, nullptr},
                                 ST_NUM("scene"),
                                 ST_STR("role"),
                                 ST_NUM("role_type"),
                                 ST_NUM("room_id"),
                                 ST_NUM("room_id_app"),
                                 ST_NUM("room_id_ex"),
                                 ST_NUM("end_result"),
                                 ST_NUM("cipher_type"),
                                 ST_NUM("connect_state"),
                                 ST_NUM("connect_timestamp"),
                                 ST_NUM("disconnect_timestamp"),
                                 ST_STR("destination_ip"),
                                 ST_STR("client_wan_ip"),
                                 ST_NUM("decrption_fail_rate"),
                                 ST_END};

const mx_stat_desc kSystem[] = {
    ST_NUM("cpu_score"),       ST_NUM("cpu_freq"), ST_NUM("cpu_arch"),     ST_NUM("cpu_core_count"),
    ST_NUM("cpu_logic_count"), ST_AVG("cpu_rate"), ST_AVG("cpu_rate_sdk"), ST_END};

const mx_stat_desc kNetinfo[] = {ST_DIST("net_protocol_dist"),
                                 ST_AVG("avg_send_loss"),
                                 ST_AVG("avg_resent_rate"),
                                 ST_AVG("avg_send_loss_recover"),
                                 ST_AVG("avg_video_recv_loss"),
                                 ST_AVG("avg_video_recv_loss_recover"),
                                 ST_AVG("avg_audio_send_flow_rate"),
                                 ST_AVG("avg_video_send_flow_rate"),
                                 ST_AVG("avg_audio_recv_flow_rate"),
                                 ST_AVG("avg_video_recv_flow_rate"),
                                 ST_AVG("avg_up_delay"),
                                 ST_AVG("avg_recv_jitter"),
                                 ST_AVG("avg_ping_gateway_rtt"),
                                 ST_NUM("ping_gateway_saddr"),
                                 ST_DIST("total_send_loss_dist"),
                                 ST_DIST("video_recv_loss_dist"),
                                 ST_DIST("audio_send_flow_rate_dist"),
                                 ST_DIST("video_send_flow_rate_dist"),
                                 ST_DIST("audio_recv_flow_rate_dist"),
                                 ST_DIST("video_recv_flow_rate_dist"),
                                 ST_DIST("up_delay_dist"),
                                 ST_DIST("recv_jitter_dist"),
                                 ST_END};

const mx_stat_desc kVideoSend[] = {ST_NUM("video_type"),
                                   ST_AVG("enc_bitrate_avg"),
                                   ST_AVG("enc_fps_avg"),
                                   {"enc_stutter_time", MX_STAT_SUM, I, nullptr},
                                   {"enc_stutter_count", MX_STAT_COUNT, I, nullptr},
                                   ST_NUM("i_request_cnt"),
                                   ST_NUM("qos_bitrate_dist"),
                                   ST_NUM("hw_enc_time"),
                                   ST_NUM("enc_err_code"),
                                   ST_NUM("codec_enc_time_percentage"),
                                   ST_NUM("hd_bitrate_dist"),
                                   ST_END};

const mx_stat_desc kVideoRecv[] = {{"uin", MX_STAT_NUM, U, nullptr},
                                   ST_NUM("video_type"),
                                   ST_AVG("score_avg"),
                                   ST_DIST("score_dist"),
                                   ST_AVG("decode_bitrate_avg"),
                                   ST_AVG("decode_fps_avg"),
                                   {"decode_time", MX_STAT_SUM, I, nullptr},
                                   {"hw_decode_time", MX_STAT_SUM, I, nullptr},
                                   ST_DIST("recv_resoluton_dist"),
                                   ST_END};

const mx_stat_desc kVideoExperience[] = {{"uin", MX_STAT_NUM, U, nullptr},
                                         ST_NUM("video_type"),
                                         {"video_render_frozen_time", MX_STAT_SUM, I, nullptr},
                                         {"video_render_frozen_count", MX_STAT_SUM, I, nullptr},
                                         ST_NUM("first_frame_delay"),
                                         {"unsync_time", MX_STAT_SUM, I, nullptr},
                                         {"unsync_count", MX_STAT_SUM, I, nullptr},
                                         ST_DIST("unsync_time_dist"),
                                         ST_NUM("avg_video_e2e_delay"),
                                         ST_NUM("avg_video_net_delay"),
                                         ST_END};

#undef ST_NUM
#undef ST_STR
#undef ST_AVG
#undef ST_DIST
#undef ST_END

const char* kScopes[kMxAvStatSets] = {
    "common",           "session",          "system",          "netinfo",    "video_send",
    "video_send",       "video_send",       "video_recv",      "video_recv", "video_recv",
    "video_experience", "video_experience", "video_experience"};

const mx_stat_desc* st_table(int32_t i) {
  if (i == kMxAvStatCommon)
    return kCommon;
  if (i == kMxAvStatSession)
    return kSession;
  if (i == kMxAvStatSystem)
    return kSystem;
  if (i == kMxAvStatNetinfo)
    return kNetinfo;
  if (i < kMxAvStatVideoRecv)
    return kVideoSend;
  return i < kMxAvStatVideoExperience ? kVideoRecv : kVideoExperience;
}

uint64_t st_word(int64_t v) {
  return static_cast<uint64_t>(v);
}
uint64_t st_text(const char* t) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t ? t : ""));
}

mx_stat* st_set(mx_av_connector* c, int32_t i) {
  return c ? c->stats.sets[i] : nullptr;
}

void st_emit(mx_cell* observer, mx_stat* set, const char* scope, int32_t key) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_stat_to_dict(set, scope, d);
  if (key)
    mx_vdict_set_int32(d, "key", key);
  mx_cell_signal_emit(observer, "s_update", d);
  mx_variant_release(d);
}

}  // namespace

int32_t mx_av_stats_init(mx_av_stats* s) {
  memset(s, 0, sizeof(*s));
  for (int32_t i = 0; i < kMxAvStatSets; ++i) {
    s->sets[i] = mx_stat_new(st_table(i));
    if (!s->sets[i])
      return MX_ENOMEM;
  }
  return 0;
}

void mx_av_stats_free(mx_av_stats* s) {
  for (mx_stat*& set : s->sets) {
    mx_stat_free(set);
    set = nullptr;
  }
}

void mx_av_stats_reset(mx_av_stats* s) {
  for (mx_stat* set : s->sets)
    mx_stat_reset(set);
}

void mx_av_stats_join(mx_av_connector* c) {
  mx_variant_s* role = mx_cast_get_property("preference.role");
  const char* role_text = mx_variant_type(role) == MX_VT_STRING ? mx_variant_get_str(role) : "";
  mx_stat_set(st_set(c, kMxAvStatSession),
              "uin,scene,role,role_type,room_id_app,connect_timestamp,end_result", c->account,
              st_word(c->room.scheme), st_text(role_text), st_word(c->room.role_type),
              st_word(c->room.relation_id), st_word(mx_time_now_s()), st_word(3));
  mx_variant_release(role);
  char* os = mx_os_version();
  mx_stat_set(st_set(c, kMxAvStatCommon),
              "app_id,platform,net_type,sdk_version,os_type,apn_type,device_name,app_version",
              st_word(c->app_id), st_word(mx_sys_platform()), st_word(mx_sys_net_type()),
              st_word(mx_version_int()), st_text(os), st_text(mx_sys_apn_type()),
              st_text(mx_sysinfo_machine()), st_text(mx_app_version()));
  free(os);
  mx_stat_set(st_set(c, kMxAvStatSystem),
              "cpu_score,cpu_freq,cpu_arch,cpu_core_count,cpu_logic_count", st_word(0),
              st_word(mx_sysinfo_cpu_freq_mhz()), st_word(mx_sysinfo_cpu_type()),
              st_word(mx_sysinfo_cpu_count()), st_word(mx_sysinfo_cpu_count()));
}

void mx_av_stats_entered(mx_av_connector* c, const char* destination_ip, uint32_t client_ip) {
  char wan[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = htonl(client_ip);
  inet_ntop(AF_INET, &a, wan, sizeof wan);
  mx_stat_set(
      st_set(c, kMxAvStatSession), "destination_ip,client_wan_ip,room_id,room_id_ex,connect_state",
      st_text(destination_ip), st_text(wan), st_word(c->room_id), c->room_id_ex, st_word(1));
}

void mx_av_stats_end(mx_av_connector* c) {
  mx_stat_set(st_set(c, kMxAvStatSession), "disconnect_timestamp,end_result,cipher_type",
              st_word(mx_time_now_s()), st_word(c->end_result), st_word(c->cipher_type));
}

void mx_av_stats_pack(const uint64_t histogram[16], uint64_t* qos, uint64_t* hd) {
  uint64_t total = 0;
  for (int k = 0; k < 16; ++k)
    total += histogram[k];
  *qos = *hd = 0;
  if (total == 0)
    return;
  for (int k = 0; k < 8; ++k) {
    *qos |= (histogram[k] * 255 / total) << (8 * k);
    *hd |= (histogram[8 + k] * 255 / total) << (8 * k);
  }
}

void mx_av_stats_cpu_sample(mx_av_connector* c) {
  uint32_t app = 0, system = 0;
  mx_sysinfo_cpu_usage(&app, &system);
  MX_LOGE("cpu_rate(%u) cpu_rate_sdk(%u)", system, app);
  mx_stat_sample(st_set(c, kMxAvStatSystem), "cpu_rate,cpu_rate_sdk", st_word(system), st_word(1),
                 st_word(app), st_word(1));
}

int32_t mx_av_connector_report(void* ctx, void*) {
  auto* c = static_cast<mx_av_connector*>(ctx);
  mx_cell* observer = mx_cell_find("profile.observer");
  if (!c || !observer || !(c->lan_flags & kMxAvLanQuery))
    return 0;
  if (c->end_result == 3) {
    c->end_result = 0;
    mx_av_stats_end(c);
  }
  if (mx_av_cryptor_data* k = mx_av_cryptor_data_of(c->cryptor)) {
    const uint64_t sealed = k->sealed_in.load(), failed = k->open_failed.load();
    const uint64_t rate = sealed ? failed * 10000 / sealed : 0;
    MX_LOGI("session_report_start(%llu/%llu), decrption_fail_rate: %llu ",
            static_cast<unsigned long long>(failed), static_cast<unsigned long long>(sealed),
            static_cast<unsigned long long>(rate));
    mx_stat_set(st_set(c, kMxAvStatSession), "decrption_fail_rate", rate);
  }
  for (int32_t i = 0; i < 3; ++i) {
    uint64_t qos = 0, hd = 0;
    mx_av_stats_pack(c->stats.histograms[i], &qos, &hd);
    mx_stat_set(st_set(c, kMxAvStatVideoSend + i), "qos_bitrate_dist,hd_bitrate_dist", qos, hd);
  }
  for (int32_t i : {kMxAvStatSession, kMxAvStatCommon, kMxAvStatSystem, kMxAvStatNetinfo})
    st_emit(observer, st_set(c, i), kScopes[i], 0);
  for (int32_t i = 0; i < 3; ++i) {
    if (c->stats.slot_send & (1u << i)) {
      MX_LOGI("session report video_send slot %d", i);
      st_emit(observer, st_set(c, kMxAvStatVideoSend + i), "video_send", 0);
    }
    if (c->stats.slot_recv & (1u << i)) {
      MX_LOGI("session report video_recv slot %d", i);
      st_emit(observer, st_set(c, kMxAvStatVideoRecv + i), "video_recv", i + 1);
      st_emit(observer, st_set(c, kMxAvStatVideoExperience + i), "video_experience", i + 1);
    }
  }
  for (int32_t i : {kMxAvStatSession, kMxAvStatCommon, kMxAvStatSystem, kMxAvStatNetinfo})
    mx_stat_dump(st_set(c, i));
  return 0;
}
