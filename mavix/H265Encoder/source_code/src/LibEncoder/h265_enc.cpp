#include "h265_enc.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hevc_encode.h"

using h265_codec::CHevcEncode;
using h265_codec::EncodeRequest;
using h265_codec::EncodeResult;
using h265_codec::HevcEncConfig;
using h265_codec::NalUnitEntry;

namespace {

constexpr size_t kInitialOutput = 1000000;

// A size is refused when it is not positive or when its buffers overflow 32 bits.
bool SizeUsable(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0)
    return false;
  const int64_t aw = (static_cast<int64_t>(w) + 7) & ~7LL;
  const int64_t ah = (static_cast<int64_t>(h) + 7) & ~7LL;
  return aw * ah * 3 / 2 <= INT32_MAX;
}

int PresetCodeOf(int preset) {
  switch (preset) {
    case 1:
    case 4:
      return 5;
    case 3:
      return 6;
    default:
      return 1;
  }
}

HevcEncConfig ConfigOf(const CH265Encoder::Settings& s) {
  HevcEncConfig c = h265_codec::DefaultConfig(PresetCodeOf(s.preset), s.complexity);
  c.width = s.width;
  c.height = s.height;
  c.frameRate = s.frameRate;
  c.bitrate = s.bitrate;
  c.gop = s.gop;
  c.gfGop = s.gfGop;
  c.spGop = s.spGop;
  c.rcGop = s.rcGop;
  c.threads = s.threads;
  c.qpMin = s.qpMin;
  c.qpMax = s.qpMax;
  c.paletteSwitch = s.palette;
  c.preset7 = s.preset7;
  c.fullRange = s.fullRange;
  c.initQp = s.qpMin;
  c.palette = static_cast<uint8_t>(s.palette ? 1 : 0);
  c.rangeExtension = static_cast<uint8_t>(s.rangeExtension ? 1 : 0);
  if (s.preset7) {
    c.interSwitch1 = 0;
    c.signHiding = 0;
  }
  return c;
}

}  // namespace

CH265Encoder::CH265Encoder() = default;

CH265Encoder::~CH265Encoder() {
  Close();
}

bool CH265Encoder::Open(const Settings& s) {
  Close();
  if (!SizeUsable(s.width, s.height) || s.frameRate <= 0)
    return false;
  m_settings = s;
  auto core = std::make_unique<CHevcEncode>();
  if (core->Open(ConfigOf(s)) != 0)
    return false;
  m_outBuf = static_cast<uint8_t*>(std::malloc(kInitialOutput));
  if (!m_outBuf)
    return false;
  m_outCap = kInitialOutput;
  m_source = std::make_unique<h265_codec::SourcePicture>();
  m_core = std::move(core);
  m_skipCrossMe = m_skipPalette = 0;
  return true;
}

void CH265Encoder::Close() {
  m_core.reset();
  m_source.reset();
  std::free(m_outBuf);
  m_outBuf = nullptr;
  m_outCap = 0;
}

bool CH265Encoder::Reconfigure(const Settings& s) {
  if (!m_core)
    return false;
  if (!SizeUsable(s.width, s.height) || s.frameRate <= 0)
    return false;
  if (m_core->Reconfigure(ConfigOf(s)) != 0)
    return false;
  m_settings = s;
  return true;
}

bool CH265Encoder::OpenDump(const char* path) {
  return m_core && m_core->OpenDumpFile(path) == 0;
}

void CH265Encoder::SetSkipCrossMe(int flag) {
  m_skipCrossMe = flag;
}

void CH265Encoder::SetSkipPalette(int flag) {
  m_skipPalette = flag;
}

float CH265Encoder::AverageQp() const {
  return m_core ? m_core->GetAverageQp() : 0.0f;
}

