#include "plugins/video_coding/mx_video_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_front.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/video_analysis.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_dumper.h"
#include "plugins/video_coding/video_quality.h"

namespace {

constexpr int32_t kMxGopMin = 10;

int32_t clamp_gop(int32_t gop) {
  return std::clamp(gop, kMxGopMin, kMxGopNever);
}

// One option dict per change; a closed codec refusing it is of no consequence.
void set_option_u32(mx_media_codec* codec, const char* key, uint32_t value) {
  if (!codec)
    return;
  mx_variant_s* o = mx_variant_new_dict();
  if (!o)
    return;
  mx_vdict_set_uint32(o, key, value);
  mx_media_codec_set_option(codec, o);
  mx_variant_release(o);
}

int32_t profile_of(int32_t codec_type) {
  switch (codec_type) {
    case 3:
      return 66;
    case 4:
      return 77;
    case 5:
      return 100;
    case 6:
      return 1;
    case 7:
      return 4;
    default:
      return -1;
  }
}

uint32_t fourcc_of(int32_t codec_type) {
  if (codec_type == 6 || codec_type == 7)
    return kMxFourccHevc;
  if (codec_type >= 3 && codec_type <= 5)
    return kMxFourccH264;
  return kMxFourccNone;
}

uint32_t normal_gop_type(uint32_t gop_type) {
  if (gop_type == emMe_I_GF_P)
    return emMe_I_P_SP_P;
  return gop_type >= 1 && gop_type <= 7 ? gop_type : emMe_I_P;
}

// A preference that is set and neither 0 nor false.
bool pref_on(const char* path) {
  mx_variant_s* v = mx_cast_get_property(path);
  const bool on = v && mx_variant_type(v) != MX_VT_NULL && mx_variant_get_int64(v) != 0;
  mx_variant_release(v);
  return on;
}

const char* sub_type_name(int32_t sub_type) {
  switch (sub_type) {
    case 2:
      return "big";
    case 3:
      return "small";
    case 7:
      return "sub";
    default:
      return "unknown";
  }
}

void packet_callback(mx_media_codec* codec, mx_media_packet* packet, void* attach) {
  mx_video_encoder::PostEncodedFrame(codec, packet, static_cast<mx_video_encode_info*>(attach));
}

}  // namespace

std::atomic<uint32_t>& mx_video_encoder_refused_frames() {
  static std::atomic<uint32_t> count{0};
  return count;
}

std::atomic<uint64_t>& mx_video_encoder_last_encode_clock() {
  static std::atomic<uint64_t> clock{0};
  return clock;
}

mx_video_encoder::mx_video_encoder(void* owner,
                                   mx_codec_scheduler* scheduler,
                                   const char* name,
                                   int32_t /*writer_index*/,
                                   mx_video_config* config,
                                   VideoPacketSender* sender,
                                   uint32_t* stat_target,
                                   int32_t sub_type)
    : m_pOwner(owner),
      m_pScheduler(scheduler),
      m_szName(strdup(name ? name : "")),
      m_pSender(sender),
      m_pStatTarget(stat_target),
      m_pGInfo(config),
      m_enMEDateType(sub_type == 7),
      m_nSubType(sub_type),
      m_bIsBigView(sub_type != 3) {
  mx_video_packet_writer_init(&m_writer, sender, config);
  mx_stat_window_init(&m_stInFps, true);
  mx_stat_window_init(&m_stDelay, false);
  m_bRecordEncYuv = pref_on("preference.video.record_enc_yuv");
  m_bRecordEncH264 = pref_on("preference.video.record_enc_h264");
  m_pDumpYuvCfg = mx_video_dump_setting(mx_cast_get_property("preference.video.dump_encode_yuv"));
  m_pDumpStreamCfg =
      mx_video_dump_setting(mx_cast_get_property("preference.video.dump_encode_stream"));
  if (stat_target) {
    m_pStats = new (std::nothrow) mx_video_enc_stats();
    ResetStats();
  }
  if (m_bIsBigView && config)
    m_nEncDoneGopIndex = static_cast<uint32_t>(config->saved_enc_done_gop_index[m_enMEDateType]);
}

mx_video_encoder::~mx_video_encoder() {
  if (m_bInit)
    UnInit();
  if (m_bIsBigView && m_pGInfo)
    m_pGInfo->saved_enc_done_gop_index[m_enMEDateType] = static_cast<int32_t>(m_nEncDoneGopIndex);
  mx_video_packet_writer_destroy(&m_writer);
  if (m_pScaled)
    mx_media_frame_unref(m_pScaled);
  delete m_pStats;
  free(m_szName);
  mx_variant_release(m_pDumpYuvCfg);
  mx_variant_release(m_pDumpStreamCfg);
}

void mx_video_encoder::OpenDumpers() {
  CloseDumpers();
  const char* name = sub_type_name(m_nSubType);
  if (m_bRecordEncYuv || m_pDumpYuvCfg) {
    if (!m_pDumpYuvCfg)
      m_pYuvDumper = mx_video_dumper_open_with(kMxDumpFrameIn, nullptr, nullptr, 0, name);
    else if (mx_vdict_get_bool(m_pDumpYuvCfg, "enable", false))
      m_pYuvDumper = mx_video_dumper_open_with(kMxDumpFrameIn, m_pDumpYuvCfg, ".yuv", 0, name);
    else
      MX_LOGW("'%s' yuv dump disabled", m_szName);
  }
  if (m_bRecordEncH264 || m_pDumpStreamCfg) {
    const char* suffix = (m_nCodecType == 6 || m_nCodecType == 7) ? ".h265" : ".h264";
    if (!m_pDumpStreamCfg || mx_vdict_get_bool(m_pDumpStreamCfg, "enable", false))
      m_pStreamDumper =
          mx_video_dumper_open_with(kMxDumpStreamOut, m_pDumpStreamCfg, suffix, 0, name);
    else
      MX_LOGW("'%s' stream dump disabled", m_szName);
  }
}

void mx_video_encoder::CloseDumpers() {
  mx_video_dumper_close(&m_pYuvDumper);
  mx_video_dumper_close(&m_pStreamDumper);
}

uint64_t mx_video_encoder::now() const {
  return static_cast<uint64_t>(m_now ? m_now() : mx_time_tick_ms());
}

void mx_video_encoder::SetOrigSize(uint32_t width, uint32_t height) {
  m_nOrigWidth = width;
  m_nOrigHeight = height;
  MX_LOGI("'%s' SetOrigSize %d x %d", m_szName, width, height);
}

void mx_video_encoder::SetQosGopType(uint32_t gop_type) {
  if (gop_type == emMe_I_GF_P)
    MX_LOGI("'%s' qos_goptype is %d, mobile don't support, set to %d", m_szName, 5, 1);
  m_nEncGopType = normal_gop_type(gop_type);
}

void mx_video_encoder::SetGop(int32_t gop) {
  gop = clamp_gop(gop);
  if (gop == m_nGop)
    return;
  m_nGop = gop;
  UpdateRealGop();
}

void mx_video_encoder::UpdateRealGop() {
  const int64_t product = static_cast<int64_t>(m_nGop) * m_nFps * 100;
  const int32_t real = product <= 999 ? 10 : static_cast<int32_t>(product / 1000);
  MX_LOGD("'%s' m_nGop=%d  m_nFps=%d nRealGOP=%d m_nRealGOP=%d nNewGop=%d m_bUpdateGop=%d",
          m_szName, m_nGop, m_nFps, real, m_nRealGOP, real, m_bUpdateGop);
  if (real == m_nRealGOP && !m_bUpdateGop)
    return;
  MX_LOGI("'%s' m_nGop=%d  m_nFps=%d nRealGOP=%d m_nRealGOP=%d nNewGop=%d m_bUpdateGop=%d",
          m_szName, m_nGop, m_nFps, real, m_nRealGOP, real, m_bUpdateGop);
  m_nRealGOP = real;
  m_nFrameEncCounter = 0;
  if (m_nFrameEncCounterGF > 0 && m_nFrameEncCounterGF < real)
    m_nFrameEncCounterGF = real;
  m_nFrameEncCounterGF -= m_nFrameEncCounterGF % real;
  m_nFrameOutCounter = 0;
  if (m_nFrameOutCounterGF > 0 && m_nFrameOutCounterGF < real)
    m_nFrameOutCounterGF = real;
  m_nFrameOutCounterGF -= m_nFrameOutCounterGF % real;
  if (m_nHwEnc || m_nCodecType == 6 || m_nCodecType == 7)
    set_option_u32(m_pCodec, "gop", static_cast<uint32_t>(m_nRealGOP));
  ApplyGopType();
  m_bUpdateGop = 0;
}

void mx_video_encoder::ApplyGopType() {
  const auto real = static_cast<uint32_t>(m_nRealGOP);
  switch (m_emGopType) {
    case emMe_I_P_SP_P:
      m_nIGop = kMxGopNever, m_nGfGop = real, m_nSpGop = 2;
      break;
    case emMe_I_P:
      m_nIGop = real, m_nGfGop = 0, m_nSpGop = 0;
      break;
    case emMe_I_P_GF:
      m_nIGop = kMxGopNever, m_nGfGop = real, m_nSpGop = 0;
      break;
    case emMe_I_P_P_SP:
      m_nIGop = kMxGopNever, m_nGfGop = real, m_nSpGop = 3;
      break;
    case emMe_NewGop:
      m_nIGop = kMxGopNever, m_nGfGop = 0, m_nSpGop = 0;
      break;
    default:
      break;  // types 5 and 6 keep the periods they had
  }
  if (!m_pCodec || m_nHwEnc)
    return;
  mx_variant_s* o = mx_variant_new_dict();
  if (!o)
    return;
  mx_vdict_set_uint32(o, "i_gop", m_nIGop);
  mx_vdict_set_uint32(o, "gf_gop", m_nGfGop);
  mx_vdict_set_uint32(o, "sp_gop", m_nSpGop);
  mx_media_codec_set_option(m_pCodec, o);
  mx_variant_release(o);
}

int32_t mx_video_encoder::UpdateEncBitrate() {
  const uint32_t percent = m_pGInfo ? m_pGInfo->FecPercent[kMxFecClassI] : 0;
  int32_t fec = m_nFecOutBand ? 0 : static_cast<int32_t>(percent);
  int32_t base = 103;
  if (m_nBitrate <= 44) {
    if (percent > 1) {
      MX_LOGE("'%s' m_nEncBitrate=%d  m_nBitrate=%d m_pGInfo->gCfg.uiIFecPrecent=%d", m_szName,
              m_nEncBitrate, m_nBitrate, percent);
      if (percent > 30)
        fec = m_nFecOutBand ? 0 : 30;
    } else {
      MX_LOGE("'%s' m_nEncBitrate=%d  m_nBitrate=%d m_pGInfo->gCfg.uiIFecPrecent=%u", m_szName,
              m_nEncBitrate, m_nBitrate, percent);
      base = 108;
    }
  }
  m_nEncBitrate = static_cast<uint32_t>(m_nBitrate * 100 / (base + std::min(fec, 110)));
  if (m_nHwEnc) {
    const int32_t p =
        m_nFecOutBand ? 100 : static_cast<int32_t>(m_pGInfo ? m_pGInfo->FecPercent[2] : 0);
    m_nEncBitrate = static_cast<uint32_t>(m_nBitrate * 100 / (100 + p) - 10);
  }
  if (!m_pGInfo)
    return 0;
  if (m_nHwEnc || m_nBitrate > 44)
    return 1;
  int32_t p = static_cast<int32_t>(percent);
  if (m_nEncGopType == emMe_I_P && p > 5)
    p -= 5;
  if (p > 1)
    m_nFps_Enc = m_nFps_Enc * 8 / 10;
  MX_LOGE(
      "'%s' m_nEncBitrate=%d,  m_nBitrate=%d, uiIFecPrecent=%d ,m_pGInfo->gCfg.uiIFecPrecent=%d,"
      "m_nFps_Enc=%d",
      m_szName, m_nEncBitrate, m_nBitrate, p, percent, m_nFps_Enc);
  return 1;
}

void mx_video_encoder::UpdateTpBitrate(int32_t frame_type, int32_t size, int32_t /*qp*/) {
  const uint64_t t = now();
  m_pFrmSizeList.push_front({frame_type, size, t});
  if (m_pFrmSizeList.size() >= 16)
    m_pFrmSizeList.pop_back();
  m_nTpBitrate = m_nTpFrmNum = m_nEncGopBitrate = m_nEncGopNum = 0;
  if (m_pFrmSizeList.size() != 15)
    return;
  int64_t window = 0;
  uint64_t oldest = t;
  for (const FrameSize& f : m_pFrmSizeList) {
    m_nEncGopBitrate += f.size;
    ++m_nEncGopNum;
    if (t - f.time < 1000) {
      window += f.size;
      ++m_nTpFrmNum;
      oldest = f.time;
    }
  }
  if (t > oldest)
    m_nTpBitrate = static_cast<int32_t>(window * 8 / static_cast<int64_t>(t - oldest));
  else
    MX_LOGD("'%s' TpBitrate is error", m_szName);
}

