#include "hevc_encode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "LibCommon/cabac_init.h"
#include "LibCommon/kernel_tables.h"
#include "LibUtil/thread_pool.h"
#include "bit_writer.h"

namespace h265_codec {

namespace {

// Room kept free before each CTU: the worst one 64x64 CTU can write (6144 coefficients at
// at most 8 bytes each with their flags, and the CU headers).
constexpr size_t kCtuReserve = 6144 * 8 + 16384;

struct KindInfo {
  int sliceType;
  int tid;
};
KindInfo KindOf(int kind, int presetCode) {
  switch (kind) {
    case 0:
      return {2, 0};
    case 1:
      return {1, 0};
    case 2:
      return {1, presetCode == 5 ? 0 : 1};
    case 3:
      return {1, 2};
    default:
      return {1, 1};
  }
}

// An empty header writer from the pool for one use, given back however the use ends.
class PooledWriter {
 public:
  explicit PooledWriter(ObjectPool<BitWriter>* pool) : m_pool(pool), m_writer(pool->Acquire()) {
    if (m_writer)
      m_writer->Reset();
  }
  ~PooledWriter() {
    if (m_writer)
      m_pool->Release(m_writer);
  }
  PooledWriter(const PooledWriter&) = delete;
  PooledWriter& operator=(const PooledWriter&) = delete;
  BitWriter* get() const { return m_writer; }

 private:
  ObjectPool<BitWriter>* m_pool;
  BitWriter* m_writer;
};

class ScopedLock {
 public:
  explicit ScopedLock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~ScopedLock() { pthread_mutex_unlock(m_); }

