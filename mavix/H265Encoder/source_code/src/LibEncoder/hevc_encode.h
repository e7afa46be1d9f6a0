// The core encoder: one picture per call from the source planes to its slice NAL unit; the
// parameter sets on request; the reference pictures between pictures; the reconstruction dump.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "LibUtil/mem_pool.h"
#include "LibUtil/object_pool.h"
#include "bit_writer.h"
#include "cabac_engine.h"
#include "ctb_enc.h"
#include "ctb_enc_wpp.h"
#include "enc_config.h"
#include "enc_task_manage.h"
#include "frame_info.h"
#include "lambda_table.h"
#include "param_sets.h"
#include "rate_control.h"
#include "ref_manager.h"

namespace h265_codec {

class ThreadPool;
class ITask;

struct SourcePicture {
  int32_t width = 0, height = 0;
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t stride[3] = {0, 0, 0};
};

struct EncodeRequest {
  int32_t idr = 0;
  int32_t reserved[2] = {0, 0};
  int32_t tag = 0;
  PictureKind kind = 0;
  int32_t tag2 = 0;
  const SourcePicture* source = nullptr;
};

struct EncodeResult {
  int32_t sliceType = 2;  // 2 I, 1 P
  int32_t poc = 0;
  int32_t qp = 0;
  int32_t tag = 0;
  PictureKind kind = 0;
  int32_t tag2 = 0;
  bool idr = false;  // the picture started a new POC count (its output needs the parameter sets)
};

struct NalUnitEntry {
  int32_t type = 0;
  int32_t temporalId = 0;
  int32_t size = 0;  // including the start code
  int32_t tag = 0;
  const uint8_t* data = nullptr;
};

class CHevcEncode : private ICtbRowCoder, private ICtbEncPipeline {
 public:
  CHevcEncode();
  ~CHevcEncode();
  CHevcEncode(const CHevcEncode&) = delete;
  CHevcEncode& operator=(const CHevcEncode&) = delete;

  uint32_t Open(const HevcEncConfig& cfg);
  // Returns the slice NAL unit's size minus 4, 1 for a dropped picture (nal->size 0), or an
  // error code. The flags: no cross-picture motion search, no palette mode.
  uint32_t Encode(const EncodeRequest& req,
                  NalUnitEntry* nal,
                  EncodeResult* result,
                  bool skipCrossMe = false,
                  bool skipPalette = false);
  // Writes VPS, SPS and PPS; the entries point into a buffer valid until the next call.
  uint32_t GetParameterSets(NalUnitEntry nal[3], int* count);
  uint32_t Reconfigure(const HevcEncConfig& cfg);
  uint32_t OpenDumpFile(const char* path);
  void RequestIdr();
  // The QP of each CTU (address, slice QP) -> QP, coded as CU QP deltas; an empty source codes
  // every CTU at the slice QP without deltas. This is where CTU-level rate control plugs in.
  void SetCtuQpSource(std::function<int(int, int)> source);
  float GetAverageQp() const { return m_avgQp; }
  void SetGopPeriods(int gop, int gfGop, int spGop);
  // The rate-control GOP: the controller's per-picture budget and picture weights.
  void SetRateControlGop(int value);
  // The controller's balance ratio back to 1.0 and its overspend balance to 0.
  void ResetRateControl();
  const CEncRCBase& RateControlForTest() const { return m_rc; }
  // Pictures dropped by the rate controller since open.
  int DroppedPictures() const { return m_dropped; }
  // What the wavefront's rows have waited since open (ns): on the row above them, and for a
  // free worker thread; both 0 without wavefronts or without worker threads.
  struct WavefrontWaits {
    int64_t rowAboveNs = 0, threadNs = 0;
    int threads = 1;  // the threads the rows run on: the worker threads, or the caller's one
    bool wpp = false;
  };
  WavefrontWaits Waits() const;