int32_t mx_video_encoder::Init(int32_t codec_type,
                               int32_t width,
                               int32_t height,
                               int32_t fps,
                               int32_t bitrate,
                               int32_t gop,
                               uint32_t max_qp,
                               uint32_t min_qp,
                               uint32_t hw,
                               uint32_t rc_window,
                               uint32_t fec_out_band,
                               uint32_t enc_mode,
                               uint32_t complex_idx,
                               uint32_t gop_type,
                               int32_t seed) {
  const uint64_t started = now();
  if (m_bInit)
    UnInit();
  if (codec_type < 1 || codec_type > 7) {
    MX_LOGE("'%s' ERROR. codec type = %d.", m_szName, codec_type);
    return 0;
  }
  if (width < 1 || height < 1) {
    MX_LOGE("'%s' don't support, invalid width or height [%d x %d]", m_szName, width, height);
    return 0;
  }
  // A GOP index lies in 1..255; the drawn one too (0 would read as "no index").
  m_nGopIndex = static_cast<uint32_t>(seed) % 256;
  if (m_nGopIndex == 0)
    m_nGopIndex = static_cast<uint32_t>(mx_rand()) % 255 + 1;
  m_nLastInGopIdx = m_nLastOutGopIdx = -1;
  m_bHwUnavailable = 0;
  m_nEncodeIndex = 0;
  m_uVidEncAbility = 0;
  m_uSwEncAbilityError = 0;
  m_ullScene2sStart = m_ullScene30sStart = now();
  m_bHwEncError = 0;
  m_bHevcHwErr = m_bH264HwErr = 0;
  encode_take_long_cnt = 0;
  m_nEncWidth = static_cast<uint32_t>(width), m_nEncHeight = static_cast<uint32_t>(height);
  m_nInWidth = width, m_nInHeight = height;
  m_nMaxQp = TuopingQp = m_nTpQpMax = max_qp;
  m_nMinQp = min_qp;
  m_nFps = static_cast<uint32_t>(fps), m_nFps_Enc = fps, m_nFpsTrue_Enc = fps;
  m_nBitrate = bitrate;
  m_nEncBitrate = m_nEncDefBitrate = static_cast<uint32_t>(bitrate);
  m_nHwEnc = hw;
  m_nCodecType = codec_type;
  if (gop)
    m_nGop = clamp_gop(gop);
  MX_LOGE(
      "'%s' Init nCodecType: %d, Accel %d, m_nGop %d ,nGop %d, emGopType %d, GopIndex %d, "
      "nWidth x nHeight: %d x %d, nEncParamWidth x nEncParamHeight: %d x %d encdgidx %u",
      m_szName, codec_type, hw, m_nGop, gop, gop_type, m_nGopIndex, width, height, width, height,
      m_nEncDoneGopIndex);
  UpdateRealGop();
  m_nEncMode = enc_mode;
  m_nComplexIdx = complex_idx;
  m_emGopType = m_nEncGopType = normal_gop_type(gop_type);
  if (m_emGopType == emMe_NewGop)
    m_nHwEnc = 0;
  MX_LOGE("'%s' Init emGopType: %d,m_emGopType:%d,m_nHwEnc :%d \n", m_szName, gop_type, m_emGopType,
          m_nHwEnc);
  m_nFecOutBand = fec_out_band;
  m_nFrameEncCounter = 0, m_nFrameEncCounterGF = 0, m_nFrameIndex = 0, m_nIFramePos = 0;
  m_nPaceFps = 0, m_nFrameDurMs = 0, m_ullNextTs = 0, m_bPaceFixed = 0;
  m_nTPPreEncSkipFrmNum = 0;
  m_nEncInFrmnum = m_nPreSkipCnt = 0;
  m_nStillSkipCnt = 0;
  m_ullLastPassTs = 0;
  iNewGopIFrameInterval = 0;
  if (m_emGopType == emMe_NewGop && gop) {
    iNewGopIFrameInterval = clamp_gop(gop) * static_cast<int32_t>(m_nFps) / 10;
    if (iNewGopIFrameInterval)
      MX_LOGE("'%s' NEWGOPLOG: set I gopint iNewGopIFrameInterval: %d nGop:%d, m_nFps:%d", m_szName,
              iNewGopIFrameInterval, gop, m_nFps);
  }

  mx_media_codec_desc* list =
      (m_findEncoders ? m_findEncoders : mx_media_codec_find_encoders)(fourcc_of(codec_type));
  const bool use_hw = m_pGInfo && m_pGInfo->bUseHW;
  const mx_media_codec_desc* chosen = nullptr;
  for (const mx_media_codec_desc* d = list; d; d = d->next) {
    if (mx_media_codec_has_caps(d, MX_CODEC_CAP_HARDWARE) == (m_nHwEnc != 0) &&
        !mx_media_codec_has_caps2(d, MX_CODEC_CAP2_NOT_PREFERRED)) {
      chosen = d;
      break;
    }
  }
  if (!chosen)
    chosen = list;
  if (!chosen) {
    MX_LOGE("'%s' can not create decoder! nCodecType = %d  bUseHW = %d", m_szName, codec_type,
            use_hw);
    if (use_hw)
      m_bHwUnavailable = 1;
    return 0;
  }
  const bool desc_hw = mx_media_codec_has_caps(chosen, MX_CODEC_CAP_HARDWARE);
  if (!desc_hw && use_hw) {
    m_nHwEnc = 0;
    m_bHwUnavailable = 1;
  }
  m_pCodec = mx_media_codec_new(m_szName);
  MX_LOGI("'%s' alloc codec context %s", m_szName, chosen->name);
  if (!m_pCodec) {
    mx_media_codec_list_free(list);
    return 0;
  }
  // Software HEVC in screen mode spreads its CTU rows over more cores as the picture grows.
  m_nEncThreads = 1;
  if ((codec_type == 6 || codec_type == 7) && enc_mode == 7 && !m_nHwEnc) {
    m_nEncThreads = height < 1080 ? 2 : 4;
    m_bHPCPU = 0;
  }
  UpdateEncBitrate();
  if (m_nEncBitrate == 0)
    m_nEncBitrate = 200;
  m_nEncDefBitrate = m_nEncBitrate;
  if (m_nFps_Enc == 0)
    m_nFps_Enc = 10;
  Reset(&m_writer, codec_type == 7 ? 6 : codec_type, m_nFps_Enc,
        static_cast<int32_t>(m_nEncBitrate));
  m_nRcWindow = rc_window >= 31 && rc_window <= 1000 ? rc_window : 30;
  const uint32_t codec_mode = m_emGopType == emMe_NewGop ? 6 : enc_mode;
  const uint32_t qp_max = max_qp >= 1 && max_qp <= 51 ? max_qp : 51;
  const uint32_t qp_min = min_qp < 52 ? min_qp : 0;
  MX_LOGE(
      "'%s' Init. this=%p size %dx%d birate %d defbirate %d fps %d EncMode=%d, MaxQp=%d, "
      "MinQp=%d, ComplexIdx=%d HwEnc=%d FecOutBand %d %d metype %d",
      m_szName, static_cast<void*>(this), width, height, m_nEncBitrate, m_nEncDefBitrate,
      m_nFps_Enc, enc_mode, qp_max, qp_min, complex_idx, m_nHwEnc, m_nFecOutBand, fec_out_band,
      m_enMEDateType);
  mx_media_codec* c = m_pCodec;
  c->width = static_cast<uint32_t>(width);
  c->height = static_cast<uint32_t>(height);
  c->fps = static_cast<uint32_t>(m_nFps_Enc);
  c->bitrate = m_nEncBitrate;
  c->qp_max = qp_max;
  c->qp_min = qp_min;
  c->i_gop = m_nIGop;
  c->profile = static_cast<uint32_t>(profile_of(codec_type));
  if (!desc_hw) {
    c->gf_gop = m_nGfGop;
    c->sp_gop = m_nSpGop;
    if (codec_type == 6 || codec_type == 7) {
      c->enc_mode = codec_mode;
      c->complexity = (m_nEncWidth == 320 && m_nEncHeight == 176) ? 2 : 1;
      c->threads = m_nEncThreads;
    } else {
      c->profile = 100;
      uint32_t rate_ctrl = 0, complexity = 1;
      bool cap15 = codec_mode != 4;
      if (codec_mode == 6) {
        rate_ctrl = 6, cap15 = false;
      } else if (codec_mode == 3) {
        rate_ctrl = 3, complexity = 0, cap15 = true;
      } else if (codec_mode == 1) {
        rate_ctrl = 4, cap15 = true;
      }
      c->rate_ctrl = rate_ctrl;
      if (codec_mode != 6)
        c->complexity = complexity;
      if (cap15)
        c->fps = std::min(c->fps, 15u);
    }
  }
  const int32_t rc = mx_media_codec_open(c, chosen, nullptr, 0);
  m_bInit = rc == 0;
  if (m_bInit) {
    ResetStats();
    m_ullHwSince = mx_media_codec_has_caps(chosen, MX_CODEC_CAP_HARDWARE) ? now() : 0;
  }
  mx_media_codec_list_free(list);
  MX_LOGE("Encoder_Init_Time: %u", static_cast<uint32_t>(now() - started));
  if (!m_bInit) {
    if (m_nHwEnc) {
      m_bHwEncError = 3;
      (codec_type == 6 || codec_type == 7 ? m_bHevcHwErr : m_bH264HwErr) = 1;
    }
    MX_LOGE(
        "'%s' Init Failed! Bitrate:%d,CodecType:%d Complexity:%d EncMode:%d FPS:%d GfGop:%d "
        "Width:%d Height:%d IGop:%d MaxQp:%d MinQp:%d SpGop:%d, HwEnc:%d",
        m_szName, m_nEncBitrate, codec_type, complex_idx, enc_mode, m_nFps_Enc, m_nGfGop, width,
        height, m_nIGop, qp_max, qp_min, m_nSpGop, m_nHwEnc);
    mx_media_codec_unref(m_pCodec);
    m_pCodec = nullptr;
    return 0;
  }
  {
    mx_variant_s* o = mx_variant_new_dict();
    if (o) {
      if (m_nHwEnc) {
        mx_vdict_set_uint32(o, "enable_b_frame", 0);
        mx_vdict_set_bool(o, "enable_vbr", codec_mode != 7);
      }
      mx_vdict_set_uint32(o, "fps", static_cast<uint32_t>(m_nFps_Enc));
      mx_vdict_set_uint32(o, "bitrate", m_nEncBitrate);
      mx_vdict_set_uint32(o, "gop", static_cast<uint32_t>(m_nRealGOP));
      mx_media_codec_set_option(c, o);
      mx_variant_release(o);
    }
  }
  OpenDumpers();
  m_nFps = c->fps;
  if (m_nHwEnc)
    set_option_u32(c, "i_gop", m_nGopIndex);
  MX_LOGE("'%s' Set_EncoderParam_Done!!!", m_szName);
  mx_media_codec_set_user_data(c, this, nullptr);
  c->packet_cb = packet_callback;
  ApplyGopType();
  if (enc_mode == 7) {
    if (m_pAnalyser && (m_pAnalyser->width != width || m_pAnalyser->height != height)) {
      analyze_model_close(m_pAnalyser);
      m_pAnalyser = nullptr;
    }
    if (!m_pAnalyser)
      m_pAnalyser = analyze_model_init(width, height, mx_video_sysinfo_get()->neon);
    m_nScenceThd = analyze_model_get_thresh(m_pAnalyser);
    MX_LOGE("'%s' Init.m_pAnalyser bHasNeon= %d,m_nScenceThd=%d", m_szName,
            mx_video_sysinfo_get()->neon, m_nScenceThd);
  }
  m_nMaxQp = qp_max;
  m_nFrameOutCounter = m_nFrameOutCounterGF = 0;
  m_nFrameBytes =
      m_nFps_Enc > 0
          ? static_cast<int32_t>(m_nEncBitrate * 1000 / 8 / static_cast<uint32_t>(m_nFps_Enc))
          : 0;
  MX_LOGE("'%s' Init.Sucess m_bHwEncError= %d", m_szName, m_bHwEncError);
  m_nNewGopIndex = 1;
  m_nNewGopFrameIdx = 0;
  std::memset(m_stDpb, 0, sizeof m_stDpb);
  m_nDpbPos = m_nDpbCount = 0;
  m_nLastSyncGidx = m_nLastSyncFidx = 0;
  m_nLossCnt = m_nRefFrameCnt = m_nNewGopIReqCnt = m_nSyncReportCnt = 0;
  m_nMinRefInterval = 10;
  m_nSrvReqKeyFlag = 0;
  m_ullLastIFrameTime = m_ullLowFpsIFrameTime = 0;
  m_bEncTimeAbandon = 0;
  m_nEncTimeSum = m_nEncTimeCnt = m_nDectimeLowLevelCnt = 0;
  m_ullLastDoneTime = 0;
  m_nLastFlags = 0;
  return m_bInit;
}

int32_t mx_video_encoder::UnInit() {
  if (!m_bInit)
    return -1;
  if (m_pCodec) {
    mx_media_codec_close(m_pCodec);
    mx_media_codec_unref(m_pCodec);
    m_pCodec = nullptr;
  }
  if (m_ullHwSince) {
    m_ullHwTime += now() - m_ullHwSince;
    m_ullHwSince = 0;
  }
  analyze_model_close(m_pAnalyser);
  m_pAnalyser = nullptr;
  m_pCmplxList.clear();
  mx_video_packet_writer_stop(&m_writer);
  m_bInit = 0;
  m_nQueued = 0;
  m_pFrmSizeList.clear();
  m_pRefGapList.clear();
  m_pLossRateList.clear();
  m_pLossPocList.clear();
  CloseDumpers();
  while (mx_video_encode_info* r = m_pFreeInfo) {
    m_pFreeInfo = r->next;
    free(r);
  }
  MX_LOGE("'%s' UnInit.Sucess %d log counter %u m_bIsBigView %d m_enMEDateType %d", m_szName,
          m_nGopIndex, m_uLogCounter, m_bIsBigView, m_enMEDateType);
  return static_cast<int32_t>(m_nGopIndex);
}

bool mx_video_encoder::NeedReinit(int32_t codec_type,
                                  int32_t width,
                                  int32_t height,
                                  uint32_t hw,
                                  uint32_t enc_mode,
                                  uint32_t complex_idx,
                                  uint32_t gop_type,
                                  bool orig_size) {
  bool reinit;
  int32_t hw_change = 0;
  if (m_bHwUnavailable || hw != m_nHwEnc) {
    reinit = true;
    hw_change = 1;
  } else if (codec_type == m_nCodecType && enc_mode == m_nEncMode && complex_idx == m_nComplexIdx) {
    reinit = gop_type != m_nEncGopType && (gop_type == emMe_NewGop || m_nEncGopType == emMe_NewGop);
  } else {
    reinit = true;
  }
  const uint32_t w = orig_size ? m_nOrigWidth : m_nEncWidth;
  const uint32_t h = orig_size ? m_nOrigHeight : m_nEncHeight;
  if (static_cast<uint32_t>(width) != w || static_cast<uint32_t>(height) != h)
    reinit = true;
  if (reinit)
    MX_LOGE(
        "'%s' Need Reinit %d CodeType %d:%d Width %d:%d:%d Height %d:%d:%d EncMode %d:%d "
        "Complexity %d:%d GopType %d:%d nHwEnc %d:%d, bOrigSize:%d",
        m_szName, hw_change, codec_type, m_nCodecType, width, m_nOrigWidth, m_nEncWidth, height,
        m_nOrigHeight, m_nEncHeight, enc_mode, m_nEncMode, complex_idx, m_nComplexIdx, gop_type,
        m_nEncGopType, hw, m_nHwEnc, orig_size);
  return reinit;
}