 private:
  pthread_mutex_t* m_;
};

}  // namespace

CHevcEncode::CHevcEncode() = default;

CHevcEncode::~CHevcEncode() {
  pthread_mutex_lock(&m_mutex);
  if (m_dump)
    std::fclose(m_dump);
  m_dump = nullptr;
  m_pool.reset();
  pthread_mutex_unlock(&m_mutex);
  pthread_mutex_destroy(&m_mutex);
}

uint32_t CHevcEncode::Setup(const HevcEncConfig& cfg) {
  HevcEncParam p;
  if (!DeriveParam(cfg, &p))
    return kErrGeneral;
  GopStructure g;
  if (!BuildGopStructure(cfg, &g))
    return kErrGeneral;
  try {
    m_cfg = cfg;
    m_cfg.dumpPath = nullptr;
    m_param = p;
    m_param.cuQpDelta = p.cuQpDelta || static_cast<bool>(m_ctuQpSource);
    m_gop = g;
    InitParameterSets(&m_paramSets, m_param, m_gop);
    BuildLambdaTable(p.presetCode, p.gop, p.highestTid + 1, &m_lambda);
    m_mvdCost.Build(p.searchRange, m_lambda.layerSqrt);
    m_refManager.Clear();
    m_motion.clear();
    if (!m_input.Create(p.alignedW, p.alignedH, m_memPool.get(), 32, 0, 0))
      return kErrAlloc;
    // The pool starts with one reconstruction and clones more as references are held.
    auto recon = std::make_unique<PlanePicture>();
    if (!recon->Create(p.alignedW, p.alignedH, m_memPool.get(), 16, 80, 72) ||
        !m_refManager.Create(recon.release()))
      return kErrAlloc;
    if (!createFrameInfo(&m_frame, p, m_memPool.get()))
      return kErrAlloc;
    if (!m_sao.Create(p.alignedW, p.alignedH))
      return kErrAlloc;
    // One CTU coder per row in flight, all made now; a row takes one when it starts. A size
    // within what the task manager was made for keeps it (and its coders and row tasks).
    if (!m_taskManage || !m_taskManage->Fits(p) || !m_taskManage->reconfig(p)) {
      std::unique_ptr<CCtbEnc> coder;
      if (p.wpp)
        coder = std::make_unique<CCtbEncWpp>(p.fullIntraSearch);
      else
        coder = std::make_unique<CCtbEnc>(p.fullIntraSearch);
      if (!coder->AttachWorkArea(m_memPool.get(), cfg.palette != 0))
        return kErrAlloc;
      m_taskManage.reset();
      if (p.wpp)
        m_taskManage = std::make_unique<CEncTaskManageWpp>(static_cast<ICtbRowCoder*>(this));
      else
        m_taskManage = std::make_unique<CEncTaskManageBase>(static_cast<ICtbRowCoder*>(this));
      if (!m_taskManage->Create(p, coder.release())) {
        m_taskManage.reset();
        return kErrAlloc;
      }
    }
    // One header writer per worker thread.
    if (!m_writers.Create(std::max(1, p.threads), new BitWriter(BitWriter::kStartBytes)))
      return kErrAlloc;
    const int threads = p.wpp && p.threads > 1 ? p.iWppTaskNum : 0;
    if (!m_pool || m_pool->Threads() != threads) {
      m_pool.reset();
      if (threads > 0) {
        auto pool = std::make_unique<ThreadPool>();
        if (pool->Create(threads) != 0)
          return kErrAlloc;
        m_pool = std::move(pool);
      }
    }
    m_taskManage->SetThreadPool(m_pool.get());
  } catch (const std::bad_alloc&) {
    return kErrAlloc;
  }
  m_refManager.Clear();
  m_newPocRequested = true;
  m_largestW = std::max(m_largestW, p.width);
  m_largestH = std::max(m_largestH, p.height);
  return 0;
}

uint32_t CHevcEncode::Open(const HevcEncConfig& cfg) {
  ScopedLock lock(&m_mutex);
  InitEncoderKernels();
  BuildCabacInitTable();
  if (cfg.dumpEnabled && cfg.dumpPath) {
    FILE* f = std::fopen(cfg.dumpPath, "wb");
    if (!f)
      return kErrGeneral;
    if (m_dump)
      std::fclose(m_dump);
    m_dump = f;
  }
  const uint32_t r = Setup(cfg);
  return r ? r : InitRateControl(-1);
}

uint32_t CHevcEncode::InitRateControl(int startQp) {
  m_rcDisable.Init(m_param.initQp);
  if (!m_param.rateControl)
    return 0;
  // The controller divides by the bitrate.
  if (m_param.bitrate <= 0)
    return kErrGeneral;
  m_rc.Reset();
  m_rc.Init(static_cast<int>(m_param.frameRate), m_param.qpMin, m_param.qpMax, m_param.alignedW,
            m_param.alignedH, m_param.rcGop, m_param.bitrate, m_param.presetCode, m_param.ctuCols,
            m_param.iPicHeightbyCtb, startQp);
  return 0;
}

void CHevcEncode::SetRateControlGop(int value) {
  ScopedLock lock(&m_mutex);
  m_cfg.rcGop = value;
  m_param.rcGop = value;
  if (m_param.rateControl)
    m_rc.SetRateControlGop(value, m_param.bitrate, m_param.frameRate);
}

void CHevcEncode::ResetRateControl() {
  ScopedLock lock(&m_mutex);
  m_rc.ResetBalance();
}

uint32_t CHevcEncode::Reconfigure(const HevcEncConfig& cfg) {
  ScopedLock lock(&m_mutex);
  HevcEncConfig next = m_cfg;
  next.presetCode = cfg.presetCode;
  next.complexity = cfg.complexity;
  next.width = cfg.width;
  next.height = cfg.height;
  next.frameRate = cfg.frameRate;
  next.bitrate = cfg.bitrate;
  next.gop = cfg.gop;
  next.gfGop = cfg.gfGop;
  next.spGop = cfg.spGop;
  next.rcGop = cfg.rcGop;
  next.threads = cfg.threads;
  next.qpMin = cfg.qpMin;
  next.qpMax = cfg.qpMax;
  next.initQp = cfg.qpMin;
  next.paletteSwitch = cfg.paletteSwitch;
  next.preset7 = cfg.preset7;
  if (next.presetCode != m_cfg.presetCode) {
    // A new preset code brings its own defaults for the fields a reconfigure does not carry.
    HevcEncConfig d = DefaultConfig(next.presetCode, next.complexity);
    d.width = next.width;
    d.height = next.height;
    d.frameRate = next.frameRate;
    d.bitrate = next.bitrate;
    d.gop = next.gop;
    d.gfGop = next.gfGop;
    d.spGop = next.spGop;
    d.rcGop = next.rcGop;
    d.threads = next.threads;
    d.qpMin = next.qpMin;
    d.qpMax = next.qpMax;
    d.initQp = next.qpMin;
    d.paletteSwitch = next.paletteSwitch;
    d.preset7 = next.preset7;
    d.fullRange = m_cfg.fullRange;
    d.rangeExtension = m_cfg.rangeExtension;
    d.wppWithoutThreads = m_cfg.wppWithoutThreads;
    next = d;
  }
  if (next.qpMin != next.qpMax && next.bitrate <= 0)
    return kErrGeneral;  // rate control needs a bitrate
  // The controller starts again from the QP the stream is coded at now.
  const int startQp =
      m_param.rateControl ? (m_rc.PicturesCoded() > 0 ? m_rc.ReferenceQp() : -1) : m_param.initQp;
  const bool wasDelta = m_param.cuQpDelta;
  const bool sameShape = next.width == m_cfg.width && next.height == m_cfg.height &&
                         next.threads == m_cfg.threads && next.presetCode == m_cfg.presetCode &&
                         next.gop == m_cfg.gop;
  if (sameShape) {
    HevcEncParam p;
    if (!DeriveParam(next, &p))
      return kErrGeneral;
    m_cfg = next;
    m_param = p;
    m_param.cuQpDelta = p.cuQpDelta || static_cast<bool>(m_ctuQpSource);
    if (m_param.cuQpDelta != wasDelta)
      m_newPocRequested = true;  // the PPS changes
    InitParameterSets(&m_paramSets, m_param, m_gop);
    BuildLambdaTable(p.presetCode, p.gop, p.highestTid + 1, &m_lambda);
    m_mvdCost.Build(p.searchRange, m_lambda.layerSqrt);
    return InitRateControl(startQp);
  }
  // The rebuild leaves a controller for the new parameters as well.
  const uint32_t r = Setup(next);
  return r ? r : InitRateControl(startQp);
}

void CHevcEncode::SetGopPeriods(int gop, int gfGop, int spGop) {
  ScopedLock lock(&m_mutex);
  m_cfg.gfGop = gfGop;
  m_cfg.spGop = spGop;
  m_param.gfGop = gfGop;
  m_param.spGop = spGop;
  if (gop != m_cfg.gop) {
    // The GOP value shapes the reference picture sets of the SPS: new sets, new IDR.
    HevcEncConfig next = m_cfg;
    next.gop = gop;
    Setup(next);
  }
}

uint32_t CHevcEncode::OpenDumpFile(const char* path) {
  ScopedLock lock(&m_mutex);
  FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (!f)
    return kErrGeneral;
  if (m_dump)
    std::fclose(m_dump);
  m_dump = f;
  return 0;
}

void CHevcEncode::SetCtuQpSource(std::function<int(int, int)> source) {
  ScopedLock lock(&m_mutex);
  m_ctuQpSource = std::move(source);
  const bool on =
      static_cast<bool>(m_ctuQpSource) || (m_param.rateControl && m_param.presetCode != 6);
  if (on != m_param.cuQpDelta) {
    // The PPS changes: the next picture starts a new stream.
    m_param.cuQpDelta = on;
    m_newPocRequested = true;
    InitParameterSets(&m_paramSets, m_param, m_gop);
  }
}

void CHevcEncode::RequestIdr() {
  ScopedLock lock(&m_mutex);
  m_newPocRequested = true;
}

uint32_t CHevcEncode::GetParameterSets(NalUnitEntry nal[3], int* count) {
  ScopedLock lock(&m_mutex);
  m_sets.clear();
  size_t starts[3];
  const int types[3] = {32, 33, 34};
  PooledWriter writer(&m_writers);
  BitWriter* bw = writer.get();
  if (!bw) {
    *count = 0;
    return kErrAlloc;
  }
  for (int i = 0; i < 3; ++i) {
    bw->Reset();
    if (i == 0)
      Write_video_parameter_set(bw, m_paramSets.vps[0]);
    else if (i == 1)
      Write_seq_parameter_set(bw, m_paramSets.sps);
    else
      Write_pic_parameter_set(bw, m_paramSets.pps);
    starts[i] = m_sets.size();
    AppendNalUnit(&m_sets, types[i], bw->Bytes());
  }
  for (int i = 0; i < 3; ++i) {
    nal[i].type = types[i];
    nal[i].temporalId = 0;
    nal[i].size = static_cast<int32_t>((i < 2 ? starts[i + 1] : m_sets.size()) - starts[i]);
    nal[i].tag = 0;
    nal[i].data = m_sets.data() + starts[i];
  }
  *count = 3;
  return static_cast<uint32_t>(m_sets.size());
}

void CHevcEncode::CopyInput(const SourcePicture& src) {
  const int W = m_param.alignedW, H = m_param.alignedH;
  for (int c = 0; c < 3; ++c) {
    const int sw = c ? src.width / 2 : src.width, sh = c ? src.height / 2 : src.height;
    const int dw = c ? W / 2 : W, dh = c ? H / 2 : H;
    if (sw <= 0 || sh <= 0 || !src.plane[c]) {
      for (int y = 0; y < dh; ++y)
        std::memset(m_input.Row(c, y), 128, static_cast<size_t>(dw));
      continue;
    }
    // Columns and rows added by the alignment repeat the last source column and row.
    for (int y = 0; y < dh; ++y) {
      const uint8_t* s = src.plane[c] + static_cast<size_t>(std::min(y, sh - 1)) * src.stride[c];
      uint8_t* row = m_input.Row(c, y);
      std::memcpy(row, s, static_cast<size_t>(sw));
      std::memset(row + sw, s[sw - 1], static_cast<size_t>(dw - sw));
    }
  }
}

CHevcEncode::WavefrontWaits CHevcEncode::Waits() const {
  WavefrontWaits w;
  w.rowAboveNs = m_frame.waitAboveNs.load(std::memory_order_relaxed);
  w.threadNs = m_pool ? m_pool->WaitedForThreadNs() : 0;
  w.threads = m_pool ? m_pool->Threads() : 1;
  w.wpp = m_param.wpp;
  return w;
}

void CHevcEncode::RowLost(int row) {
  // The picture is lost; the rows below must not wait for this one.
  m_rowFailed.store(true, std::memory_order_relaxed);
  m_frame.progress[row].store(m_param.ctuCols, std::memory_order_release);
  m_frame.progress[row].notify_all();
}

void CHevcEncode::StartRowWith(const PictureContext& pic, int row, CCtbEnc* coder) {
  FrameInfo::Row& r = *m_frame.rows[m_param.wpp ? static_cast<size_t>(row) : 0];
  if (r.stream.size() < kCtuReserve * 2)
    r.stream.resize(kCtuReserve * 2);
  coder->StartRow(pic, &m_frame, row, this);
}

void CHevcEncode::CodeRowWith(const PictureContext&, int, CCtbEnc* coder) {
  for (int cx = 0; cx < m_param.ctuCols; ++cx)
    coder->EncodeCtb(cx);
}

size_t CHevcEncode::FinishRowWith(int row, CCtbEnc* coder) {
  coder->FinishRow();
  return m_frame.rows[m_param.wpp ? static_cast<size_t>(row) : 0]->size;
}

void CHevcEncode::EnsureRoom(FrameInfo::Row* r) {
  const size_t used = static_cast<size_t>(r->cabac.Cursor() - r->stream.data());
  if (r->stream.size() - used < kCtuReserve) {
    if (m_growthFailures.Fails())
      throw std::bad_alloc();
    r->stream.resize(std::max(r->stream.size() * 2, used + 2 * kCtuReserve));
    r->cabac.SetCursor(r->stream.data() + used);
  }
}

void CHevcEncode::CtbStarts(const PictureContext& pic, int cx, int row) {
  if (m_param.rateControl && pic.ctuQp)
    m_ctuQp[static_cast<size_t>(row * m_param.ctuCols + cx)] =
        static_cast<uint8_t>(m_rc.CtuQp(cx, row, m_param.wpp));
}

void CHevcEncode::CtbDone(const PictureContext& pic, int cx, int row, int64_t bits) {
  if (m_param.rateControl)
    m_rc.CtuDone(cx, row, bits, pic.ctuQp ? pic.ctuQp[row * m_param.ctuCols + cx] : pic.qp);
}

void CHevcEncode::SaoDecided(int cx, int row, SaoPicture* sao) {
  if (m_saoOverride)
    m_saoOverride(cx, row, sao);
}

void CHevcEncode::RunRows(const PictureContext& pic) {
  const int rows = m_param.iPicHeightbyCtb;
  for (int i = 0; i < rows; ++i)
    m_frame.progress[i].store(0, std::memory_order_relaxed);
  m_rowFailed.store(false, std::memory_order_relaxed);
  if (!m_taskManage) {
    for (int i = 0; i < rows; ++i)
      RowLost(i);
    return;
  }
  m_taskManage->RunPicture(pic);
}

void CHevcEncode::WriteSliceHeader(BitWriter* bw,
                                   const EncodeResult& r,
                                   const StRps& rps,
                                   int l0Count,
                                   int nalType,
                                   const std::vector<size_t>& entrySizes) {
  bw->WriteFlag(true);  // first_slice_segment_in_pic_flag
  if (nalType >= 16 && nalType <= 23)
    bw->WriteFlag(false);  // no_output_of_prior_pics_flag
  bw->WriteUe(0);          // slice_pic_parameter_set_id
  bw->WriteUe(static_cast<uint32_t>(r.sliceType));
  const bool idr = nalType == 19 || nalType == 20;
  if (!idr) {
    bw->Write(static_cast<uint32_t>(r.poc) & 0xFF, 8);  // slice_pic_order_cnt_lsb
    bw->WriteFlag(false);  // short_term_ref_pic_set_sps_flag: the set follows
    Write_st_ref_pic_set(bw, rps, m_gop.entries + 1);
    if (m_param.tmvp)
      bw->WriteFlag(true);
  }
  if (m_param.sao) {
    bw->WriteFlag(true);
    bw->WriteFlag(true);
  }
  if (r.sliceType == 1) {
    const int def = DefaultL0ActiveMinus1(m_param, m_gop);
    const bool over = l0Count != def + 1;
    bw->WriteFlag(over);
    if (over)
      bw->WriteUe(static_cast<uint32_t>(l0Count - 1));
    if (m_param.tmvp && l0Count > 1)
      bw->WriteUe(0);  // collocated_ref_idx
    bw->WriteUe(0);    // five_minus_max_num_merge_cand
  }
  bw->WriteSe(static_cast<int8_t>(r.qp - 26));
  bool deblockDisabled = !m_param.deblocking;
  if (m_param.presetCode < 2) {  // deblocking_filter_override_enabled_flag
    const bool over = SliceOverridesDeblocking(m_param, r.sliceType);
    bw->WriteFlag(over);
    if (over) {
      bw->WriteFlag(deblockDisabled);
      if (!deblockDisabled) {
        bw->WriteSe(SliceDeblockOffsetDiv2(m_param, r.sliceType));
        bw->WriteSe(SliceDeblockOffsetDiv2(m_param, r.sliceType));
      }
    }
  }
  if (m_param.sao || !deblockDisabled)
    bw->WriteFlag(true);  // slice_loop_filter_across_slices_enabled_flag
  if (m_param.wpp) {
    bw->WriteUe(static_cast<uint32_t>(entrySizes.size()));
    if (!entrySizes.empty()) {
      size_t largest = 0;
      for (size_t s : entrySizes)
        largest = std::max(largest, s - 1);
      int len = 0;
      while (largest >= 2 && (largest >> (len + 1)) != 0)
        ++len;
      if (largest < 2)
        len = 0;
      bw->WriteUe(static_cast<uint32_t>(len));
      for (size_t s : entrySizes)
        bw->Write(static_cast<uint32_t>(s - 1), len + 1);
    }
  }
  bw->WriteByteAlignment();
}

void CHevcEncode::DumpPicture(const PlanePicture& pic) {
  if (!m_dump)
    return;
  const int cropW = m_param.alignedW - 2 * ((m_param.alignedW - m_param.width) >> 1);
  const int cropH = m_param.alignedH - 2 * ((m_param.alignedH - m_param.height) >> 1);
  for (int c = 0; c < 3; ++c) {
    const int w = c ? cropW / 2 : cropW, h = c ? cropH / 2 : cropH;
    for (int y = 0; y < h; ++y)
      std::fwrite(pic.Row(c, y), 1, static_cast<size_t>(w), m_dump);
  }
  std::fflush(m_dump);
}

uint32_t CHevcEncode::Encode(const EncodeRequest& req,
                             NalUnitEntry* nal,
                             EncodeResult* result,
                             bool skipCrossMe,
                             bool skipPalette) {
  ScopedLock lock(&m_mutex);
  if (!req.source || req.kind < 0 || req.kind > 4)
    return kErrGeneral;
  m_param.skipCrossMe = skipCrossMe;
  m_param.skipPalette = skipPalette;
  CopyInput(*req.source);
  int kind = req.kind;
  bool newPoc = kind == 0 || req.idr == 1 || m_newPocRequested;
  int poc = newPoc ? 0 : m_pocCounter;
  int anchor = m_lastKeyPoc;
  StRps rps;
  int l0Count = 0;
  if (!newPoc) {
    rps = m_refManager.BuildRps(kind, poc, anchor, m_param.refCount, m_param.presetCode);
    for (int i = 0; i < rps.numNegative; ++i)
      l0Count += rps.used[i];
    l0Count = std::min(l0Count, m_param.refCount);
    if (l0Count == 0)
      newPoc = true;  // nothing to predict from: the picture can only be an IDR
  }
  if (newPoc) {
    kind = 0;
    poc = 0;
    rps = StRps();
  }
  const KindInfo info = KindOf(kind, m_param.presetCode);
  // Release what the set no longer names.
  m_refManager.ApplyRps(poc, rps);

  EncodeResult res;
  res.sliceType = info.sliceType;
  res.poc = poc;
  res.qp = m_rcDisable.PictureStart();
  res.tag = req.tag;
  res.kind = kind;
  res.tag2 = req.tag2;
  res.idr = newPoc;

  PictureContext pic;
  pic.param = &m_param;
  pic.sliceType = info.sliceType;
  pic.poc = poc;
  pic.intraWritten = &m_intraWritten;
  if (info.sliceType == 2) {
    pic.lambdaTable = m_lambda.intraLambda;
    pic.sqrtLambdaTable = m_lambda.intraSqrt;
  } else {
    pic.lambdaTable = m_lambda.layerLambda[info.tid];
    pic.sqrtLambdaTable = m_lambda.layerSqrt[info.tid];
    pic.mvdCost = &m_mvdCost;
    pic.layer = info.tid;
  }
  if (info.sliceType != 2) {
    // List 0: the used pictures before this one, nearest first, as many as are active.
    for (int i = 0; i < rps.numNegative && pic.refCount < std::min(l0Count, 4); ++i) {
      if (!rps.used[i])
        continue;
      if (const RefPicture* r = m_refManager.Find(poc + rps.delta[i])) {
        pic.ref[pic.refCount] = r->recon;
        pic.refPoc[pic.refCount] = r->poc;
        ++pic.refCount;
      }
    }
    // A held reference is missing: nothing consistent can be coded.
    if (pic.refCount != l0Count)
      return kErrGeneral;
  }
  const bool rc = m_param.rateControl;
  std::vector<int64_t> blocks;
  int64_t computed = 0;
  if (rc && m_param.presetCode != 6) {
    // The picture's complexity, against the first list-0 reference for a P picture.
    const PlanePicture* previous = info.sliceType == 2 ? nullptr : pic.ref[0];
    if (info.sliceType != 2 && !previous)
      return kErrGeneral;
    try {
      computed = hm_rc_analyse_slice(m_input, previous, m_param.ctuCols, m_param.iPicHeightbyCtb,
                                     &blocks, m_pool.get());
    } catch (const std::bad_alloc&) {
      return kErrAlloc;
    }
  }
  // The controller before this picture: a big picture is coded again from it.
  CEncRCBase before = m_rc;
  bool dropped = false;
  PlanePicture* recon = nullptr;
  for (int attempt = 0;; ++attempt) {
    if (rc) {
      if (m_param.presetCode != 6) {
        m_rc.SetComplexity(blocks, computed);
        res.qp = m_rc.PictureQp(kind);
      } else {
        res.qp = std::clamp(m_param.qpMin, 0, 51);
        m_rc.SetPictureQp(res.qp);
      }
    }
    // Pictures the reference list gave back are reused.
    recon = m_refManager.TakePicture();
    if (!recon) {
      m_rc = before;
      return kErrAlloc;
    }
    try {
      pic.qp = res.qp;
      pic.ctuQp = nullptr;
      if (m_param.cuQpDelta &&
          ((rc && m_param.ctuRateControl && m_rc.CtuLevelActive()) || (!rc && m_ctuQpSource))) {
        m_ctuQp.resize(static_cast<size_t>(m_param.ctuCount));
        // Without rate control the hook gives every CTU's QP now; the controller gives each
        // in its row as the CTUs before it are done.
        for (int i = 0; i < m_param.ctuCount; ++i)
          m_ctuQp[i] =
              static_cast<uint8_t>(rc ? res.qp : std::clamp(m_ctuQpSource(i, res.qp), 0, 51));
        pic.ctuQp = m_ctuQp.data();
      }
      if (m_param.tmvp) {
        const int pitch = m_param.ctuCols * 16;
        MotionRecord& own = m_motion[recon];
        own.field.assign(static_cast<size_t>(pitch) * m_param.iPicHeightbyCtb * 16, MinUnitInfo());
        for (int i = 0; i < 4; ++i)
          own.refPoc[i] = pic.refPoc[i];
        pic.motionField = own.field.data();
        pic.fieldPitch = pitch;
        const auto col = pic.refCount ? m_motion.find(pic.ref[0]) : m_motion.end();
        if (col != m_motion.end() && !col->second.field.empty()) {
          pic.colField = col->second.field.data();
          pic.colRefPoc = col->second.refPoc;
          pic.colPoc = pic.refPoc[0];
        }
      }
      pic.source = &m_input;
      pic.recon = recon;
      pic.deblock.beta = pic.deblock.tc = 2 * SliceDeblockOffsetDiv2(m_param, info.sliceType);
      pic.sao = m_param.sao ? &m_sao : nullptr;
      RunRows(pic);
      if (m_rowFailed.load(std::memory_order_relaxed))
        throw std::bad_alloc();

      const int nalType = info.sliceType == 2                                ? 19
                          : (info.tid == 0 || info.tid < m_param.highestTid) ? 1
                                                                             : 0;
      std::vector<size_t> entrySizes;
      std::vector<uint8_t> data;
      if (m_param.wpp) {
        for (size_t i = 0; i < static_cast<size_t>(m_param.iPicHeightbyCtb); ++i) {
          const size_t before = data.size();
          AppendEmulationPrevented(&data, m_frame.rows[i]->stream.data(), m_frame.rows[i]->size);
          if (i + 1 < static_cast<size_t>(m_param.iPicHeightbyCtb))
            entrySizes.push_back(data.size() - before);
        }
      } else {
        AppendEmulationPrevented(&data, m_frame.rows[0]->stream.data(), m_frame.rows[0]->size);
      }
      PooledWriter bw(&m_writers);
      if (!bw.get())
        throw std::bad_alloc();
      WriteSliceHeader(bw.get(), res, rps, l0Count, nalType, entrySizes);
      m_out.clear();
      const std::vector<uint8_t>& header = bw.get()->Bytes();
      m_out.reserve(header.size() * 3 / 2 + data.size() + 8);
      AppendNalUnit(&m_out, nalType, header);
      m_out.insert(m_out.end(), data.begin(), data.end());
      m_lastEntryPoints = static_cast<int>(entrySizes.size());
      nal->type = nalType;
    } catch (const std::bad_alloc&) {
      // The picture is discarded as a drop is: nothing refers to it and its POC is given again.
      m_out.clear();
      m_refManager.ReleasePicture(recon);
      m_rc = before;
      return kErrGrowth;
    }
    if (!rc)
      break;
    const CEncRCBase::Outcome outcome =
        m_rc.PictureDone(kind, static_cast<int64_t>(m_out.size()) * 8);
    if (outcome == CEncRCBase::Outcome::kRecode && attempt == 0) {
      // Too big for the buffer: coded again, from the state before it, at a coarser QP.
      m_refManager.ReleasePicture(recon);
      CEncRCBase discarded = m_rc;
      m_rc = before;
      m_rc.TakeBigPicture(discarded);
      continue;
    }
    dropped = outcome == CEncRCBase::Outcome::kDropped;
    break;
  }
  if (dropped) {
    // Nothing refers to the picture and the next one takes its POC.
    m_out.clear();
    m_refManager.ReleasePicture(recon);
    ++m_dropped;
    nal->temporalId = 0;
    nal->size = 0;
    nal->tag = req.tag;
    nal->data = nullptr;
    *result = res;
    return 1;
  }
  nal->temporalId = 0;
  nal->size = static_cast<int32_t>(m_out.size());
  nal->tag = req.tag;
  nal->data = m_out.data();

  // Only now, with the picture coded, does its POC count.
  if (newPoc) {
    m_newPocRequested = false;
    m_pocCounter = 0;
  }
  m_pocCounter = poc + 1;
  if (info.sliceType == 2) {
    m_prevKeyPoc = m_lastKeyPoc;
    m_lastKeyPoc = poc;
  } else if (kind == 1) {
    m_prevKeyPoc = m_lastKeyPoc;
    m_lastKeyPoc = poc;
  }
  DumpPicture(*recon);
  if (info.tid == 0 || info.tid != m_param.highestTid) {
    // Motion compensation of later pictures may read beyond the picture.
    recon->ExtendAll();
    m_refManager.AddReference(poc, info.tid, recon);
  } else {
    m_refManager.ReleasePicture(recon);
  }
  m_avgQp = rc ? m_rc.AverageQp() : static_cast<float>(res.qp);
  *result = res;
  return static_cast<uint32_t>(m_out.size() - 4);
}

}  // namespace h265_codec