  const HevcEncParam& Param() const { return m_param; }
  const GopStructure& Gop() const { return m_gop; }
  // POCs of the pictures held for reference, in coding order.
  std::vector<int32_t> HeldPocs() const { return m_refManager.HeldPocs(); }
  // The copy of the last source picture, at the aligned size.
  const PlanePicture& InputPicture() const { return m_input; }
  // Reconstruction pictures of the pool: all of them, and those held for reference.
  size_t ReconPictures() const { return m_refManager.Pictures(); }
  size_t ReconPicturesHeld() const { return m_refManager.PicturesBusy(); }
  // CTU coders and header writers of the pools: all of them, and those in use.
  size_t CtuCoders() const { return m_taskManage ? m_taskManage->CtbEncCount() : 0; }
  size_t CtuCodersBusy() const { return m_taskManage ? m_taskManage->CtbEncBusy() : 0; }
  size_t BitWriters() const { return m_writers.FreeCount() + m_writers.BusyCount(); }
  size_t BitWritersBusy() const { return m_writers.BusyCount(); }
  // Entry points of the last slice (wavefront substreams after the first).
  int LastEntryPoints() const { return m_lastEntryPoints; }
  // Test seams: the instance's buffer pool, and the growth of the CTU rows' substreams.
  FailureCountdown& PoolFailuresForTest() { return m_memPool->Failures(); }
  FailureCountdown& GrowthFailuresForTest() { return m_growthFailures; }
  // Test seam: rewrites a CTU's SAO record after its decision (called on the row's thread with
  // the records of the CTUs before it final).
  using SaoOverride = std::function<void(int cx, int cy, SaoPicture* sao)>;
  void SetSaoOverrideForTest(SaoOverride f) { m_saoOverride = std::move(f); }
  // Test seam: told of every intra CU as it is written (POC, position, log2 size, luma modes).
  using IntraWritten = std::function<void(int poc, int x, int y, int log2, int parts, const int*)>;
  void SetIntraWrittenForTest(IntraWritten f) { m_intraWritten = std::move(f); }

 private:
  uint32_t Setup(const HevcEncConfig& cfg);
  // Initialises the rate controller for the current parameters (startQp < 0: from the bits per
  // pixel); refuses a rate control without a bitrate.
  uint32_t InitRateControl(int startQp);
  void CopyInput(const SourcePicture& src);
  void RunRows(const PictureContext& pic);
  // One CTU row with a lent CTU encoder, for the row tasks; a lost row counts as done.
  void StartRowWith(const PictureContext& pic, int row, CCtbEnc* coder) override;
  void CodeRowWith(const PictureContext& pic, int row, CCtbEnc* coder) override;
  size_t FinishRowWith(int row, CCtbEnc* coder) override;
  void RowLost(int row) override;
  // The pipeline's part of each CTU: the room in its substream, the rate controller's QP and
  // bits, the SAO test seam.
  void EnsureRoom(FrameInfo::Row* row) override;
  void CtbStarts(const PictureContext& pic, int cx, int row) override;
  void CtbDone(const PictureContext& pic, int cx, int row, int64_t bits) override;
  void SaoDecided(int cx, int row, SaoPicture* sao) override;
  void WriteSliceHeader(BitWriter* bw,
                        const EncodeResult& r,
                        const StRps& rps,
                        int l0Count,
                        int nalType,
                        const std::vector<size_t>& entrySizes);
  void DumpPicture(const PlanePicture& pic);

  // Every buffer of the instance comes from its own pool, which is destroyed last.
  std::unique_ptr<MemPool> m_memPool = std::make_unique<MemPool>();
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  HevcEncConfig m_cfg;
  HevcEncParam m_param;
  GopStructure m_gop;
  // Built from m_param and m_gop whenever either changes (the SPS points at m_gop's sets).
  ParameterSets m_paramSets;
  LambdaTable m_lambda{};
  MvdCostTable m_mvdCost;  // of the search range and m_lambda's layers
  PlanePicture m_input;
  CComRefManagerBase m_refManager;
  // With temporal motion prediction: each reconstruction's motion field and the POCs of the
  // references its units name, kept while the picture may be collocated.
  struct MotionRecord {
    std::vector<MinUnitInfo> field;
    int refPoc[4] = {0, 0, 0, 0};
  };
  std::map<const PlanePicture*, MotionRecord> m_motion;
  FrameInfo m_frame;
  // The CTU tasks of a picture, with the CTU encoders they lend (one a row in flight).
  std::unique_ptr<CEncTaskManageBase> m_taskManage;
  std::atomic<bool> m_rowFailed{false};
  FailureCountdown m_growthFailures;
  ObjectPool<BitWriter> m_writers;
  SaoPicture m_sao;
  SaoOverride m_saoOverride;
  IntraWritten m_intraWritten;
  std::unique_ptr<ThreadPool> m_pool;
  std::vector<uint8_t> m_out, m_sets;
  FILE* m_dump = nullptr;
  bool m_newPocRequested = true;
  int32_t m_pocCounter = 0;
  int32_t m_lastKeyPoc = 0, m_prevKeyPoc = 0;
  float m_avgQp = 0;
  int m_lastEntryPoints = 0;
  CEncRCDisable m_rcDisable;
  CEncRCBase m_rc;
  int m_dropped = 0;
  std::function<int(int, int)> m_ctuQpSource;
  std::vector<uint8_t> m_ctuQp;
  int32_t m_largestW = 0, m_largestH = 0;
};

}  // namespace h265_codec