int32_t mx_video_encoder::SetEncParam(int32_t codec_type,
                                      int32_t width,
                                      int32_t height,
                                      int32_t fps,
                                      int32_t bitrate,
                                      int32_t gop,
                                      uint32_t max_qp,
                                      uint32_t min_qp,
                                      uint32_t hw,
                                      uint32_t rc_window,
                                      uint32_t fec_out_band,
                                      uint32_t enc_mode,
                                      uint32_t complex_idx,
                                      uint32_t gop_type,
                                      bool orig_size) {
  if (!m_bInit) {
    Init(codec_type, width, height, fps, bitrate, gop, max_qp, min_qp, hw, rc_window, fec_out_band,
         enc_mode, complex_idx, gop_type, 0);
  } else if (NeedReinit(codec_type, width, height, hw, enc_mode, complex_idx, gop_type,
                        orig_size)) {
    if ((gop_type == emMe_NewGop) != (m_nEncGopType == emMe_NewGop))
      MX_LOGE("'%s' Set GOPType m_nEncGopType: %d,emGopType:%d", m_szName, m_nEncGopType, gop_type);
    const int32_t seed = UnInit() + 1;
    Init(codec_type, width, height, fps, bitrate, gop, max_qp, min_qp, hw, rc_window, fec_out_band,
         enc_mode, complex_idx, gop_type, seed);
  } else if (fec_out_band != m_nFecOutBand) {
    MX_LOGE("'%s' FecOutBand changes from %d to %d isBigView %d", m_szName, m_nFecOutBand,
            fec_out_band, m_bIsBigView);
    m_nFecOutBand = fec_out_band;
  }
  MX_LOGE(
      "'%s' SetEncParam param isBig %d Fps %u:%u, Bitrate %u:%u, MinQp %d:%d MaxQp %d:%d "
      "Accel:%d GopType:%d Size:%dx%d FecOutBand %d %d",
      m_szName, m_bIsBigView, fps, m_nFps, bitrate, m_nBitrate, min_qp, m_nMinQp, max_qp, m_nMaxQp,
      hw, gop_type, width, height, fec_out_band, m_nFecOutBand);
  m_nCodecType = codec_type;
  if (fps > 0 && static_cast<uint32_t>(fps) != m_nFps)
    m_nFps = static_cast<uint32_t>(fps);
  if (bitrate > 0 && bitrate != m_nBitrate) {
    m_nBitrate = bitrate;
    UpdateEncBitrate();
  }
  if (min_qp != m_nMinQp) {
    m_nMinQp = min_qp;
    set_option_u32(m_pCodec, "qp_min", min_qp);
  }
  if (max_qp > 0 && max_qp != m_nMaxQp) {
    m_nMaxQp = TuopingQp = m_nTpQpMax = max_qp;
    set_option_u32(m_pCodec, "qp_max", max_qp);
  }
  if (gop)
    m_nGop = clamp_gop(gop);
  if (gop_type == emMe_NewGop) {
    iNewGopIFrameInterval = gop ? clamp_gop(gop) * static_cast<int32_t>(m_nFps) / 10 : 0;
    if (iNewGopIFrameInterval)
      MX_LOGD("'%s' Set gopinterval for I frm: %d", m_szName, iNewGopIFrameInterval);
  }
  MX_LOGD("'%s' SetEncParam m_nGop=%d ,nGop=%d", m_szName, m_nGop, gop);
  return 1;
}

void mx_video_encoder::AddDropCount(int32_t count) {
  m_nTPPreEncSkipFrmNum += count;
  MX_LOGD("'%s' drop count %d total %d", m_szName, count, m_nTPPreEncSkipFrmNum);
}

void mx_video_encoder::SetReqKeyFrm(int32_t reason) {
  const uint64_t t = now();
  uint64_t interval = 0;
  if (m_ullLastReqKeyTime) {
    if (t <= m_ullLastReqKeyTime)
      MX_LOGE("'%s' currenttime %llu is small or equal than lasttime %llu", m_szName,
              static_cast<unsigned long long>(t),
              static_cast<unsigned long long>(m_ullLastReqKeyTime));
    else
      interval = t - m_ullLastReqKeyTime;
  }
  ++m_nReqKeyCnt;
  if (reason == 5) {
    m_uiOldVerZXGopFlag = 1;
    m_uiOldVerZXGopFlagtime = t;
    MX_LOGE("'%s' SetReqKeyFrm,reason: %d, curtime:%llu", m_szName, reason,
            static_cast<unsigned long long>(t));
  }
  ++m_nReqKeyTotal;
  // The scheme-5 thresholds wait for the configuration record to carry a scheme number.
  const uint64_t threshold = 1000;
  if (m_ullLastReqKeyTime && interval <= threshold)
    return;
  m_nSrvReqKeyFlag = 1;
  if (reason == 6) {
    m_bUpdateGop = 1;
    MX_LOGE("'%s' SetReqKeyFrm,reason: %d [update gop]", m_szName, reason);
  }
  ++m_nReqKeyAccepted;
  const uint64_t last = m_ullLastReqKeyTime;
  m_ullLastReqKeyTime = t;
  MX_LOGE(
      "'%s' SetReqKeyFrm, reason: %d lastReqTime:%llu reqCnt:%d %d interval:%llu InterTHD "
      "%llu IsBigView:%d DateType:%d",
      m_szName, reason, static_cast<unsigned long long>(last), m_nReqKeyCnt, m_nReqKeyAccepted,
      static_cast<unsigned long long>(interval), static_cast<unsigned long long>(threshold),
      m_bIsBigView, m_enMEDateType);
}

void mx_video_encoder::CheckOldVerZXGop() {
  const uint64_t t = now();
  if (m_uiOldVerZXGopFlagtime == 0 || m_uiOldVerZXGopFlagtime >= t ||
      t - m_uiOldVerZXGopFlagtime >= 1000) {
    m_uiOldVerZXGopFlag = 0;
  }
  if (m_emGopType != emMe_NewGop)
    return;
  m_emGopType = m_nEncGopType = emMe_I_P_SP_P;
  const int32_t seed = UnInit() + 1;
  Init(m_nCodecType, static_cast<int32_t>(m_nEncWidth), static_cast<int32_t>(m_nEncHeight),
       m_nFps_Enc, m_nBitrate, m_nGop, m_nMaxQp, m_nMinQp, m_nHwEnc, m_nRcWindow, m_nFecOutBand,
       m_nEncMode, m_nComplexIdx, emMe_I_P_SP_P, seed);
  MX_LOGE(
      "'%s' Old version ZX enter room,GOPtype be switch to emMe_I_P_SP_P "
      "m_uiOldVerZXGopFlagtime:%llu currenttime: %llu",
      m_szName, static_cast<unsigned long long>(m_uiOldVerZXGopFlagtime),
      static_cast<unsigned long long>(t));
}

int32_t mx_video_encoder::PaceFrame(uint64_t ts, uint32_t flags) {
  uint64_t next = m_ullNextTs ? m_ullNextTs : ts;
  const int64_t elapse = static_cast<int64_t>(ts - next);
  if (std::llabs(elapse) >= 5001) {
    if (m_nFps_Enc != 0) {
      const uint32_t interval = 1000u / static_cast<uint32_t>(m_nFps_Enc);
      m_nPaceFps = m_nFps_Enc;
      next = ts + interval;
      m_bPaceFixed = 0;
      MX_LOGD("'%s' drop frame %llu elapse %lld lst %llu encfps %d capd %d", m_szName,
              static_cast<unsigned long long>(ts), static_cast<long long>(elapse),
              static_cast<unsigned long long>(m_ullNextTs), m_nFps_Enc, flags == 0);
    }
  } else if (m_nFps_Enc != 0) {
    if (m_nPaceFps == m_nFps_Enc && ts < next + 500) {
      if (ts < next) {
        MX_LOGD("'%s' drop frame %llu ptsm %llu elapse %lld lst %llu encfps %d capd %d", m_szName,
                static_cast<unsigned long long>(ts), static_cast<unsigned long long>(next),
                static_cast<long long>(elapse), static_cast<unsigned long long>(m_ullNextTs),
                m_nFps_Enc, flags == 0);
        m_ullNextTs = next;
        return 0;
      }
      next += m_nFrameDurMs;
    } else {
      m_nFrameDurMs = 1000u / static_cast<uint32_t>(m_nFps_Enc);
      m_nPaceFps = m_nFps_Enc;
      m_bPaceFixed = 0;
      next = ts + m_nFrameDurMs;
    }
  }
  if (m_nFps_Enc > 0 && !m_bPaceFixed) {
    m_nFrameDurMs = 1000u / static_cast<uint32_t>(m_nFps_Enc);
    m_bPaceFixed = 1;
  }
  if (m_pGInfo && m_pGInfo->skip_enabled) {
    m_nFrameDurMs =
        m_pGInfo->skip_left ? m_pGInfo->skip_total * m_nFrameDurMs / m_pGInfo->skip_left : 500;
    m_nFrameDurMs = std::min(m_nFrameDurMs, 184u);
    m_bPaceFixed = 0;
  }
  if (m_pGInfo && m_pGInfo->lan_state && m_pGInfo->unsent >= 126 && m_pGInfo->unsent <= 99999) {
    const uint32_t u = m_pGInfo->unsent;
    if (m_nFps_Enc > 0) {
      const int32_t f =
          std::max(m_nFps_Enc - 2 * static_cast<int32_t>(u / 60), std::min(m_nFps_Enc, 5));
      m_nFrameDurMs = 1000u / static_cast<uint32_t>(f);
    }
    m_nFrameDurMs = std::min(m_nFrameDurMs, 500u);
    MX_LOGD("'%s' uPacketsUnsend %u, Fps %d FpsDurM %u Lan %d", m_szName, u, m_nFps_Enc,
            m_nFrameDurMs, m_pGInfo->lan_state);
    m_bPaceFixed = 0;
  }
  m_ullNextTs = next;
  return 1;
}

int32_t mx_video_encoder::GetFrameType() {
  const uint32_t distance = m_nFrameEncCounter - m_nIFramePos;
  int32_t type = -1;
  bool start_i = false;
  if (m_nFrameEncCounterGF == 0) {
    start_i = true;
    MX_LOGE("'%s' m_nFrameEncCounterGF =0, m_nGopIndex=%d,m_nFrameEncCounter=%d,m_nEncodeIndex=%d",
            m_szName, m_nGopIndex, m_nFrameEncCounter, m_nEncodeIndex);
  } else if (m_nFrameEncCounterGF % m_nRealGOP != 0) {
    if (m_nSrvReqKeyFlag && m_emGopType == emMe_NewGop) {
      type = distance % 2 ? kMxFrameP2 : kMxFrameSP;
    } else {
      switch (m_emGopType) {
        case emMe_I_P:
        case emMe_I_P_GF:
          type = kMxFrameP;
          break;
        case emMe_I_GF_P:
          type = distance % static_cast<uint32_t>(std::clamp(m_nFps_Enc, 3, 30)) == 0 ? kMxFrameGF
                                                                                      : kMxFrameP;
          break;
        case emMe_I_P_P_SP:
          type = distance % 3 == 0 ? kMxFrameSP : kMxFrameP2;
          break;
        default:
          type = distance % 2 ? kMxFrameP2 : kMxFrameSP;
          break;
      }
    }
  } else {
    // A GOP boundary; the scheme-5 turns wait for the scheme number in the configuration.
    if (m_emGopType != emMe_NewGop)
      m_nSrvReqKeyFlag = 0;
    start_i = true;
  }
  if (start_i) {
    type = kMxFrameI;
    m_nGopIndex = m_nGopIndex >= 255 ? 1 : m_nGopIndex + 1;
    m_nFrameIndex = 0;
    m_nIFramePos = m_nFrameEncCounter;
    m_writer.last_key_index = 0;
    m_writer.last_sp_index = 0;
  }
  if (m_nEncodeIndex % 255 == 0)
    MX_LOGD(
        "'%s' m_nFrameEncCounterGF =%d, m_nRealGOP=%d,m_nGopIndex=%d,m_emGopType=%d,"
        "nFrameType=%d,m_nEncodeIndex=%d",
        m_szName, m_nFrameEncCounterGF, m_nRealGOP, m_nGopIndex, m_emGopType, type, m_nEncodeIndex);
  ++m_nFrameEncCounter;
  ++m_nFrameEncCounterGF;
  set_option_u32(m_pCodec, "frame_type", static_cast<uint32_t>(type));
  if (static_cast<int32_t>(m_nGopIndex) != m_nLastInGopIdx)
    MX_LOGI("'%s' ftype %d gidx %d->%d fidx %d->%d gfcounter %d->%d IFramePos %d->%d", m_szName,
            type, m_nLastInGopIdx, m_nGopIndex, m_nFrameIndex, m_nFrameIndex,
            m_nFrameEncCounterGF - 1, m_nFrameEncCounterGF, m_nIFramePos, m_nIFramePos);
  return type;
}

void mx_video_encoder::AfterEncode(int32_t ftype,
                                   uint32_t gop_index_before,
                                   uint64_t /*before*/,
                                   bool skipped) {
  if (!skipped) {
    ++m_nEncodeIndex;
    ++m_nFrameIndex;
    return;
  }
  if (ftype == kMxFrameI || ftype == kMxFrameGF) {
    --m_nFrameEncCounterGF;
    --m_nFrameOutCounterGF;
  }
  m_nFrameSkipflag = 1;
  MX_LOGE("'%s' Skip frame: fidx:%d ftype:%d %dx%d psize=%d m_nFrameSkipflag=%d", m_szName,
          m_nFrameIndex, ftype, m_nEncWidth, m_nEncHeight, m_nQueued, m_nFrameSkipflag);
  m_nGopIndex = gop_index_before;
  --m_nFrameEncCounter;
  // Handled, with no output.
  if (m_pStats)
    mx_stat_window_add(&m_pStats->handled, 1);
}

mx_media_frame* mx_video_encoder::ScaleInput(mx_media_frame* frame) {
  const int32_t format =
      mx_video_format_is_full_range(frame->format.video.format) ? 21 : 6;  // planar 4:2:0
  mx_media_frame* out = mx_video_frame_alloc_default(
      nullptr, mx_video_format_make(format, static_cast<int32_t>(m_nEncWidth),
                                    static_cast<int32_t>(m_nEncHeight)));
  if (!out) {
    MX_LOGE("'%s' get frame failed", m_szName);
    return nullptr;
  }
  out->capture_time = frame->capture_time;
  out->format.video.rotation = frame->format.video.rotation;
  if (mx_video_frame_scale_fill(frame, out) != 0) {
    mx_media_frame_unref(out);
    return nullptr;
  }
  return out;
}

