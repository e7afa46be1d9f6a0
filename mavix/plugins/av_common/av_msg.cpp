#include "plugins/av_common/av_msg.h"

#include <cstring>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/cs0x01_0x02.h"
#include "plugins/av_protos/int_msgs.h"
#include "plugins/av_protos/media_msgs.h"

namespace {

#define MX_PB_ROW(name, id, rsp, server) \
  { name, id, rsp, 0, mx_pb_message_construct, mx_pb_message_release, nullptr, nullptr, server }
#define MX_ACCESS "varnisk.im.groupvideo.access."
#define MX_REPORT "varnisk.av.quality.report."
#define MX_MAVIX "varnisk.av.quality.report.mavix."

mx_msg_desc g_family8[] = {
    MX_PB_ROW("varnisk.im.groupvideo.app.GVCommOprHead", 5001, 0, 0),
    MX_PB_ROW("varnisk.im.groupvideo.app.SubRsp_0x2", 5008, 0, 0),
    {},
};

// Access protocol commands. Rows of server requests and of their replies carry the
// server-initiated flag.
mx_msg_desc g_family12[] = {
    MX_PB_ROW(MX_ACCESS "CreateRoomAndInReq", 265, 266, 0),
    MX_PB_ROW(MX_ACCESS "CreateRoomAndInRes", 266, 0, 0),
    MX_PB_ROW(MX_ACCESS "GetInRoomReq", 269, 270, 0),
    MX_PB_ROW(MX_ACCESS "ChangeAbilityReq", 441, 442, 0),
    MX_PB_ROW(MX_ACCESS "ChangeAbilityRes", 442, 0, 0),
    MX_PB_ROW(MX_ACCESS "LostDataUploadReq", 277, 278, 0),
    MX_PB_ROW(MX_ACCESS "LostDataUploadRes", 278, 0, 0),
    MX_PB_ROW(MX_ACCESS "SelectAbilityReq", 283, 284, 1),
    MX_PB_ROW(MX_ACCESS "SelectAbilityRes", 284, 0, 1),
    MX_PB_ROW(MX_ACCESS "RoomStateReq", 289, 290, 0),
    MX_PB_ROW(MX_ACCESS "RoomStateRes", 290, 0, 0),
    MX_PB_ROW(MX_ACCESS "CreateRoomReq", 291, 292, 0),
    MX_PB_ROW(MX_ACCESS "CreateRoomRes", 292, 0, 0),
    MX_PB_ROW(MX_ACCESS "DestoryRoomReq", 293, 294, 0),
    MX_PB_ROW(MX_ACCESS "DestoryRoomRes", 294, 0, 0),
    MX_PB_ROW(MX_ACCESS "PrivilegeDiffNotifyReq", 768, 769, 1),
    MX_PB_ROW(MX_ACCESS "PrivilegeDiffNotifyRes", 769, 0, 1),
    MX_PB_ROW(MX_ACCESS "QueryRoomInfoReq", 267, 268, 0),
    MX_PB_ROW(MX_ACCESS "QueryRoomInfoRes", 268, 0, 0),
    MX_PB_ROW(MX_ACCESS "PstnStatusReportReq", 513, 514, 0),
    MX_PB_ROW(MX_ACCESS "PstnStatusReportRes", 514, 0, 0),
    MX_PB_ROW(MX_ACCESS "S2CPushSpecUserlistReq", 335, 336, 1),
    MX_PB_ROW(MX_ACCESS "S2CPushSpecUserlistRes", 336, 0, 1),
    MX_PB_ROW(MX_ACCESS "IncSyncRoomReq", 281, 288, 1),
    MX_PB_ROW(MX_ACCESS "IncSyncRoomRes", 288, 0, 1),
    MX_PB_ROW(MX_ACCESS "S2CIpRedirectReq", 799, 800, 1),
    MX_PB_ROW(MX_ACCESS "S2CIpRedirectRes", 800, 0, 1),
    MX_PB_ROW(MX_ACCESS "ConnRoomReq", 521, 522, 0),
    MX_PB_ROW(MX_ACCESS "ConnRoomRes", 522, 0, 0),
    MX_PB_ROW(MX_ACCESS "CancelConnRoomReq", 523, 524, 0),
    MX_PB_ROW(MX_ACCESS "CancelConnRoomRes", 524, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoFastCtrlReq", 1793, 1794, 0),
    MX_PB_ROW(MX_ACCESS "VideoFastCtrlRes", 1794, 0, 0),
    MX_PB_ROW(MX_ACCESS "S2CVideFastCtrlReq", 1795, 0, 1),
    MX_PB_ROW(MX_ACCESS "S2CVideFastCtrlRes", 1796, 0, 0),
    MX_PB_ROW(MX_ACCESS "RtmpReport", 6104, 0, 0),
    // The schema spells this type NTPInfo: the row only serves as a nested wrapper.
    MX_PB_ROW(MX_ACCESS "NtpInfo", 6018, 0, 0),
    MX_PB_ROW(MX_ACCESS "S2CCommonChannelReq", 356, 357, 1),
    MX_PB_ROW(MX_ACCESS "S2CCommonChannelRes", 357, 0, 1),
    {},
};

// The protocol-buffer parts of the access protocol, with the fast-control DPB entry (numbered
// here: without a row it could not be decoded).
mx_msg_desc g_family11[] = {
    MX_PB_ROW(MX_ACCESS "PstnAudioProto", 6512, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoLimit", 6507, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoPAC", 6506, 0, 0),
    MX_PB_ROW(MX_ACCESS "GeneralLimit", 6501, 0, 0),
    MX_PB_ROW(MX_ACCESS "GeneralLimitRes", 6518, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoLimitRes", 6515, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoCodecLimit", 6505, 0, 0),
    MX_PB_ROW(MX_ACCESS "AudioLimit", 6502, 0, 0),
    MX_PB_ROW(MX_ACCESS "CameraLimit", 6504, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoFormat", 6503, 0, 0),
    MX_PB_ROW(MX_ACCESS "CPULimit", 6500, 0, 0),
    MX_PB_ROW(MX_ACCESS "AbilityOption", 6514, 0, 0),
    MX_PB_ROW(MX_ACCESS "AbilityOptionRes", 6519, 0, 0),
    MX_PB_ROW(MX_ACCESS "AppCryptoParam", 6525, 0, 0),
    MX_PB_ROW(MX_ACCESS "FunctionLimit", 6513, 0, 0),
    MX_PB_ROW(MX_ACCESS "ViewStruct", 6023, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoControl", 6024, 0, 0),
    MX_PB_ROW(MX_ACCESS "AudioControl", 6022, 0, 0),
    MX_PB_ROW(MX_ACCESS "SpeciParam", 6511, 0, 0),
    MX_PB_ROW(MX_ACCESS "SpeciVidParam", 6509, 0, 0),
    MX_PB_ROW(MX_ACCESS "SpeciAudParam", 6508, 0, 0),
    MX_PB_ROW(MX_ACCESS "SpeciUDTParam", 6510, 0, 0),
    MX_PB_ROW(MX_ACCESS "GroupVideoHead", 6000, 0, 0),
    MX_PB_ROW(MX_ACCESS "AccessHead", 6001, 0, 0),
    MX_PB_ROW(MX_ACCESS "GroupVideoBodyReq", 6003, 0, 0),
    MX_PB_ROW(MX_ACCESS "GroupVideoBodyRes", 6004, 0, 0),
    MX_PB_ROW(MX_ACCESS "ChannelInfo", 6013, 0, 0),
    MX_PB_ROW(MX_ACCESS "AccountInfo", 6005, 0, 0),
    MX_PB_ROW(MX_ACCESS "IncSyncAccountInfo", 6105, 0, 0),
    MX_PB_ROW(MX_ACCESS "AutoRecVideoUserInfo", 6006, 0, 0),
    MX_PB_ROW(MX_ACCESS "AudioReportState", 6014, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoEncState", 6015, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoDecState", 6016, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoReportState", 6017, 0, 0),
    MX_PB_ROW(MX_ACCESS "ReportRes", 6020, 0, 0),
    MX_PB_ROW(MX_ACCESS "UDTParam", 6025, 0, 0),
    MX_PB_ROW(MX_ACCESS "UdtCodeTable", 6516, 0, 0),
    MX_PB_ROW(MX_ACCESS "NetControl", 6026, 0, 0),
    MX_PB_ROW(MX_ACCESS "SimpleBodyExt", 6038, 0, 0),
    MX_PB_ROW(MX_ACCESS "ServerExt", 6039, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoFastUpdateMsg", 6075, 0, 0),
    MX_PB_ROW(MX_ACCESS "DpbSlotMsg", 6076, 0, 0),
    MX_PB_ROW(MX_ACCESS "VideoDpbCtrlMsg", kMxAvDpbCtrlId, 0, 0),
    {},
};

// The device-configuration reply and its parts (family 22 of the application channel).
mx_msg_desc g_family22[] = {
    MX_PB_ROW("varnisk.im.cs.longconn.putinfo.RspBody", kMxAvPutinfoRspId, 0, 0),
    MX_PB_ROW("varnisk.im.cs.longconn.putinfo.PutinfoHead", kMxAvPutinfoRspId + 1, 0, 0),
    MX_PB_ROW("varnisk.im.cs.longconn.putinfo.CmdToClientConfigInfoRspBody",
              kMxAvPutinfoRspId + 2,
              0,
              0),
    {},
};

mx_msg_desc g_family13[] = {
    MX_PB_ROW(MX_ACCESS "ConfStatusS2CReq", 4508, 0, 0),
    {},
};

mx_msg_desc g_family23[] = {
    MX_PB_ROW(MX_REPORT "Head", 10000, 0, 0),
    MX_PB_ROW(MX_REPORT "RspBody", 10001, 0, 0),
    MX_PB_ROW(MX_MAVIX "mavixQualityReport", 9000, 0, 0),
    MX_PB_ROW(MX_MAVIX "BasicInfo", 9001, 0, 0),
    MX_PB_ROW(MX_MAVIX "RoomInfo", 9002, 0, 0),
    MX_PB_ROW(MX_MAVIX "NetInfo", 9003, 0, 0),
    MX_PB_ROW(MX_MAVIX "AudioQuality", 9004, 0, 0),
    MX_PB_ROW(MX_MAVIX "AudioProcessing", 9005, 0, 0),
    MX_PB_ROW(MX_MAVIX "AudioDevice", 9006, 0, 0),
    MX_PB_ROW(MX_MAVIX "CameraCapture", 9007, 0, 0),
    MX_PB_ROW(MX_MAVIX "VideoQuality", 9008, 0, 0),
    MX_PB_ROW(MX_MAVIX "VideoSendInfo", 9009, 0, 0),
    MX_PB_ROW(MX_MAVIX "VideoSendChannel", 9010, 0, 0),
    MX_PB_ROW(MX_MAVIX "VideoRecvInfo", 9015, 0, 0),
    MX_PB_ROW(MX_MAVIX "RecvExperience", 9016, 0, 0),
    MX_PB_ROW(MX_MAVIX "RecvNetInfo", 9017, 0, 0),
    MX_PB_ROW(MX_MAVIX "VideoRecvChannel", 9018, 0, 0),
    MX_PB_ROW(MX_MAVIX "VideoDelayStat", 9019, 0, 0),
    MX_PB_ROW(MX_MAVIX "CPUInfo", 9011, 0, 0),
    MX_PB_ROW(MX_MAVIX "WebConf", 9012, 0, 0),
    MX_PB_ROW(MX_MAVIX "LinkMic", 9013, 0, 0),
    MX_PB_ROW(MX_MAVIX "RecvBasicInfo", 9014, 0, 0),
    {},
};

#undef MX_PB_ROW
#undef MX_ACCESS
#undef MX_REPORT
#undef MX_MAVIX

template <size_t N>
constexpr int32_t rows(const mx_msg_desc (&)[N]) {
  return static_cast<int32_t>(N - 1);
}

struct table_ref {
  uint16_t family;
  uint32_t first_id;
  mx_msg_desc* rows;
  int32_t count;
  char state;  // 'A', 'B' or none
  bool named;
};

const table_ref kTables[] = {
    {7, 0, kMxCs0102Rows, 2, 'A', false},
    {14, 0, kMxIntClientRows, 10, 'B', false},
    {15, 0, kMxIntServerRows, 7, 'B', false},
    {16, 0, kMxStreamRows, 2, 0, false},
    {17, 100, kMxUdtRows, 9, 0, false},
    {8, 0, g_family8, rows(g_family8), 'A', false},
    {11, 6000, g_family11, rows(g_family11), 'B', true},
    {12, 0, g_family12, rows(g_family12), 'B', true},
    {13, 0, g_family13, rows(g_family13), 'B', true},
    {22, 0, g_family22, rows(g_family22), 'A', true},
    {23, 9000, g_family23, rows(g_family23), 'A', true},
};

mx_msg_seq_state* g_state_a;
mx_msg_seq_state* g_state_b;
mx_core* g_registered_core;

void* make_body(mx_msg* m, const mx_msg_desc* d) {
  void* body = nullptr;
  if (d->body_new) {
    body = d->body_new(m, d);
  } else {
    body = mx_mem_alloc(d->body_size);
    if (body)
      memset(body, 0, d->body_size);
  }
  if (!body)
    return nullptr;
  static_cast<mx_msg_body*>(body)->message = m;
  m->body = body;
  return body;
}

const mx_msg_desc* row_of(uint32_t id, uint16_t* family) {
  if (id == 0)
    return nullptr;
  *family = mx_msg_family_of(id);
  const mx_msg_desc* d = *family ? mx_msg_get_desc(*family, id) : nullptr;
  if (!d || (!d->body_new && d->body_size == 0))
    return nullptr;
  return d;
}

void take_row(mx_msg* m, uint16_t family, const mx_msg_desc* d, uint32_t id, uint16_t sub) {
  m->family = family;
  m->id = id;
  m->sub = sub;
  m->rsp_id = d->rsp_id;
  m->name = d->name;
  if (d->server_initiated)
    m->flags |= MX_MSG_SERVER;
}

int32_t av_common_open() {
  if (mx_pb_schema_register() != 0) {
    MX_LOGE("signalling schema not registered");
    return -1;
  }
  // The room session owns these tables once it exists; until then the common module
  // registers them so the quality report and the application channel can be used.
  return mx_av_msg_tables_register();
}

void av_common_close() {
  mx_av_msg_tables_release();
  mx_pb_factory_free();
}

}  // namespace

void* mx_av_msg_new_body(uint32_t id, uint16_t sub) {
  uint16_t family = 0;
  const mx_msg_desc* d = row_of(id, &family);
  if (!d)
    return nullptr;
  mx_msg* m = mx_msg_alloc();
  if (!m) {
    MX_LOG(1, "not enough memory!");
    return nullptr;
  }
  take_row(m, family, d, id, sub);
  // 10 retransmissions one second apart.
  m->flags = (m->flags & ~0xFFu) | mx_msg_retry_flags(10, 1);
  void* body = make_body(m, d);
  if (!body)
    mx_msg_unref(m);
  return body;
}

mx_msg* mx_av_msg_new(uint32_t id, uint32_t flags) {
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_new_body(id, 0));
  if (!body)
    return nullptr;
  body->message->flags |= flags;
  return body->message;
}

void* mx_av_msg_bind(mx_msg* message, uint32_t id, uint16_t sub) {
  uint16_t family = 0;
  const mx_msg_desc* d = message ? row_of(id, &family) : nullptr;
  if (!d)
    return nullptr;
  take_row(message, family, d, id, sub);
  return make_body(message, d);
}

int32_t mx_av_msg_tables_register() {
  mx_core* c = mx_core_get();
  if (!c)
    return MX_ENULL;
  for (const table_ref& t : kTables) {
    if (t.named)
      mx_pb_register_names(t.rows, t.count);
  }
  // Registered with this core already (a core at the same address as an earlier one has
  // tables of its own, so the rows themselves are looked at).
  if (g_registered_core == c && mx_msg_get_desc(12, 265) == &g_family12[0])
    return 0;
  g_registered_core = c;
  if (!g_state_a)
    g_state_a = mx_msg_seq_state_new();
  if (!g_state_b)
    g_state_b = mx_msg_seq_state_new();
  for (const table_ref& t : kTables) {
    int32_t rc = mx_msg_register(t.family, t.first_id, t.count, t.rows);
    if (rc != 0)
      return rc;
    if (!t.state)
      continue;  // the media kinds keep no sequence state
    mx_msg_seq_state* s = t.state == 'A' ? g_state_a : g_state_b;
    if (mx_msg_family_state(t.family) != s)
      mx_msg_set_family_state(t.family, s);
  }
  return 0;
}

void mx_av_msg_tables_release() {
  mx_core* c = mx_core_get();
  if (c && c == g_registered_core) {
    // The shared states leave the families before they are freed.
    for (const table_ref& t : kTables) {
      if (auto* e = static_cast<mx_msg_family*>(c->registry[t.family]))
        e->state = nullptr;
    }
  }
  g_registered_core = nullptr;
  mx_msg_seq_state_free(g_state_a);
  mx_msg_seq_state_free(g_state_b);
  g_state_a = nullptr;
  g_state_b = nullptr;
}

int32_t mx_av_msg_set_handler(uint16_t family,
                              uint32_t id,
                              int32_t (*handler)(void* user, mx_msg* message)) {
  for (const table_ref& t : kTables) {
    if (t.family != family)
      continue;
    for (int32_t i = 0; i < t.count; ++i) {
      if (t.rows[i].id == id) {
        t.rows[i].handler = handler;
        return 0;
      }
    }
  }
  return MX_ENOTFOUND;
}

mx_module mx_av_common_module = {"av_common_module",  nullptr, "common module for mavix",
                                 "media engine team", 0,       av_common_open,
                                 av_common_close};