bool CH265Encoder::Encode(const uint8_t* data, int kind, const uint8_t** out, uint32_t* size) {
  *out = nullptr;
  *size = 0;
  if (!m_core)
    return false;
  const int w = m_settings.width, h = m_settings.height;
  m_source->width = w;
  m_source->height = h;
  m_source->plane[0] = data;
  m_source->plane[1] = data + static_cast<size_t>(w) * h;
  m_source->plane[2] = data + static_cast<size_t>(w) * h + static_cast<size_t>(w / 2) * (h / 2);
  m_source->stride[0] = w;
  m_source->stride[1] = m_source->stride[2] = w / 2;
  EncodeRequest req;
  req.kind = kind;
  req.source = m_source.get();
  NalUnitEntry nal;
  EncodeResult res;
  const uint32_t r = m_core->Encode(req, &nal, &res, m_skipCrossMe != 0, m_skipPalette != 0);
  if (r & 0x80000000u)
    return false;
  if (r == 1 && nal.size == 0)
    return true;  // dropped: no output
  size_t total = static_cast<size_t>(nal.size);
  NalUnitEntry sets[3];
  int setCount = 0;
  size_t setsSize = 0;
  if (res.idr) {
    setsSize = m_core->GetParameterSets(sets, &setCount);
    total += setsSize;
  }
  if (total > m_outCap - 1) {
    uint8_t* bigger =
        m_outputFailures.Fails() ? nullptr : static_cast<uint8_t*>(std::malloc(total));
    if (!bigger) {
      // The receiver never gets this picture: nothing may refer to it, so the next one starts
      // afresh.
      m_core->RequestIdr();
      return false;
    }
    std::free(m_outBuf);
    m_outBuf = bigger;
    m_outCap = total;
  }
  size_t pos = 0;
  for (int i = 0; i < setCount; ++i) {
    std::memcpy(m_outBuf + pos, sets[i].data, static_cast<size_t>(sets[i].size));
    pos += static_cast<size_t>(sets[i].size);
  }
  std::memcpy(m_outBuf + pos, nal.data, static_cast<size_t>(nal.size));
  pos += static_cast<size_t>(nal.size);
  *out = m_outBuf;
  *size = static_cast<uint32_t>(pos);
  return true;
}

H265Enc::H265Enc() = default;

H265Enc::~H265Enc() {
  Close();
}

void H265Enc::ApplyParams(const VCodecParams& p, CH265Encoder::Settings* s) {
  s->width = p.width;
  s->height = p.height;
  s->bitrate = p.bitrate;
  s->frameRate = p.frameRate;
  s->gop = p.gop;
  s->gfGop = p.gfGop;
  s->spGop = p.spGop;
  s->threads = p.threads > 0 ? p.threads : 1;
  s->fullRange = p.fullRange;
  if (static_cast<uint32_t>(p.qpMin) <= 51 && static_cast<uint32_t>(p.qpMax) <= 51 &&
      p.qpMax >= p.qpMin) {
    s->qpMin = p.qpMin;
    s->qpMax = p.qpMax;
  } else {
    s->qpMin = 0;
    s->qpMax = 51;
  }
  // Profile code 7 is the engine's codec type of the range extensions (profile 4): a range
  // extensions stream. Palette mode stays with encode mode 8, for no decoder a cast reaches
  // (libavcodec's among them) reads the palette syntax, and a palette stream shows as garbage.
  s->palette = 0;
  s->rangeExtension = p.profile == 7 ? 1 : 0;
  s->preset7 = 0;
  switch (p.preset) {
    case 1:
    case 2:
    case 3:
      s->preset = p.preset;
      break;
    case 7:
      s->preset = 4;
      s->preset7 = 1;
      break;
    case 8:
      s->preset = 1;
      s->palette = 1;
      break;
    default:
      s->preset = 0;
  }
  s->complexity = p.complexity == 2 ? 2 : (p.complexity == 0 ? 0 : 1);
}

int H265Enc::Open(VCodecParams p) {
  if (m_opened)
    return 1;
  ApplyParams(p, &m_s);
  if (p.width <= 0 || p.height <= 0 || p.frameRate <= 0)
    return 0;
  if (!m_inner.Open(m_s))
    return 0;
  m_opened = true;
  return 1;
}

int H265Enc::Close() {
  if (m_opened)
    m_inner.Close();
  m_opened = false;
  return 1;
}

int H265Enc::GetCodecId(int* id) {
  *id = 11;
  return 1;
}

int H265Enc::SetOutputCallback(void* owner, EncodeOutputCallback cb, void* user) {
  m_owner = owner;
  m_cb = cb;
  m_user = user;
  return 1;
}

int H265Enc::GetDefaultParams(VCodecDefaults** params) {
  VCodecDefaults* d = *params;
  d->rate = static_cast<int32_t>(static_cast<int64_t>(d->width) * d->height * 30 / 256);
  d->v3 = 30;
  d->v4 = 1;
  d->v5 = 7;
  d->v6 = 1;
  d->v7 = 0;
  return 1;
}

int H265Enc::Encode(const uint8_t* data, uint32_t size, uint32_t timestamp) {
  if (!m_opened)
    return 0;
  m_noOutput = 0;
  m_timestamp = timestamp;
  const uint64_t need = static_cast<uint64_t>(m_s.width) * m_s.height * 3 / 2;
  if (!data || size == 0 || size < need || m_kindIndex < 0 || m_kindIndex > 4)
    return 0;
  static const int kKinds[5] = {0, 4, 3, 2, 1};
  const uint8_t* out = nullptr;
  uint32_t outSize = 0;
  if (!m_inner.Encode(data, kKinds[m_kindIndex], &out, &outSize)) {
    m_noOutput = 1;
    return 0;
  }
  if (outSize == 0) {
    m_noOutput = 1;
    return 1;
  }
  if (m_cb)
    m_cb(m_owner, out, outSize, m_timestamp, m_inner.AverageQp());
  return 1;
}