int32_t mx_video_encoder::EncodeFrame(mx_media_frame* frame, uint32_t flags) {
  if (!m_bInit && m_nHwEnc) {
    // A hardware encoder that did not open takes the road of a failed hardware encode: it is
    // opened once more, then software takes over for good. The frame is not encoded.
    MX_LOGE("'%s' hw encoder not open, HwEncErrorInitFlag %d", m_szName, m_uHwEncErrorInitFlag);
    m_bPassed = 0;
    OnEncodeFailed(-114);
    return 0;
  }
  if (!m_bInit || !m_pCodec) {
    m_bPassed = 0;
    if (m_uLogCounter % 1000 == 0)
      MX_LOGD("'%s' encoder is not init %p", m_szName, static_cast<void*>(this));
    ++m_uLogCounter;
    return 0;
  }
  AddInputFrame();
  const uint64_t entry = now();
  const mx_video_format& vf = frame->format.video;
  const int32_t width = vf.width - vf.crop_left - vf.crop_right;
  const int32_t height = vf.height - vf.crop_top - vf.crop_bottom;
  const uint64_t ts = frame->capture_time;
  mx_media_frame* input = frame;
  if (width > static_cast<int32_t>(m_pCodec->width) &&
      height > static_cast<int32_t>(m_pCodec->height)) {
    if (m_bIsBigView) {
      MX_LOGW("'%s' frame resolution(%dx%d) big than encode resolution(%dx%d)", m_szName, width,
              height, m_pCodec->width, m_pCodec->height);
      return 0;
    }
    input = ScaleInput(frame);
    if (!input)
      return -1;
  }
  struct ScaledRelease {
    mx_media_frame* f;
    mx_media_frame* orig;
    ~ScaledRelease() {
      if (f != orig)
        mx_media_frame_unref(f);
    }
  } scaled_release{input, frame};
  if (input != frame) {
    const mx_video_format& sf = input->format.video;
    m_nInWidth = sf.width - sf.crop_left - sf.crop_right;
    m_nInHeight = sf.height - sf.crop_top - sf.crop_bottom;
  } else {
    m_nInWidth = width, m_nInHeight = height;
  }
  m_nFrameSkipflag = 0;
  const uint32_t gop_before = m_nGopIndex;
  if (m_uiOldVerZXGopFlag)
    CheckOldVerZXGop();
  if (m_ullLastIFrameTime && entry - m_ullLastIFrameTime > 3000 &&
      m_ullLastIFrameTime != m_ullLowFpsIFrameTime &&
      m_nEncodeIndex - m_nLastIFrameEncIdx < (m_enMEDateType ? 5 : 20)) {
    m_bUpdateGop = 1;
    m_ullLowFpsIFrameTime = m_ullLastIFrameTime;
    MX_LOGE("'%s' low fps mode, force I frame, MEDataType %d EncIdx %d LastIFrmEncIdx %d w %d h %d",
            m_szName, m_enMEDateType, m_nEncodeIndex, m_nLastIFrameEncIdx, width, height);
  }
  const int32_t pos = m_nFrameEncCounterGF % m_nRealGOP;
  bool half = pos == 0 || pos >= m_nFps_Enc / 2;
  bool full = pos == 0 || pos >= 2 * m_nFps_Enc;
  const uint32_t codec_bitrate = m_pCodec->bitrate;
  if (m_emGopType == emMe_NewGop) {
    if (m_nFps_Enc > 0 && m_nEncodeIndex % (2 * m_nFps_Enc) == 0) {
      if (codec_bitrate != m_nEncBitrate && codec_bitrate != 3000 && codec_bitrate != 4500) {
        m_nEncDefBitrate = m_nEncBitrate;
        MX_LOGE("'%s' isBig %d encbitrate:%d bitrate:%d m_nEncDefBitrate:%d", m_szName,
                m_bIsBigView, m_nEncBitrate, m_nBitrate, m_nEncDefBitrate);
        set_option_u32(m_pCodec, "bitrate", m_nEncBitrate);
      }
      if (static_cast<int32_t>(m_nFps) != m_nFps_Enc) {
        MX_LOGE("'%s' isBig %d m_nFps_Enc:%d m_nFps:%d ", m_szName, m_bIsBigView, m_nFps_Enc,
                m_nFps);
        m_nFps_Enc = static_cast<int32_t>(m_nFps);
        set_option_u32(m_pCodec, "fps", m_nFps);
      }
    }
  } else {
    const bool half2 = half && codec_bitrate > 4500 && m_nEncBitrate < codec_bitrate;
    if (codec_bitrate != m_nEncBitrate) {
      const bool analysis_rate = codec_bitrate == 3000 || codec_bitrate == 4500;
      if (analysis_rate ? (full && m_nBitrate > 2500) : (full || half2)) {
        m_nEncDefBitrate = m_nEncBitrate;
        MX_LOGE("'%s' isBig %d set encbitrate:%d bitrate:%d m_nEncDefBitrate:%d", m_szName,
                m_bIsBigView, m_nEncBitrate, m_nBitrate, m_nEncDefBitrate);
        set_option_u32(m_pCodec, "bitrate", m_nEncBitrate);
        if (m_nFps_Enc > 0)
          m_nFrameBytes =
              static_cast<int32_t>(m_nEncBitrate * 1000 / 8 / static_cast<uint32_t>(m_nFps_Enc));
      }
    }
    if (full && static_cast<int32_t>(m_nFps) != m_nFpsTrue_Enc) {
      MX_LOGE(
          "'%s' EncodeFrame param isBig %d set m_nFps_Enc:%d m_nFps:%d ,m_nGop=%d,"
          "m_nFpsTrue_Enc=%d",
          m_szName, m_bIsBigView, m_nFps_Enc, m_nFps, m_nGop, m_nFpsTrue_Enc);
      m_nFps_Enc = m_nFpsTrue_Enc = static_cast<int32_t>(m_nFps);
      set_option_u32(m_pCodec, "fps", m_nFps);
      UpdateRealGop();
      if (m_nEncodeIndex == 0)
        m_nFrameEncCounter = 0, m_nFrameEncCounterGF = 0;
      if (m_nFps_Enc > 0)
        m_nFrameBytes =
            static_cast<int32_t>(m_nEncBitrate * 1000 / 8 / static_cast<uint32_t>(m_nFps_Enc));
      full = true;
    }
  }
  m_bPassed = PaceFrame(ts, flags);
  MX_LOGD("'%s' enc frame ts %llu capd %d pass %d", m_szName, static_cast<unsigned long long>(ts),
          flags == 0, m_bPassed);
  if (!m_bPassed) {
    const uint32_t refused = ++mx_video_encoder_refused_frames();
    if (refused % 20 == 0)
      MX_LOGE("'%s' skip frm %d!", m_szName, refused);
    return 0;
  }
  if (m_nEncMode == 7) {
    if (height < 481 || width < 641) {
      MX_LOGW("'%s' skip scence detect for %dx%d", m_szName, width, height);
    } else {
      mx_media_frame_mem planes{};
      const int32_t mrc = mx_media_frame_map(input, &planes, MX_MAP_READ);
      if (mrc != 0) {
        MX_LOGE("'%s' frame map failed %d", m_szName, mrc);
        return 255;
      }
      m_cmplx = 0;
      ++m_nEncInFrmnum;
      const bool hevc = m_nCodecType == 6 || m_nCodecType == 7;
      if (m_nFpsTrue_Enc > 15)
        m_uServer25FpsAbility |= hevc ? 2 : 1;
      else if (hevc && !m_nHwEnc)
        m_uLowFpsHevcSw |= 8;
      const int32_t pass =
          PreEncodeAnalyse(planes.data[0], width, height, ts, flags, planes.stride[0]);
      if (!pass) {
        mx_media_frame_unmap(input, MX_MAP_READ);
        ++m_nPreSkipCnt;
        return 0;
      }
      if (m_nSceneChangePICostFactor >= 0.7f) {
        m_bUpdateGop = 1;
        MX_LOGE("'%s' update gop, scence change factor %.2f", m_szName,
                static_cast<double>(m_nSceneChangePICostFactor));
      }
      mx_media_frame_unmap(input, MX_MAP_READ);
    }
  }
  if (m_bUpdateGop)
    UpdateRealGop();
  if (m_emGopType != emMe_NewGop && full && m_nEncGopType != m_emGopType) {
    m_emGopType = m_nEncGopType;
    m_nFrameEncCounter = 0;
    m_nFrameEncCounterGF -= m_nFrameEncCounterGF % m_nRealGOP;
    ApplyGopType();
    m_nFrameOutCounter = 0;
    m_nFrameOutCounterGF -= m_nFrameOutCounterGF % m_nRealGOP;
  }
  const int32_t ftype = GetFrameType();
  if (m_nEncMode == 7 && !m_nHwEnc && m_pGInfo && m_pGInfo->SrvQPFlg)
    AdjustQpLongTime(ftype);
  if (m_emGopType == emMe_NewGop)
    NewGopRefCtrl();
  const uint64_t before = now();
  mx_video_encode_info* r = m_pFreeInfo;
  if (r) {
    m_pFreeInfo = r->next;
    std::memset(r, 0, sizeof *r);
  } else {
    r = static_cast<mx_video_encode_info*>(calloc(1, sizeof *r));
    if (!r)
      return 143;
  }
  r->owned = 1;
  r->encoder = this;
  r->width = static_cast<int32_t>(m_pCodec->width);
  r->height = static_cast<int32_t>(m_pCodec->height);
  r->angle = static_cast<uint32_t>(input->format.video.rotation);
  r->gidx = static_cast<int32_t>(m_nGopIndex);
  r->ftype = ftype;
  r->fidx = static_cast<int32_t>(m_nFrameIndex);
  r->eidx = m_nEncodeIndex;
  r->ts = ts;
  r->before = before;
  r->newgop = m_emGopType == emMe_NewGop;
  if (r->gidx != m_nLastInGopIdx) {
    MX_LOGD("'%s' fidx %d ftype %d gop %d->%d", m_szName, r->fidx, ftype, m_nLastInGopIdx, r->gidx);
    m_nLastInGopIdx = r->gidx;
  }
  const int64_t diff = static_cast<int64_t>(ts - m_ullLastTs);
  m_ullLastTs = ts;
  if ((flags == 1 || flags != m_nLastFlags) && m_nFps_Enc != 0) {
    if (diff > 999) {
      MX_LOGD("'%s' invalid frame diff %lld lst flags:%d flags:%d encfps:%d", m_szName,
              static_cast<long long>(diff), m_nLastFlags, flags, m_nFps_Enc);
    } else {
      const auto skipped = static_cast<int32_t>(static_cast<float>(diff) /
                                                (1000.0f / static_cast<float>(m_nFps_Enc) + 0.5f));
      m_nTPPreEncSkipFrmNum += skipped;
      if (skipped)
        AddSkip();
      MX_LOGD("'%s' lst flags:%d flags:%d frame skipped:%d total:%d encfps:%d", m_szName,
              m_nLastFlags, flags, skipped, m_nTPPreEncSkipFrmNum, m_nFps_Enc);
    }
  }
  m_nLastFlags = flags;
  r->skipped = m_nTPPreEncSkipFrmNum;
  m_nTPPreEncSkipFrmNum = 0;
  ++m_nQueued;
  if (m_nHwEnc && m_nQueued > 16) {
    m_bHwEncError = 2;
    (m_nCodecType >= 6 ? m_bHevcHwErr : m_bH264HwErr) = 1;
    MX_LOGE("'%s' Encoder queue is full, %d, report error state", m_szName, m_nQueued);
  }
  if (r->eidx < 3 || r->eidx % 256 == 0)
    MX_LOGE("'%s' gidx:%d fidx:%d ftype:%d eidx:%d rgop:%d fcnt:%d psize:%u %dx%d", m_szName,
            r->gidx, r->fidx, ftype, r->eidx, m_nRealGOP, m_nFrameEncCounter, m_nQueued, r->width,
            r->height);
  const uint64_t last = mx_video_encoder_last_encode_clock().exchange(before);
  if (last && before - last > 200)
    MX_LOGE("'%s' encode take %ums", m_szName, static_cast<uint32_t>(before - last));
  if (r->eidx < 5 || r->eidx % 500 == 0)
    MX_LOGI(
        "'%s' TOENC eidx:%d gidx:%d fidx:%d ftype:%d capd %d angle:%d c2penc:%u befenc:%u "
        "ts:%llu diff:%lld",
        m_szName, r->eidx, r->gidx, r->fidx, ftype, flags == 0, r->angle,
        static_cast<uint32_t>(entry - ts), static_cast<uint32_t>(before - entry),
        static_cast<unsigned long long>(ts), static_cast<long long>(diff));
  if (m_pYuvDumper)
    mx_video_dumper_write_frame(m_pYuvDumper, now(), input);
  // Once the codec has the record, its packet callback may hand it on and free it (on another
  // thread too): what is logged after the call is read before it.
  const int32_t gidx = r->gidx;
  const int32_t fidx = r->fidx;
  const int32_t rc = mx_media_codec_encode(m_pCodec, input, r);
  const uint64_t enc = now() - before;
  if (enc < 301) {
    encode_take_long_cnt = 0;
  } else {
    MX_LOGW("'%s' encode take too long %llu", m_szName, static_cast<unsigned long long>(enc));
    ++encode_take_long_cnt;
  }
  if (m_nEncMode == 7 && !m_nHwEnc && (m_nCodecType == 6 || m_nCodecType == 7)) {
    CheckSwCapacity();
    // Software HEVC that keeps taking longer than the frame interval cannot hold the rate.
    const uint64_t interval = m_nFps_Enc > 0 ? 1000u / static_cast<uint32_t>(m_nFps_Enc) : 0;
    if (enc > 2 * interval)
      ++m_iSwH265ErrCount;
    else if (enc < interval)
      m_iSwH265ErrCount = 0;
    if (m_iSwH265ErrCount >= 5 * m_nFps_Enc ||
        (m_nEncInFrmnum <= static_cast<uint32_t>(2 * m_nFpsTrue_Enc) &&
         m_iSwH265ErrCount >= m_nFps_Enc && encode_take_long_cnt >= 3)) {
      m_uSwEncAbilityError = 3;
      MX_LOGI(
          "'%s' hevc sw insufficient capacity, encode time too long, m_iSwH265ErrCount:%d, "
          "encode_take_long_cnt: %d",
          m_szName, m_iSwH265ErrCount, encode_take_long_cnt);
      encode_take_long_cnt = 0;
    }
  }
  if (rc == 0 || rc == -205 || rc == -2) {
    m_uHwEncErrorInitFlag = 0;
    if (rc == 0 && m_bIsBigView) {
      FeedbackDecTime(static_cast<uint32_t>(enc));
      MX_LOGD("'%s' encode frame time %u, gidx %d fidx %d ft %d hw %d", m_szName,
              static_cast<uint32_t>(enc), gidx, fidx, ftype, m_nHwEnc);
    }
    AfterEncode(ftype, gop_before, before, rc == -205);
    if (rc == -205) {
      // The codec handed nothing back: the record returns at once.
      r->next = m_pFreeInfo;
      r->owned = 0;
      m_pFreeInfo = r;
      --m_nQueued;
    }
    return 1;
  }
  r->next = m_pFreeInfo;
  r->owned = 0;
  m_pFreeInfo = r;
  --m_nQueued;
  OnEncodeFailed(rc);
  return 0;
}

bool mx_video_encoder::FeedbackDecTime(uint32_t ms) {
  if (!m_pGInfo || !m_pGInfo->main_stream || ms == 0)
    return false;
  m_nEncTimeSum += static_cast<int32_t>(ms);
  if (++m_nEncTimeCnt < 41)
    return true;
  const int32_t avg = m_nEncTimeSum / m_nEncTimeCnt;
  m_nEncTimeSum = m_nEncTimeCnt = 0;
  if (avg < 51) {
    m_nDectimeLowLevelCnt = 0;
  } else if (!m_bEncTimeAbandon) {
    ++m_nDectimeLowLevelCnt;
    MX_LOGE("'%s' feedback dec time, avg_time %d is too big, m_nDectimeLowLevelCnt %d", m_szName,
            avg, m_nDectimeLowLevelCnt);
    if (m_nDectimeLowLevelCnt >= 3) {
      m_bEncTimeAbandon = 1;
      m_nDectimeLowLevelCnt = 0;
    }
  }
  return true;
}

void mx_video_encoder::OnEncodeFailed(int32_t rc) {
  MX_LOGE(
      "'%s' encode failed m_uHwEncErrorInitFlag[%d] nEncWidth[%u] nEncHeight[%u] m_bHwEnc[%d] "
      "goptype[%d], ret=%d,0x%x",
      m_szName, m_uHwEncErrorInitFlag, m_nEncWidth, m_nEncHeight, m_nHwEnc, m_emGopType, rc,
      static_cast<uint32_t>(rc));
  m_bEncFailed = 1;
  m_nFailCodecType = static_cast<uint32_t>(m_nCodecType);
  m_nFailHwEnc = m_nHwEnc;
  m_nFailGopType = m_emGopType;
  if (m_emGopType == emMe_NewGop)
    m_nEncRtnErrInSPM = static_cast<uint32_t>(rc);
  const auto w = static_cast<int32_t>(m_nOrigWidth ? m_nOrigWidth : m_nEncWidth);
  const auto h = static_cast<int32_t>(m_nOrigHeight ? m_nOrigHeight : m_nEncHeight);
  if (m_nHwEnc) {
    if (!m_uHwEncErrorInitFlag) {
      // The first failure re-opens the hardware encoder.
      m_uHwEncErrorInitFlag = 1;
    } else {
      // A second one before any success leaves hardware.
      if (m_nCodecType >= 3 && m_nCodecType <= 5)
        m_uFailInitHwEncSwitchSw = 1;
      m_nHwEnc = 0;
      if (m_nEncMode == 7)
        m_nFps = 15;
    }
    // Re-open even when nothing else changed: a failed hardware session is not reused.
    const uint32_t hw = m_nHwEnc;
    const int32_t seed = UnInit() + 1;
    Init(m_nCodecType, w, h, static_cast<int32_t>(m_nFps), m_nBitrate, m_nGop, m_nMaxQp, m_nMinQp,
         hw, m_nRcWindow, m_nFecOutBand, m_nEncMode, m_nComplexIdx, m_emGopType, seed);
    m_bHwEncError = 1;
    (m_nCodecType >= 6 ? m_bHevcHwErr : m_bH264HwErr) = 1;
    MX_LOGE("ResetEnc EncWidth[%u] EncHeight[%u] HwEnc[%d] HwEncError[%d],ret =%d", m_nEncWidth,
            m_nEncHeight, m_nHwEnc, m_bHwEncError, rc);
    return;
  }
  const int32_t seed = UnInit() + 1;
  Init(m_nCodecType, static_cast<int32_t>(m_nEncWidth), static_cast<int32_t>(m_nEncHeight),
       m_nFps_Enc, m_nBitrate, m_nGop, m_nMaxQp, m_nMinQp, m_nHwEnc, m_nRcWindow, m_nFecOutBand,
       m_nEncMode, m_nComplexIdx, m_nEncGopType, seed);
  MX_LOGE("'%s'Encoder is reset ", m_szName);
}

namespace {

std::atomic<int32_t> g_cpu_high_count{0};  // shared by every encoder of the process

}  // namespace

void mx_video_encoder::CheckSwCapacity() {
  const int32_t battery = mx_video_power_capacity_at(m_szProbeRoot);
  if (battery >= 1 && battery <= 30) {
    m_uSwEncAbilityError = 4;
    MX_LOGE("'%s' hevc sw insufficient capacity, battery low:%d", m_szName, battery);
  }
  const uint32_t load = mx_video_host_cpu_load_at(m_szProbeRoot);
  const uint32_t high = m_bHPCPU ? 8000 : 7000;
  const uint32_t low = m_bHPCPU ? 5999 : 4999;
  int32_t count;
  if (load >= high) {
    count = ++g_cpu_high_count;
  } else if (load >= 1 && load <= low) {
    g_cpu_high_count = 0;
    count = 0;
  } else {
    count = g_cpu_high_count.load();
  }
  if (count > 0 && count >= (m_bHPCPU ? 3 : 2) * m_nFps_Enc) {
    m_uSwEncAbilityError = 1;
    MX_LOGE(
        "'%s' hevc sw insufficient capacity, cpu busy CpuHighCount:%d, m_bHPCPU: %d, "
        "CpuUsage: %d",
        m_szName, count, m_bHPCPU, load);
  }
}

int32_t mx_video_encoder::GetEncErrOrNoAbility() {
  int32_t result = 0;
  const bool hevc = m_nCodecType == 6 || m_nCodecType == 7;
  if (m_bHwEncError) {
    m_nLastHwError = static_cast<int32_t>(m_bHwEncError);
    m_bHwEncError = 0;
    result = hevc ? 2 : 1;
  } else if (!m_nHwEnc && hevc) {
    if (m_uSwEncAbilityError) {
      m_iSwEncAbilityErrorState = m_uSwEncAbilityError;
      m_uSwEncAbilityError = 0;
      m_uVidEncAbility = 0;
      result = 4;
    } else if (m_uVidEncAbility) {
      m_iSwEncAbilityErrorState = 2;
      m_uVidEncAbility = 0;
    }
  } else if (m_nHwEnc) {
    result = static_cast<int32_t>(m_uVidEncAbility);
    if (result == 9 || result == 11)
      m_nHwAbilityState = result;
    else if (result == 10 || result == 12)
      m_nHwAbilityState2 = result;
    m_uVidEncAbility = 0;
  }
  MX_LOGD("GetEncErrOrNoAbility m_iSwEncAbilityErrorState=%d HwErrCode=%d,m_nHwEnc=%d",
          m_iSwEncAbilityErrorState, m_nLastHwError, m_nHwEnc);
  return result;
}

uint32_t mx_video_encoder::GetEncErrorState() {
  uint32_t state = 0;
  if (m_nLastHwError == 1)
    state |= (m_bH264HwErr ? 0x10u : 0u) | (m_bHevcHwErr ? 0x20u : 0u);
  else if (m_nLastHwError == 2)
    state |= 0x40;
  else if (m_nLastHwError == 3)
    state |= (m_bH264HwErr ? 0x100u : 0u) | (m_bHevcHwErr ? 0x80u : 0u);
  if (m_iSwEncAbilityErrorState >= 1 && m_iSwEncAbilityErrorState <= 4)
    state |= 1u << (m_iSwEncAbilityErrorState - 1);
  if (m_nHwAbilityState == 9)
    state |= 0x200;
  else if (m_nHwAbilityState2 == 10)
    state |= 0x400;
  else if (m_nHwAbilityState == 11)
    state |= 0x800;
  else if (m_nHwAbilityState2 == 12)
    state |= 0x1000;
  if (m_nEncRtnErrInSPM) {
    state |= 0x8000;
    MX_LOGI("'%s' subtype %d, bigview %d, m_nEncRtnErrInSPM 0x%x", m_szName, m_nSubType,
            m_bIsBigView, m_nEncRtnErrInSPM);
    if (m_emGopType != emMe_NewGop)
      m_nEncRtnErrInSPM = 0;
  }
  if (state)
    MX_LOGI("GetEncErrorState m_iSwEncAbilityErrorState=%d encErrorState=%d",
            m_iSwEncAbilityErrorState, state);
  return state | 0x1000000u;
}

int32_t mx_video_encoder::IsHwEnc() {
  if (m_nEncMode == 7)
    return m_bHwUnavailable ? 0 : static_cast<int32_t>(m_nHwEnc);
  if (m_bHwUnavailable)
    return 0;
  if (!m_bHwEncError)
    return static_cast<int32_t>(m_nHwEnc);
  if (!m_nHwEnc)
    return 0;
  if (m_bInit && m_nHwErrCnt == 0) {
    // The first call after the error still says hardware; the next one hands the error over.
    ++m_nHwErrCnt;
    return 1;
  }
  m_nLastHwError = static_cast<int32_t>(m_bHwEncError);
  m_bHwEncError = 0;
  m_nHwErrCnt = 0;
  return m_nCodecType >= 6 ? -2 : -1;
}

int32_t mx_video_encoder::PostEncodedFrame(mx_media_codec* codec,
                                           mx_media_packet* packet,
                                           mx_video_encode_info* info) {
  auto* encoder = static_cast<mx_video_encoder*>(mx_media_codec_get_user_data(codec));
  if (!encoder || !info || !encoder->m_pScheduler)
    return -105;
  info->codec = mx_media_codec_ref(codec);
  info->packet = mx_media_packet_ref(packet);
  if (mx_codec_scheduler_push(encoder->m_pScheduler, info, OnEncodedTask, FreeEncodeInfo, 0, 1,
                              false) != 0) {
    FreeEncodeInfo(info);
  }
  return 0;
}

void mx_video_encoder::OnEncodedTask(void* /*owner*/, void* data) {
  auto* r = static_cast<mx_video_encode_info*>(data);
  mx_media_codec* codec = r->codec;
  mx_media_packet* packet = r->packet;
  r->codec = nullptr;
  r->packet = nullptr;
  auto* encoder = static_cast<mx_video_encoder*>(mx_media_codec_get_user_data(codec));
  if (encoder && encoder == r->encoder)
    encoder->codecDoneCallback(codec, packet, r);
  mx_media_packet_unref(packet);
  mx_media_codec_unref(codec);
}

void mx_video_encoder::FreeEncodeInfo(void* data) {
  auto* r = static_cast<mx_video_encode_info*>(data);
  if (r->packet)
    mx_media_packet_unref(r->packet);
  if (r->codec)
    mx_media_codec_unref(r->codec);
  r->packet = nullptr;
  r->codec = nullptr;
  if (r->owned) {
    MX_LOGI("free encode info %p muted:%d", data, r->muted);
    free(r);
  }
}

void mx_video_encoder::codecDoneCallback(mx_media_codec* codec,
                                         mx_media_packet* packet,
                                         mx_video_encode_info* r) {
  if (m_nQueued)
    --m_nQueued;
  const int32_t size = packet ? static_cast<int32_t>(packet->used) : 0;
  // Copy what the record carries before it goes back to the free list.
  const mx_video_encode_info info = *r;
  r->owned = 0;
  r->next = m_pFreeInfo;
  m_pFreeInfo = r;
  if (size <= 0 || !packet->data) {
    m_nLastFrameSize = size;
    MX_LOGE("encoder callback param err! pcEncData %x, nEncDataLen %d",
            packet ? static_cast<unsigned>(reinterpret_cast<uintptr_t>(packet->data)) : 0u, size);
    return;
  }
  const bool hw = mx_media_codec_has_caps(codec->desc, MX_CODEC_CAP_HARDWARE);
  const uint32_t kind = packet->words[MX_PACKET_WORD_KIND];
  int32_t ftype = info.ftype;
  if ((kind == 1 || kind == 2) && ftype != kMxFrameI) {
    MX_LOGE("'%s' frame type incorrect I frame but marked as %d hw:%d", m_szName, ftype, hw);
    ftype = kMxFrameI;
  }
  const auto qp = static_cast<int32_t>(packet->words[MX_PACKET_WORD_QP]);
  UpdateTpBitrate(ftype, size, qp);
  if (mx_video_enc_stats* st = m_pStats) {
    const uint64_t t = now();
    mx_stat_window_add(&st->output, static_cast<uint64_t>(size));
    if (st->last_frame_time && t - st->last_frame_time > 500) {
      ++st->gap_count;
      st->gap_ms += static_cast<uint32_t>(t - st->last_frame_time);
    }
    st->last_frame_time = t;
    mx_stat_window_add(&st->encoded, static_cast<uint64_t>(size));
    mx_stat_window_add(&st->zero, 0);
    mx_stat_window_add(&st->fps, static_cast<uint64_t>(std::max(m_nFps_Enc, 0)));
    mx_stat_window_add(&st->bitrate, static_cast<uint64_t>(std::max(m_nBitrate, 0)));
    const auto q = static_cast<uint32_t>(std::max(qp, 0));
    mx_stat_window_add(&st->qp, q);
    st->qp_max = std::max(st->qp_max, q);
    st->qp_min = st->qp_min ? std::min(st->qp_min, q) : q;
    mx_stat_window_add(&st->frames, 1);
    mx_stat_window_add(&st->handled, 1);
    // The previous frame's type and size are booked with this one.
    if (st->prev_type == kMxFrameI) {
      mx_stat_window_add(&st->i_frames, 1);
      mx_stat_window_add(&st->i_qp, q);
    } else if (st->prev_type == kMxFrameSP) {
      mx_stat_window_add(&st->sp_frames, 1);
    } else if (st->prev_type == kMxFrameGF) {
      mx_stat_window_add(&st->gf_frames, 1);
    }
    if (static_cast<int64_t>(st->prev_size) * 8 > static_cast<int64_t>(m_nBitrate) * 1000)
      mx_stat_window_add(&st->large, 1);
    if (st->prev_size != 0)
      mx_stat_window_add(&st->with_output, 1);
    st->prev_type = ftype;
    st->prev_size = size;
  }
  if (ftype == kMxFrameI) {
    m_ullLastIFrameTime = now();
    m_nLastIFrameEncIdx = m_nEncodeIndex;
  }
  m_nLastFrameSize = size;
  if (hw) {
    if (!mx_media_codec_has_caps(codec->desc, MX_CODEC_CAP_NATIVE_FRAME_TYPES))
      ftype = (kind == 1 || kind == 2) ? kMxFrameI : kind == 4 ? kMxFrameB : kMxFrameP;
    if (ftype == kMxFrameP && m_emGopType == emMe_I_P)
      ftype = kMxFrameSP;
  }
  mx_video_send_frame f{};
  uint32_t gidx;
  int32_t fidx;
  if (m_emGopType == emMe_NewGop) {
    NewGopEncDone(&f);
    ftype = m_nOutFrameType;
    gidx = m_nGopIndex;
    fidx = static_cast<int32_t>(m_nFrameIndex);
    m_nMandatoryRef = m_pGInfo && m_pGInfo->FecPercent[kMxFecClassI] > 110;
  } else {
    if (kind == 1 || kind == 2) {
      m_nEncDoneFrameIdx = 0;
      m_nEncDoneGopIndex = m_nEncDoneGopIndex >= 255 ? 1 : m_nEncDoneGopIndex + 1;
    }
    gidx = m_nEncDoneGopIndex;
    fidx = m_nEncDoneFrameIdx++;
  }
  m_ullLastDoneTime = now();
  m_nChariotFrame = m_nEncodeIndex - info.eidx;
  MX_LOGD("'%s' eidx:%d, idx:%d, m_nChariotFrame: %d", m_szName, m_nEncodeIndex, info.eidx,
          m_nChariotFrame);
  m_nOutFrameType = ftype;
  const int32_t quality =
      mx_video_quality_from_qp(size, info.width, info.height, static_cast<float>(qp), m_nSubType);
  int32_t ftype_n;
  if (m_nFrameOutCounterGF == 0 || m_nFrameOutCounterGF % m_nRealGOP == 0) {
    ftype_n = kMxFrameI;
    m_nOutIFramePos = m_nFrameOutCounter;
  } else {
    const int32_t d = m_nFrameOutCounter - m_nOutIFramePos;
    if (m_emGopType == emMe_I_P || m_emGopType == emMe_I_P_GF)
      ftype_n = kMxFrameP;
    else if (m_emGopType == emMe_I_P_P_SP)
      ftype_n = d % 3 == 0 ? kMxFrameSP : kMxFrameP2;
    else
      ftype_n = d % 2 ? kMxFrameP2 : kMxFrameSP;
  }
  if (static_cast<int32_t>(gidx) != m_nLastOutGopIdx) {
    MX_LOGD("'%s' orig[gidx %d->%d fidx %d] ftype %d gidx %u fidx %d", m_szName, m_nLastOutGopIdx,
            info.gidx, info.fidx, ftype, gidx, fidx);
    m_nLastOutGopIdx = static_cast<int32_t>(gidx);
  }
  if (info.eidx < 5 || info.eidx % 500 == 0)
    MX_LOGI(
        "'%s' ENCDONE eidx:%d %dx%d gidx:%d fidx:%u ftype:%d stype:%d qp:%d angle:%d "
        "ftype_n:%d size:%u ts:%llu quality:%u gtype:%d hw:%d prio:%d ridx:%d cap2encd:%u "
        "enc:%u orig[gidx:%u fidx:%u] diff:%llu",
        m_szName, info.eidx, info.width, info.height, gidx, fidx, ftype, m_nSubType, qp, info.angle,
        ftype_n, size, static_cast<unsigned long long>(info.ts), quality, m_emGopType, hw, 0, 0,
        static_cast<uint32_t>(m_ullLastDoneTime - info.ts),
        static_cast<uint32_t>(m_ullLastDoneTime - info.before), info.gidx, info.fidx,
        static_cast<unsigned long long>(m_ullLastDoneTime - info.ts));
  f.data = packet->data;
  f.size = size;
  f.timestamp = static_cast<uint32_t>(info.ts);
  f.angle = static_cast<uint8_t>(info.angle);
  f.sub_type = static_cast<uint8_t>(m_nSubType);
  f.gidx = static_cast<uint8_t>(gidx);
  f.fidx = static_cast<uint8_t>(fidx);
  f.gop_type = static_cast<int32_t>(m_emGopType);
  f.frame_type = ftype;
  f.ftype_n = ftype_n;
  f.qp = qp;
  f.quality = static_cast<uint8_t>(quality);
  f.width = info.width;
  f.height = info.height;
  f.hw_encoder = static_cast<uint8_t>(hw);
  f.dpb_info = static_cast<uint8_t>(m_nSrvEncDPBInfoFlg);
  f.pre_enc_skip = info.skipped;
  Packetize(&m_writer, &f);
  if (m_pStreamDumper) {
    const mx_video_dump_info dump{{gidx, static_cast<uint32_t>(fidx), 0,
                                   static_cast<uint32_t>(ftype), info.angle,
                                   static_cast<uint32_t>(quality), static_cast<uint32_t>(qp)}};
    mx_video_dumper_write_packet(m_pStreamDumper, now(), packet, &dump);
  }
  CheckDelay(info.ts);
}