H265Enc::Waits H265Enc::WavefrontWaits() {
  Waits w;
  if (!m_opened || !m_inner.Core())
    return w;
  const h265_codec::CHevcEncode::WavefrontWaits c = m_inner.Core()->Waits();
  w.rowAboveNs = c.rowAboveNs;
  w.threadNs = c.threadNs;
  w.threads = c.threads;
  w.wpp = c.wpp;
  return w;
}

void H265Enc::SetRates(const CH265Encoder::Settings& next) {
  const bool changed = next.frameRate != m_s.frameRate || next.bitrate != m_s.bitrate ||
                       next.qpMin != m_s.qpMin || next.qpMax != m_s.qpMax;
  if (!changed)
    return;
  // The stored values change even when the encoder refuses the set.
  m_s.frameRate = next.frameRate;
  m_s.bitrate = next.bitrate;
  m_s.qpMin = next.qpMin;
  m_s.qpMax = next.qpMax;
  if (m_opened && next.bitrate > 0 && next.frameRate > 0 &&
      static_cast<uint32_t>(next.qpMin) <= 51 && static_cast<uint32_t>(next.qpMax) <= 51)
    m_inner.Reconfigure(m_s);
}

void H265Enc::SetQpBounds(int32_t qpMin, int32_t qpMax) {
  CH265Encoder::Settings next = m_s;
  next.qpMin = qpMin;
  next.qpMax = qpMax;
  SetRates(next);
}

int H265Enc::Control(int32_t type, void* value) {
  switch (type) {
    case kCtlFrameRate:
    case kCtlBitrate:
    case kCtlQpMin:
    case kCtlQpMax: {
      const int32_t v = *static_cast<int32_t*>(value);
      CH265Encoder::Settings next = m_s;
      if (type == kCtlFrameRate)
        next.frameRate = v;
      else if (type == kCtlBitrate)
        next.bitrate = v;
      else if (type == kCtlQpMin)
        next.qpMin = v;
      else
        next.qpMax = v;
      SetRates(next);
      return 1;
    }
    case kCtlFrameType:
      m_kindIndex = *static_cast<int32_t*>(value);
      return 1;
    case kCtlIGop:
    case kCtlGfGop:
    case kCtlSpGop: {
      const int32_t v = *static_cast<int32_t*>(value);
      int32_t* field = type == kCtlIGop ? &m_s.gop : (type == kCtlGfGop ? &m_s.gfGop : &m_s.spGop);
      if (*field != v) {
        *field = v;
        if (m_opened && m_inner.Core())
          m_inner.Core()->SetGopPeriods(m_s.gop, m_s.gfGop, m_s.spGop);
      }
      return 1;
    }
    case kCtlGetFrameRate:
      *static_cast<uint8_t*>(value) = static_cast<uint8_t>(m_s.frameRate & 0xFF);
      return 1;
    case kCtlGetBitrate:
      *static_cast<int32_t*>(value) = m_s.bitrate;
      return 1;
    case kCtlGetWidth:
      *static_cast<int32_t*>(value) = m_s.width;
      return 1;
    case kCtlGetHeight:
      *static_cast<int32_t*>(value) = m_s.height;
      return 1;
    case kCtlGetNoOutput:
      *static_cast<int32_t*>(value) = m_noOutput;
      return 1;
    case kCtlRcGop:
      m_s.rcGop = *static_cast<int32_t*>(value);
      if (m_opened && m_inner.Core())
        m_inner.Core()->SetRateControlGop(m_s.rcGop);
      return 1;
    case kCtlResetRc:
      if (m_opened && m_inner.Core())
        m_inner.Core()->ResetRateControl();
      return 1;
    case kCtlSize: {
      const int32_t* wh = static_cast<int32_t*>(value);
      if (!SizeUsable(wh[0], wh[1]))
        return 0;
      CH265Encoder::Settings next = m_s;
      next.width = wh[0];
      next.height = wh[1];
      if (m_opened && !m_inner.Reconfigure(next))
        return 0;
      m_s = next;
      return 1;
    }
    case kCtlDumpPath:
      return m_opened && m_inner.OpenDump(static_cast<const char*>(value)) ? 1 : 0;
    case kCtlSkipCrossMe:
    case kCtlSkipPalette:
      // Each flag on its own; both are handed to every encode call.
      if (m_opened) {
        const int32_t v = *static_cast<int32_t*>(value);
        if (type == kCtlSkipCrossMe)
          m_inner.SetSkipCrossMe(v);
        else
          m_inner.SetSkipPalette(v);
      }
      return 1;
    default:
      return 0;
  }
}