int32_t mx_video_encoder::CalcNeedSwitch(uint32_t cmplx) {
  const auto s = static_cast<uint32_t>(4 * m_nScenceThd / 10);
  const int32_t t = m_nFpsTrue_Enc;
  const int32_t b = t > 0 ? t / 3 : 5;
  const int32_t a = t > 0 ? t / 2 + 1 : 8;
  if (cmplx == s) {
    ++m_nStillCnt;
    m_nHighCmplxCnt = m_nMidCmplxCnt = m_nLowCmplxCnt = m_nMoveCnt = 0;
    return m_nStillCnt < b ? 0 : m_nStillCnt < 12 * b ? 4 : 8;
  }
  const bool high = cmplx >= 40 * s;
  const bool low = cmplx < 10 * s;
  m_nHighCmplxCnt = high ? m_nHighCmplxCnt + 1 : 0;
  m_nLowCmplxCnt = low ? m_nLowCmplxCnt + 1 : 0;
  m_nMidCmplxCnt = !high && !low ? m_nMidCmplxCnt + 1 : 0;
  ++m_nMoveCnt;
  if (m_nStillCnt > 0)
    m_bStillEnded = 1;
  m_nStillCnt = 0;
  int32_t need = 0;
  if (m_nHighCmplxCnt >= b)
    need = 1;
  else if (m_nHighCmplxCnt > 0)
    need = 0;
  else if (m_nMidCmplxCnt >= a)
    need = 2;
  else if (m_nMidCmplxCnt > 0)
    need = 0;
  else if (m_nLowCmplxCnt > a)
    need = 3;
  if (m_bStillEnded && m_nMoveCnt >= 2) {
    need = high ? 5 : cmplx < 4 * s ? 7 : 6;
    m_bStillEnded = 0;
    m_nLowCmplxCnt = 0;
  }
  return need;
}

int32_t mx_video_encoder::DecideHwRcParamByPicAnalyse(uint32_t cmplx,
                                                      int32_t width,
                                                      int32_t height) {
  if (width == 0 || height == 0)
    return 0;
  if (!m_pAnalyser || m_nEncodeIndex <= 1)
    return 1;
  const int32_t t = m_nFpsTrue_Enc;
  // The frame rate that leaves 19 bits per 16x16 block.
  int32_t mid = 0;
  if (t > 0) {
    const int64_t blocks = static_cast<int64_t>(width) * height / 256;
    const int64_t g = static_cast<int64_t>(m_nBitrate) * 1000 / (19 * std::max<int64_t>(blocks, 1));
    mid = g < t ? static_cast<int32_t>(std::max<int64_t>(g, 3)) : t;
  }
  const int32_t need = CalcNeedSwitch(cmplx);
  const auto cf = static_cast<int32_t>(m_pCodec ? m_pCodec->fps : 0);
  const auto codec_bitrate = m_pCodec ? m_pCodec->bitrate : 0u;
  const bool small = static_cast<int64_t>(width) * height < 2073600;
  const bool low_rate = m_nBitrate <= 2500;
  bool fps_change = false, br_change = false;
  auto set_fps = [&](int32_t v) {
    if (v != m_nFps_Enc)
      MX_LOGD("'%s' enc fps changed %d->%d scence %d", m_szName, m_nFps_Enc, v, m_uInputVidSecne);
    m_nFps_Enc = v;
    if (v != cf)
      fps_change = true;
  };
  switch (need) {
    case 1:
      if (cf < mid && cf < t)
        m_nFps_Enc = cf;
      else if (t == 13 && low_rate)
        set_fps(std::min(t / 2 + 2, mid));
      else
        set_fps(t > 15 ? std::min(t, mid) : std::min(t / 2 + 1, mid));
      break;
    case 2:
      if (t > 15 || small || !low_rate)
        set_fps(std::min(t, mid));
      else
        set_fps(std::min(t / 2 + (t == 13 ? 4 : 3), mid));
      break;
    case 3:
    case 8:
      if (cf < t) {
        m_nFps_Enc = t;
        fps_change = true;
      }
      break;
    case 4:
      set_fps(t);
      if (codec_bitrate != 3000 && low_rate) {
        m_nEncDefBitrate = 3000;
        br_change = true;
      }
      break;
    case 5:
    case 6:
    case 7: {
      int32_t m = std::min(t, mid);
      const int32_t r = std::min(t / 2 + (t == 13 && low_rate ? 2 : 1), mid);
      int32_t tt;
      if (t > 15) {
        tt = m;
      } else if (small || !low_rate) {
        tt = m;
        m = r;
      } else {
        m = r;
        tt = std::min(t / 2 + (t == 13 ? 4 : 3), mid);
      }
      if (need == 6) {
        if (cf == t)
          m_nFps_Enc = tt;
        else
          tt = m_nFps_Enc;
        if (tt != cf) {
          MX_LOGD("'%s' enc fps changed %d scence %d", m_szName, tt, m_uInputVidSecne);
          fps_change = true;
        }
      } else if (need == 5) {
        if (cf == t)
          m_nFps_Enc = m;
        else
          m = m_nFps_Enc;
        if (m != cf)
          fps_change = true;
      }
      if (need != 7 && low_rate) {
        if (m_nFps_Enc == t && m_nEncDefBitrate != 4500) {
          m_nEncDefBitrate = 4500;
          br_change = true;
        } else if (m_nFps_Enc != t && m_nEncDefBitrate != 3000) {
          m_nEncDefBitrate = 3000;
        }
      }
      break;
    }
    default:
      break;
  }
  if ((need == 1 || need == 2 || need == 3 || need == 8) && codec_bitrate != m_nEncBitrate) {
    m_nEncDefBitrate = m_nEncBitrate;
    br_change = true;
  }
  if (fps_change) {
    set_option_u32(m_pCodec, "fps", static_cast<uint32_t>(m_nFps_Enc));
    UpdateRealGop();
    if (m_nEncodeIndex == 0)
      m_nFrameEncCounter = 0, m_nFrameEncCounterGF = 0;
    m_nFrameBytes =
        m_nFps_Enc > 0
            ? static_cast<int32_t>(m_nEncBitrate * 1000 / 8 / static_cast<uint32_t>(m_nFps_Enc))
            : 0;
  }
  if (br_change) {
    set_option_u32(m_pCodec, "bitrate", m_nEncDefBitrate);
    MX_LOGD("'%s' encbitrate:%d setbitrate:%d cmplx1:%d,time=%u", m_szName, m_nEncBitrate,
            m_nEncDefBitrate, cmplx, static_cast<uint32_t>(now()));
  }
  m_bStillHold = need == 4;
  MX_LOGD(
      "'%s' m_pAnalyser index:%d frame index:%d m_nEncodeIndex:%d m_nRealGOP:%d "
      "m_nFrameEncCounter: %d nWidth:%d cmplx: %d,m_nHwEnc:%d,nEncFpsT=%d,m_nFps_Enc=%d,"
      "m_nFpsTrue_Enc=%d,ulMidFps=%d,ulNeedSwitch=%d,time=%u,m_nEncDefBitrate=%d,"
      "ulSetBitFlag=%d,ulSetFpsFlag=%d",
      m_szName, m_nEncInFrmnum, m_nFrameIndex, m_nEncodeIndex, m_nRealGOP, m_nFrameEncCounter,
      width, cmplx, m_nHwEnc, cf, m_nFps_Enc, m_nFpsTrue_Enc, mid, need,
      static_cast<uint32_t>(now()), m_nEncDefBitrate, br_change, fps_change);
  DoResetEncRcParam();
  return 1;
}

void mx_video_encoder::DoResetEncRcParam() {
  const int32_t b = m_nBitrate;
  const int32_t limit = b < 4000 ? 2 * b : b < 7500 ? 9800 : b * 5 / 4;
  if (m_nTpBitrate >= limit)
    ++m_nBitBeyCount;
  else if (m_nTpBitrate <= b)
    m_nBitBeyCount = 0;
  const int32_t thd = b >= 4000 ? m_nFpsTrue_Enc / 2 : m_nFpsTrue_Enc;
  MX_LOGD(
      "DoResetEncRcParam encbitrate:%d,m_nTpBitrate:%d,m_nBitrate:%d,m_nBitBeyCount:%d,"
      "m_nFps_Enc:%d,m_nResetFrmInterval:%d,m_nScenceCmplx:%d, m_cmplx:%d,ulFrameThd:%d",
      m_nEncBitrate, m_nTpBitrate, b, m_nBitBeyCount, m_nFps_Enc, m_nResetFrmInterval,
      m_nScenceCmplx, m_cmplx, thd);
  if (m_nFpsTrue_Enc <= 0 || thd <= 0 || m_nEncInFrmnum % static_cast<uint32_t>(thd) != 0)
    return;
  if (m_nBitBeyCount < static_cast<uint32_t>(thd - 1)) {
    m_nResetFrmInterval = 0;
  } else {
    ++m_nResetFrmInterval;
    MX_LOGE(
        "set m_nEncDefBitrate:%d,m_nBitrate:%d,m_nBitBeyCount:%d,m_nFps_Enc:%d,nEncFpsT:%d,"
        "m_nResetFrmInterval:%d,ulFrameThd:%d",
        m_nEncDefBitrate, b, m_nBitBeyCount, m_nFps_Enc, m_nFpsTrue_Enc, m_nResetFrmInterval, thd);
    if (m_pCodec && static_cast<int32_t>(m_pCodec->fps) != m_nFpsTrue_Enc) {
      m_nFps_Enc = m_nFpsTrue_Enc;
      set_option_u32(m_pCodec, "fps", static_cast<uint32_t>(m_nFps_Enc));
    }
    set_option_u32(m_pCodec, "bitrate", m_nEncDefBitrate);
    if (m_nResetFrmInterval >= 2)
      m_nResetFrmInterval = 0;
  }
  m_nBitBeyCount = 0;
}

void mx_video_encoder::CheckDelay(uint64_t ts) {
  const uint64_t t = now();
  const uint64_t delay = t > ts ? t - ts : 0;
  mx_stat_window_add_value(&m_stDelay, delay);
  m_ullDelayMax = std::max(m_ullDelayMax, delay);
  if (!mx_stat_period_due(&m_stDelay, static_cast<int64_t>(ts)))
    return;
  MX_LOGE("'%s' check delay ts %llu now %u delay:%u, max:%u", m_szName,
          static_cast<unsigned long long>(ts), static_cast<uint32_t>(t),
          static_cast<uint32_t>(mx_stat_window_avg(&m_stDelay, 1)),
          static_cast<uint32_t>(m_ullDelayMax));
  mx_stat_window_roll(&m_stDelay);
  m_ullDelayMax = 0;
}

int32_t mx_video_encoder::AnalyseComplexity(const uint8_t* luma,
                                            int32_t width,
                                            int32_t height,
                                            int32_t stride) {
  int32_t c = 0;
  if (m_pAnalyser && luma) {
    if (m_pAnalyser->width != width || m_pAnalyser->height != height) {
      MX_LOGE("'%s' DoAnalyse,m_nHeight=%d,m_nWidth=%d,height=%d,width=%d", m_szName,
              m_pAnalyser->height, m_pAnalyser->width, height, width);
      analyze_model_close(m_pAnalyser);
      m_pAnalyser = analyze_model_init(width, height, mx_video_sysinfo_get()->neon);
    }
    c = analyze_model_frame(m_pAnalyser, luma, stride, width, height);
  }
  m_pCmplxList.push_front(c);
  if (m_pCmplxList.size() > 10)
    m_pCmplxList.pop_back();
  int64_t sum = 0;
  for (int32_t v : m_pCmplxList)
    sum += v;
  m_nScenceCmplx = static_cast<int32_t>(sum / static_cast<int64_t>(m_pCmplxList.size()));
  m_nScenceThd = analyze_model_get_thresh(m_pAnalyser);
  return c;
}

void mx_video_encoder::AdjustQpLongTime(int32_t frame_type) {
  if (m_nEncodeIndex <= 20)
    return;
  const auto q = static_cast<int32_t>(TuopingQp), m = static_cast<int32_t>(m_nMaxQp);
  const auto e = static_cast<int64_t>(m_nEncBitrate);
  const int64_t tp = m_nTpBitrate;
  const int32_t sc = m_nScenceCmplx, thd = m_nScenceThd;
  const auto cmplx = static_cast<int64_t>(m_cmplx);
  const int32_t a = std::min(q + 3, 34);
  const bool is_i = frame_type == kMxFrameI;
  const auto set_qp = [this](uint32_t qp) {
    mx_variant_s* o = mx_variant_new_dict();
    if (!o)
      return;
    mx_vdict_set_uint32(o, "qp_min", qp);
    mx_vdict_set_uint32(o, "qp_max", qp);
    mx_media_codec_set_option(m_pCodec, o);
    mx_variant_release(o);
  };
  bool changed = false;
  const bool step2 = tp > 0 && m_nTpFrmNum > 0;
  if (step2) {
    MX_LOGD(
        "long-time change QP nFrameType:%d, EncBitrate: %d,bitrate:%d,m_nTpBitrate:%d,"
        "MaxQP:%d,TuopingQp:%d,m_nScenceThd:%d,m_nScenceCmplx:%d,m_cmplx:%d",
        frame_type, m_nEncBitrate, 0, m_nTpBitrate, m, q, thd, sc, m_cmplx);
    int32_t n;
    bool as_non_i = !is_i;
    if (tp < e / 5 && !is_i && cmplx < static_cast<int64_t>(thd) * 12 / 25) {
      n = std::max(q - 4, 16);
      as_non_i = true;
    } else if (tp < e / 3 && sc < thd) {
      n = m - 4;
    } else if (tp > e * 3 / 2 && sc > 4 * thd) {
      n = m + 9;
    } else if (tp > e && sc > 4 * thd) {
      n = m + 4;
    } else if (q < m && tp > e * 3 / 4 && sc > 2 * thd) {
      n = m;
    } else if (q > m) {
      if (tp < e * 3 / 4 && sc < 2 * thd)
        n = m;
      else if (tp < e * 3 / 4 && sc > 4 * thd)
        n = std::max(q - 2, m);
      else
        n = q;
    } else {
      n = std::max(m - 4, q);
    }
    if (as_non_i) {
      if (!(n == q && n == static_cast<int32_t>(m_nTpQpMax))) {
        TuopingQp = m_nTpQpMax = static_cast<uint32_t>(n);
        set_qp(static_cast<uint32_t>(n));
        changed = true;
      }
    } else {
      const int32_t c = std::min(n + 3, 34);
      if (!(c == a && c == static_cast<int32_t>(m_nTpQpMax))) {
        TuopingQp = static_cast<uint32_t>(n);
        m_nTpQpMax = static_cast<uint32_t>(c);
        set_qp(static_cast<uint32_t>(c));
        changed = true;
      }
    }
  }
  if (static_cast<int32_t>(TuopingQp) < m && cmplx > 20 * static_cast<int64_t>(thd)) {
    const int32_t ex = is_i ? std::min(m + 3, 34) : m;
    if (!(is_i && ex == a && ex == static_cast<int32_t>(m_nTpQpMax))) {
      TuopingQp = static_cast<uint32_t>(m);
      m_nTpQpMax = static_cast<uint32_t>(ex);
      set_qp(static_cast<uint32_t>(ex));
      changed = true;
    }
  }
  if (changed || !step2)
    MX_LOGD(
        "hwResetflag  EncBR %d,StatBR %d,TpBr %d,MaxQP:%d,TPQp:%d,m_nScenceThd:%d,"
        "m_nScenceCmplx:%d,m_cmplx:%d",
        m_nEncBitrate, 0, m_nTpBitrate, m, TuopingQp, thd, sc, m_cmplx);
}

void mx_video_encoder::DetectScene() {
  const int32_t t = m_nFpsTrue_Enc;
  const auto thd = static_cast<uint32_t>(m_nScenceThd);
  if (m_cmplx >= thd * (t < 16 ? 5 : 4))
    ++m_nContinusMoveFrame;
  const uint64_t now_ms = now();
  const bool hevc = m_nCodecType == 6 || m_nCodecType == 7;
  if (t > 0 && now_ms - m_ullScene2sStart >= 2000) {
    const auto ut = static_cast<uint32_t>(t);
    if (m_nContinusMoveFrame >= ut || (m_nCodecType == 7 && m_nContinusMoveFrame >= 2 * ut / 3)) {
      ++m_u2sMoveSceneNum;
      if (m_uInputVidSecne != 2) {
        m_uInputVidSecne = 2;
        MX_LOGI("'%s' Do scence switch to def_Scene_VidMovie.", m_szName);
      }
    }
    MX_LOGD(
        "scence:m_nFpsTrue_Enc:%d,m_nContinusThread:%d, m_nContinusMoveFrame:%d,"
        "m_u2sMoveSceneNum:%d,m_nEncInFrmnum:%d,m_nScenceThd:%d,m_cmplx:%d",
        t, t, m_nContinusMoveFrame, m_u2sMoveSceneNum, m_nEncInFrmnum, m_nScenceThd, m_cmplx);
    m_nContinusMoveFrame = 0;
    m_ullScene2sStart = now_ms;
  }
  if (t > 0 && now_ms - m_ullScene30sStart >= 30000) {
    if (m_u2sMoveSceneNum == 0 && m_uInputVidSecne != 1) {
      m_uInputVidSecne = 1;
      MX_LOGI("'%s' Do scence switch to def_Scene_VidPPT.", m_szName);
    }
    MX_LOGD("scence:m_nFpsTrue_Enc:%d,m_uInputVidSecne:%d,m_u2sMoveSceneNum:%d,m_nEncInFrmnum:%d",
            t, m_uInputVidSecne, m_u2sMoveSceneNum, m_nEncInFrmnum);
    m_u2sMoveSceneNum = 0;
    m_ullScene30sStart = now_ms;
  }
  const bool fits = m_iSwEncAbilityErrorState == 0 || m_iSwEncAbilityErrorState == 2;
  if (t >= 16 && m_nHwEnc) {
    if (m_uInputVidSecne == 1 && m_nBitrate <= 2500 && fits)
      m_uVidEncAbility = hevc ? 12 : 11;
  } else if (m_nHwEnc) {
    if (m_uInputVidSecne == 1 && m_nBitrate <= 2500 && fits && m_uLowFpsHevcSw)
      m_uVidEncAbility = hevc ? 10 : 9;
  } else if (hevc && m_uInputVidSecne == 2) {
    if (m_uServer25FpsAbility && m_nBitrate > 2500) {
      m_uVidEncAbility = m_uServer25FpsAbility == 1 ? 13 : 14;
    } else {
      m_uSwEncAbilityError = 2;
      MX_LOGI("'%s' hevc sw insufficient capacity, video scene, m_uServer25FpsAbility: %d",
              m_szName, m_uServer25FpsAbility);
    }
  }
  MX_LOGD(
      "scence:m_uVidEncAbility:%d m_uSwEncAbilityError:%d m_iSwEncAbilityErrorState:%d "
      "m_nBitrate:%d index:%d m_nFpsTrue_Enc:%d,m_nHwEnc:%d,m_nCodecType:%d,"
      "m_uInputVidSecne:%d",
      m_uVidEncAbility, m_uSwEncAbilityError, m_iSwEncAbilityErrorState, m_nBitrate, m_nEncodeIndex,
      t, m_nHwEnc, m_nCodecType, m_uInputVidSecne);
}

// The hardware rate decisions and the long-time QP steps that follow the complexity are not
// built yet; this keeps the complexity, the scene classification, the scene-change factor and
// the still-frame skipping.
int32_t mx_video_encoder::PreEncodeAnalyse(const uint8_t* luma,
                                           int32_t width,
                                           int32_t height,
                                           uint64_t ts,
                                           uint32_t flags,
                                           int32_t stride) {
  const auto still_value = static_cast<uint32_t>(4 * m_nScenceThd / 10);
  const bool marked_still = flags & 1;
  m_cmplx = marked_still ? still_value
                         : static_cast<uint32_t>(AnalyseComplexity(luma, width, height, stride));
  const bool still = m_cmplx == still_value;
  if (m_nEncMode == 7 &&
      (m_nFpsTrue_Enc < 16 ||
       m_nEncodeIndex + static_cast<int32_t>(m_nPreSkipCnt) >= 60 * m_nFpsTrue_Enc))
    DetectScene();
  if (!m_nHwEnc && m_pAnalyser) {
    const int32_t icost = analyze_model_get_icost(m_pAnalyser);
    m_nSceneChangePICostFactor =
        icost ? static_cast<float>(m_cmplx) / static_cast<float>(icost) : 0.0f;
  }
  MX_LOGD(
      "cmplx:%d,m_nScenceCmplx:%d,m_nScenceThd:%d,size:%d TmStamp:%llu,lastTmStamp:%llu,"
      "SrvReqKeyFlag:%d,time=%u, isStillFrame:%d",
      m_cmplx, m_nScenceCmplx, m_nScenceThd, width * height, static_cast<unsigned long long>(ts),
      static_cast<unsigned long long>(m_ullLastPassTs), m_nSrvReqKeyFlag, 0u, still);
  if (m_nHwEnc) {
    if (m_uInputVidSecne != 1 && m_nFpsTrue_Enc > 15) {
      m_bStillHold = 1;
      DoResetEncRcParam();
    } else if (!DecideHwRcParamByPicAnalyse(m_cmplx, width, height)) {
      MX_LOGE("DecideHwRcParamByPicAnalyse return error!");
      return 0;
    }
  }
  if (!m_pGInfo || !m_pGInfo->SrvFpsFlg)
    return 1;
  if (still) {
    if (ts < m_ullLastPassTs + 300 && m_nSrvReqKeyFlag != 1 && !m_bStillHold) {
      if (m_nStillSkipCnt >= m_nChariotFrame) {
        ++m_nTPPreEncSkipFrmNum;
        AddSkip();
        MX_LOGD("Enc skipfrm cmplx:%d,TmStamp:%d,lastTmStamp:%d,m_nTPPreEncSkipFrmNum:%d", m_cmplx,
                static_cast<int32_t>(ts), static_cast<int32_t>(m_ullLastPassTs),
                m_nTPPreEncSkipFrmNum);
        return 0;
      }
      ++m_nStillSkipCnt;
    }
  } else {
    m_nStillSkipCnt = 0;
  }
  m_ullLastPassTs = ts;
  return 1;
}

void mx_video_encoder::SetSrvEncAdpRefFrmMd(uint32_t mode) {
  if (mode == m_nSrvEncAdpRefFrmMd)
    return;
  m_nSrvEncAdpRefFrmMd = mode;
  MX_LOGE("'%s' NEWGOPLOG::m_nSrvEncAdpRefFrmMd %d", m_szName, mode);
}

void mx_video_encoder::SetSrvEncDPBInfoFlg(uint32_t flag) {
  if (flag == m_nSrvEncDPBInfoFlg)
    return;
  m_nSrvEncDPBInfoFlg = flag;
  MX_LOGE("'%s' NEWGOPLOG::m_nSrvEncDPBInfoFlg %d", m_szName, flag);
}

namespace {

// mean + (max - mean) / 2 of a list, the mean truncated; 0 for none.
int32_t lean_to_max(const std::deque<int32_t>& list, int32_t* max_out = nullptr) {
  if (list.empty()) {
    if (max_out)
      *max_out = 0;
    return 0;
  }
  int64_t sum = 0;
  int32_t max = list.front();
  for (int32_t v : list)
    sum += v, max = std::max(max, v);
  const auto mean = static_cast<int32_t>(sum / static_cast<int64_t>(list.size()));
  if (max_out)
    *max_out = max;
  return mean + (max - mean) / 2;
}

}  // namespace

void mx_video_encoder::NewGopRefCtrl() {
  const auto send_intervals = [this] {
    mx_variant_s* o = mx_variant_new_dict();
    if (!o)
      return;
    mx_vdict_set_uint32(o, "min_ref_interval", static_cast<uint32_t>(m_nMinRefInterval));
    mx_vdict_set_uint32(o, "mandatory_ref_flag", m_nMandatoryRef);
    mx_media_codec_set_option(m_pCodec, o);
    mx_variant_release(o);
  };
  const uint32_t mode = m_nSrvEncAdpRefFrmMd;
  if (m_nSrvReqKeyFlag) {
    set_option_u32(m_pCodec, "frame_type", 0);
    m_nSrvReqKeyFlag = 0;
    if (mode == 0) {
      m_nMinRefInterval = std::max(m_nMinRefInterval, 10);
      send_intervals();
    }
    MX_LOGD("'%s' NEWGOPLOG::enc req I frm", m_szName);
  } else if (iNewGopIFrameInterval && m_nEncodeIndex % iNewGopIFrameInterval == 0) {
    MX_LOGE("'%s' NEWGOPLOG:: I Frm Protect: IFrmInterval: %d ,EncIdx:%d", m_szName,
            iNewGopIFrameInterval, m_nEncodeIndex);
    set_option_u32(m_pCodec, "frame_type", 0);
  } else {
    set_option_u32(m_pCodec, "frame_type", 1);
  }
  if (mode == 0 && !m_pLossPocList.empty()) {
    for (uint32_t poc : m_pLossPocList)
      set_option_u32(m_pCodec, "loss_flag", poc);
    m_pLossPocList.clear();
  }
  if (mode == 0 && m_nLossCnt > 1 && m_nMinRefInterval <= 2 && !m_pRefGapList.empty()) {
    m_nMinRefInterval = lean_to_max(m_pRefGapList);
    send_intervals();
  }
  if (m_nEncodeIndex > 30 && m_nFps_Enc > 0 && m_nEncodeIndex % (2 * m_nFps_Enc) == 0) {
    int32_t d = 0;
    if (mode == 0) {
      int32_t gx = 0;
      const int32_t e = lean_to_max(m_pRefGapList, &gx);
      const int32_t raw = m_nLossCnt * 100 / (m_nRefFrameCnt + 1);
      const int32_t loss = std::min(raw, 100);
      m_pLossRateList.push_front(loss);
      if (m_pLossRateList.size() > 10)
        m_pLossRateList.pop_back();
      const bool full = m_pLossRateList.size() == 10;
      d = full ? lean_to_max(m_pLossRateList) : 0;
      if (d < 20 && loss <= 9 && full)
        m_nMinRefInterval = e < m_nMinRefInterval ? m_nMinRefInterval - 1 : e;
      if (d > 9 || loss > 4 || !full) {
        m_nMinRefInterval = std::max(m_nMinRefInterval, gx);
        m_nLossRate = loss;
      } else {
        m_nMinRefInterval = e;
        m_nLossRate = raw;
      }
    } else if (mode == 1) {
      m_nMinRefInterval = 0;
      m_nMandatoryRef = 0;
    } else if (mode == 2) {
      m_nMinRefInterval = static_cast<int32_t>(m_nSrvRefInterval);
      m_nMandatoryRef = m_nSrvMandatoryRef;
    }
    send_intervals();
    m_nLossRateAvg = d;
    m_nStatIReqCnt = m_nNewGopIReqCnt, m_nStatReqKeyCnt = m_nReqKeyCnt;
    m_nStatSyncCnt = m_nSyncReportCnt, m_nStatLossCnt = m_nLossCnt;
    m_pRefGapList.clear();
    m_nLossCnt = m_nRefFrameCnt = m_nNewGopIReqCnt = m_nReqKeyCnt = m_nSyncReportCnt = 0;
  }
  ++m_nRefFrameCnt;
}

void mx_video_encoder::NewGopEncDone(mx_video_send_frame* frame) {
  const char* const keys[] = {"cur_poc", "ref_poc", "frame_priority"};
  mx_variant_s* a = mx_media_codec_query(m_pCodec, keys, 3);
  const int32_t cur_poc = a ? mx_vdict_get_int32(a, "cur_poc", 0) : 0;
  const int32_t ref_poc = a ? mx_vdict_get_int32(a, "ref_poc", 0) : 0;
  const int32_t priority = a ? mx_vdict_get_int32(a, "frame_priority", 0) : 0;
  if (a)
    mx_variant_release(a);
  m_nFrameIndex = static_cast<uint32_t>(m_nNewGopFrameIdx);
  m_nGopIndex = m_nNewGopIndex;
  if (cur_poc != 0) {
    m_nOutFrameType = kMxFrameRP;
  } else {
    m_nOutFrameType = kMxFrameI;
    ++m_nNewGopIReqCnt;
    MX_LOGE("'%s' NEWGOPLOG enc req I frm", m_szName);
  }
  if (++m_nNewGopFrameIdx >= 256) {
    m_nNewGopFrameIdx = 0;
    m_nNewGopIndex = m_nNewGopIndex >= 255 ? 1 : m_nNewGopIndex + 1;
  }
  if (m_nOutFrameType == kMxFrameI) {
    std::memset(m_stDpb, 0, sizeof m_stDpb);
    m_nDpbCount = m_nDpbPos = 0;
  }
  uint32_t* entry = m_stDpb[m_nDpbPos];
  entry[0] = m_nGopIndex;
  entry[1] = m_nFrameIndex;
  entry[2] = 1;
  entry[3] = static_cast<uint32_t>(cur_poc);
  entry[4] = static_cast<uint32_t>(ref_poc);
  m_nDpbPos = (m_nDpbPos + 1) % 256;
  m_nDpbCount = std::min(m_nDpbCount + 1, 256);
  if (m_nOutFrameType == kMxFrameRP) {
    m_nRefFrameIndex = static_cast<int32_t>(m_nFrameIndex) - (cur_poc - ref_poc) / 2;
    if (m_nRefFrameIndex < 0)
      m_nRefFrameIndex += 256;
  } else {
    m_nRefFrameIndex = 0;
  }
  MX_LOGD(
      "NEWGOPLOG::Encoder get reference frame index:encode m_nGopIndex:%d nFrameType:%d "
      "nFrameIndex:%d nEncodeIndex %d m_nNewGopTypePoc :%d ,nNewGopTypeRefPoc: %d,"
      "nRefFrameIndex:%d \n",
      m_nGopIndex, m_nOutFrameType, m_nFrameIndex, m_nEncodeIndex, cur_poc, ref_poc,
      m_nRefFrameIndex);
  frame->priority = priority;
  frame->gop7_ref_index = m_nRefFrameIndex;
}

void mx_video_encoder::OnServerSyncDpb(int32_t count, const uint32_t* records) {
  if (count <= 0 || !records)
    return;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t* r = records + 6 * i;
    if (r[4] != 0)
      continue;
    for (int32_t k = 0; k < m_nDpbCount; ++k) {
      uint32_t* entry = m_stDpb[k];
      if (entry[2] && entry[0] == r[2] && entry[1] == r[3]) {
        m_pLossPocList.push_front(entry[3]);
        // Bounded by the ring: the oldest report goes first.
        if (m_pLossPocList.size() > 256)
          m_pLossPocList.pop_back();
        ++m_nLossPocCnt;
        entry[2] = 0;
        ++m_nLossCnt;
      }
    }
  }
  ++m_nSyncReportCnt;
  const auto gidx = static_cast<int32_t>(records[2]);
  const auto fidx = static_cast<int32_t>(records[3]);
  const int32_t cur = gidx * 256 + fidx;
  const int32_t last = m_nLastSyncGidx * 256 + m_nLastSyncFidx;
  if (cur > last) {
    if (m_nLastSyncGidx == 1 && gidx == 255) {
      MX_LOGE("'%s' order is error. gidx:%d fidx:%d last-[gidx:%d,failed_idx:%d]", m_szName, gidx,
              fidx, m_nLastSyncGidx, m_nLastSyncFidx);
      return;
    }
  } else if (!(m_nLastSyncGidx == 255 && gidx == 1)) {
    MX_LOGE("'%s' order is error. gidx:%d fidx:%d last-failed[gidx:%d fidx:%d]", m_szName, gidx,
            fidx, m_nLastSyncGidx, m_nLastSyncFidx);
    return;
  }
  m_nLastSyncGidx = gidx;
  m_nLastSyncFidx = fidx;
  const uint32_t* newest = m_stDpb[m_nDpbPos == 0 ? 255 : m_nDpbPos - 1];
  const int32_t enc = static_cast<int32_t>(newest[0] * 256 + newest[1]);
  int32_t gap = enc >= cur ? enc - cur : static_cast<int32_t>(newest[1]) + 256 - fidx;
  gap += 1;
  if (gap > 10)
    MX_LOGE("'%s' For Server Sync RefFrmGap is Large:%d", m_szName, gap);
  m_pRefGapList.push_front(gap <= 0 ? 0 : std::min(gap, 15));
  ++m_nRefGapCnt;
  MX_LOGE(
      "'%s' For Server Sync,count: %d,frmidx: %d, gopidx: %d,iRefFrameGap: %d,"
      "2ScallbackFailedNum:%d,iLastDecFrmIdx:%d,icurDecFrmIdx:%d,iCurEncFrmIdx:%d",
      m_szName, count, fidx, gidx, gap, m_nLossCnt, last, cur, enc);
}

int32_t mx_video_encoder::MarkFecArgsChanged() {
  mx_video_packet_writer_mark_changed(&m_writer);
  return 0;
}

int32_t mx_video_encoder::Query(int32_t number) {
  if (!m_bInit)
    return 0;
  switch (number) {
    case 0:
      return m_nCodecType;
    case 1:
      return m_nInWidth;
    case 2:
      return m_nInHeight;
    case 4:
      return m_nBitrate;
    case 5:
      return m_nGop;
    case 7:
      return m_nOutFrameType;
    case 8: {
      const int32_t passed = m_bPassed ? 1 : 0;
      m_bPassed = 0;
      return passed;
    }
    case 12:
      return m_nFrameSkipflag;
    case 15:
      return static_cast<int32_t>(m_nEncWidth);
    case 16:
      return static_cast<int32_t>(m_nEncHeight);
    case 13:
      return m_pStats ? static_cast<int32_t>(mx_stat_window_last_avg(&m_pStats->cost, 1)) : 1;
    case 14:
      return m_pStats ? static_cast<int32_t>(mx_stat_window_last_avg(&m_pStats->cost2, 1)) : 0;
    case 20:
      return m_nReqKeyAccepted;
    case 21:
      return m_pStats ? static_cast<int32_t>(mx_stat_window_count_rate(&m_pStats->skips, 10)) : 0;
    case 22:
      return static_cast<int32_t>(TuopingQp);
    case 23:
      return static_cast<int32_t>(m_nTpQpMax);
    case 24:
      return static_cast<int32_t>(m_ullHwTime + (m_ullHwSince ? now() - m_ullHwSince : 0));
    case 25:
      return static_cast<int32_t>(m_nEncThreads);
    case 26:
      return CodecKindShares();
    case 27:
      return static_cast<int32_t>(mx_stat_window_count_rate(&m_stInFps, 10));
    // The last encode failure is read once.
    case 28:
      return static_cast<int32_t>(std::exchange(m_bEncFailed, 0u));
    case 29:
      return static_cast<int32_t>(std::exchange(m_nFailCodecType, 0u));
    case 30:
      return static_cast<int32_t>(std::exchange(m_nFailHwEnc, 0u));
    case 31:
      return static_cast<int32_t>(std::exchange(m_nFailGopType, 0u));
    default:
      return 0;
  }
}

int32_t mx_video_encoder::CodecKindShares() {
  const bool hevc = m_nCodecType == 6 || m_nCodecType == 7;
  const bool hw = m_pCodec && mx_media_codec_has_caps(m_pCodec->desc, MX_CODEC_CAP_HARDWARE);
  ++m_nKindCount[(hevc ? 0 : 2) + (hw ? 0 : 1)];
  uint64_t all = 0;
  for (uint32_t c : m_nKindCount)
    all += c;
  uint32_t packed = 0;
  uint32_t share[4];
  for (int i = 0; i < 4; ++i) {
    const int64_t v = static_cast<int64_t>(m_nKindCount[i] * 256 / all) - 1;
    share[i] = static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255));
    packed |= share[i] << (8 * (3 - i));
  }
  MX_LOGD("h265_hw:%u, h265_sw:%u, h264_hw:%u, h264_sw:%u, codec_enc_time_percentage:%d", share[0],
          share[1], share[2], share[3], static_cast<int32_t>(packed));
  return static_cast<int32_t>(packed);
}

void mx_video_encoder::GetSendBitrate(uint32_t* kbps) {
  if (m_pStats && kbps)
    *kbps = static_cast<uint32_t>(mx_stat_window_sum_rate(&m_pStats->output, 8) / 1000);
}

int32_t mx_video_encoder::GetBitrateDeviation() {
  const bool hw = m_pCodec && mx_media_codec_has_caps(m_pCodec->desc, MX_CODEC_CAP_HARDWARE);
  if (!hw || m_nCodecType < 3 || m_nCodecType > 5 || m_bHwEncError || !m_pStats || !m_pCodec)
    return 0;
  const auto b = static_cast<int64_t>(m_pCodec->bitrate);
  if (b <= 0)
    return 0;
  uint32_t out = 0;
  GetSendBitrate(&out);
  const auto a = static_cast<int64_t>(out);
  if (a > b)
    return (a - b) * 100 / b <= 10 ? 3 : 4;
  return (b - a) * 100 / b <= 10 ? 2 : 1;
}

mx_video_writer_stat mx_video_encoder::GetWriterStat() {
  return GetStat(&m_writer);
}

void mx_video_encoder::FillStat() {
  mx_video_enc_stats* st = m_pStats;
  uint32_t* s = m_pStatTarget;
  if (!st || !s || !m_bIsBigView)
    return;
  auto avg = [](mx_stat_window* w) { return static_cast<uint32_t>(mx_stat_window_last_avg(w, 1)); };
  auto rate10 = [](mx_stat_window* w) {
    return static_cast<uint32_t>(mx_stat_window_count_rate(w, 10));
  };
  auto count = [](mx_stat_window* w) {
    mx_stat_window_last_sum(w);  // rolls a window that is due
    return w->last_count;
  };
  s[0] = rate10(&st->encoded);
  s[83] = avg(&st->qp);
  s[81] = s[84] = st->qp_max;
  s[82] = s[85] = st->qp_min;
  s[86] = avg(&st->i_qp);
  s[91] = count(&st->frames);
  s[87] = s[89] = count(&st->gf_frames);
  s[92] = count(&st->sp_frames);
  s[90] = count(&st->large);
  s[93] = static_cast<uint32_t>(mx_stat_window_last_avg(&st->zero, 10));
  s[94] = rate10(&st->handled);
  s[95] = rate10(&st->with_output);
  s[97] = static_cast<uint32_t>(mx_stat_window_last_avg(&st->fps, 10));
  s[98] = avg(&st->bitrate);
}

void mx_video_encoder::ResetStats() {
  mx_video_enc_stats* st = m_pStats;
  if (!st)
    return;
  for (mx_stat_window* w :
       {&st->encoded, &st->output, &st->cost, &st->cost2, &st->qp, &st->i_qp, &st->frames,
        &st->i_frames, &st->gf_frames, &st->sp_frames, &st->large, &st->zero, &st->fps,
        &st->bitrate, &st->handled, &st->with_output, &st->skips})
    mx_stat_window_init(w, true);
  st->qp_max = st->qp_min = 0;
  st->gap_count = st->gap_ms = 0;
  st->last_frame_time = 0;
  st->prev_type = -1;
  st->prev_size = 0;
}

void mx_video_encoder::AddEncodeCost(uint32_t ms) {
  if (m_pStats) {
    mx_stat_window_add(&m_pStats->cost, ms);
    mx_stat_window_add(&m_pStats->cost2, ms);
  }
}

void mx_video_encoder::AddSkip() {
  if (m_pStats)
    mx_stat_window_add(&m_pStats->skips, 1);
}

void mx_video_encoder::AddInputFrame() {
  mx_stat_window_add(&m_stInFps, 1);
}
