// The encoder control: one encoded stream between the video stream encoder cell and one codec of
// the codec interface. It chooses and opens the codec, decides every frame's type from its GOP
// type and counters, paces the input, takes key-frame requests, carries each coded packet back to
// the cell's scheduler and cuts it into packages with its packet writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "core/mx_stat.h"
#include "plugins/video_coding/video_packet_writer.h"

struct mx_codec_scheduler;
struct mx_media_codec;
struct mx_media_codec_desc;
struct analyze_model;
struct mx_media_frame;
struct mx_media_packet;
struct mx_video_config;
struct mx_video_dumper;
struct mx_variant_s;
struct VideoPacketSender;

enum : uint32_t {
  emMe_I_P_SP_P = 1,
  emMe_I_P = 2,
  emMe_I_P_GF = 3,
  emMe_I_P_P_SP = 4,
  emMe_I_GF_P = 5,
  emMe_I_P_SP_P2 = 6,
  emMe_NewGop = 7,
};

enum : int32_t {
  kMxFrameI = 0,
  kMxFrameP = 1,
  kMxFrameP2 = 2,
  kMxFrameSP = 3,
  kMxFrameGF = 4,
  kMxFrameB = 6,
  kMxFrameRP = 7,
};

constexpr int32_t kMxGopNever = 0x0fffffff;

struct mx_video_encode_info {
  mx_video_encode_info* next;
  int64_t owned;
  uint32_t angle;
  int32_t gidx;
  int32_t ftype;
  int32_t fidx;
  int32_t eidx;
  uint64_t ts;
  uint64_t before;
  int32_t newgop;
  int32_t skipped;
  int32_t width, height;
  uint8_t muted;
  mx_media_codec* codec;
  mx_media_packet* packet;
  struct mx_video_encoder* encoder;
};

// Shared by every encoder control of the process, written from several scheduler threads.
std::atomic<uint32_t>& mx_video_encoder_refused_frames();
std::atomic<uint64_t>& mx_video_encoder_last_encode_clock();

// The statistics of one encoder control: windows of what it encoded and handed on, read into
// the stream's statistics record by FillStat and the numbered queries.
struct mx_video_enc_stats {
  mx_stat_window encoded;  // bytes of each encoded frame (frames and bytes per second)
  mx_stat_window output;   // output bytes (sum rate: the output bitrate)
  mx_stat_window cost;     // encode cost per frame, ms (added by the cell)
  mx_stat_window cost2;    // the cell's second cost window
  mx_stat_window qp;       // QP per frame
  mx_stat_window i_qp;     // QP of I frames
  mx_stat_window frames, i_frames, gf_frames, sp_frames, large, zero, fps, bitrate, handled,
      with_output, skips;
  uint32_t qp_max = 0, qp_min = 0;
  uint32_t gap_count = 0, gap_ms = 0;  // encode-to-encode gaps above 500 ms
  uint64_t last_frame_time = 0;
  int32_t prev_type = -1, prev_size = 0;
};

struct mx_video_encoder {
  mx_video_encoder(void* owner,
                   mx_codec_scheduler* scheduler,
                   const char* name,
                   int32_t writer_index,
                   mx_video_config* config,
                   VideoPacketSender* sender,
                   uint32_t* stat_target,
                   int32_t sub_type);
  ~mx_video_encoder();
  mx_video_encoder(const mx_video_encoder&) = delete;
  mx_video_encoder& operator=(const mx_video_encoder&) = delete;

  int32_t Init(int32_t codec_type,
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
               int32_t seed);
  int32_t UnInit();
  bool NeedReinit(int32_t codec_type,
                  int32_t width,
                  int32_t height,
                  uint32_t hw,
                  uint32_t enc_mode,
                  uint32_t complex_idx,
                  uint32_t gop_type,
                  bool orig_size);
  int32_t SetEncParam(int32_t codec_type,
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
                      bool orig_size);
  void SetOrigSize(uint32_t width, uint32_t height);
  void SetQosGopType(uint32_t gop_type);
  void SetGop(int32_t gop);
  void UpdateRealGop();
  void ApplyGopType();
  int32_t UpdateEncBitrate();
  void UpdateTpBitrate(int32_t frame_type, int32_t size, int32_t qp);

  int32_t EncodeFrame(mx_media_frame* frame, uint32_t flags);
  void AddDropCount(int32_t count);
  void SetReqKeyFrm(int32_t reason);
  int32_t PaceFrame(uint64_t ts, uint32_t flags);
  int32_t GetFrameType();
  void AfterEncode(int32_t ftype, uint32_t gop_index_before, uint64_t before, bool skipped);
  void CheckOldVerZXGop();
  mx_media_frame* ScaleInput(mx_media_frame* frame);
  void codecDoneCallback(mx_media_codec* codec, mx_media_packet* packet, mx_video_encode_info* r);
  int32_t MarkFecArgsChanged();
  int32_t Query(int32_t number);
  // Output bitrate of the statistics block, kbit/s; nothing without the block.
  void GetSendBitrate(uint32_t* kbps);
  int32_t GetBitrateDeviation();
  mx_video_writer_stat GetWriterStat();
  void FillStat();
  void ResetStats();
  // Statistics fed from outside the encode path: the cell's encode cost, pre-encode skips,
  // input frames.
  void AddEncodeCost(uint32_t ms);
  void AddSkip();
  void AddInputFrame();
  // Dumps of the input pictures and the coded output, as the engine's preferences ask.
  void OpenDumpers();
  void CloseDumpers();
  // Capture-to-output delay of a coded frame, logged every 4 s of capture time.
  void CheckDelay(uint64_t ts);
  int32_t CodecKindShares();
  void NewGopRefCtrl();
  void NewGopEncDone(mx_video_send_frame* frame);
  void OnServerSyncDpb(int32_t count, const uint32_t* records);
  void SetSrvEncAdpRefFrmMd(uint32_t mode);
  void SetSrvEncDPBInfoFlg(uint32_t flag);
  void SetSrvRefInterval(uint32_t value) { m_nSrvRefInterval = value; }
  void SetSrvMandatoryRef(uint32_t value) { m_nSrvMandatoryRef = value; }
  int32_t GetFailInitHwEncSwitchSw() const { return m_uFailInitHwEncSwitchSw; }
  int32_t IsHwEnc();
  int32_t GetEncErrOrNoAbility();
  uint32_t GetEncErrorState();
  int32_t GetLastHwError() const { return m_nLastHwError; }
  void CheckSwCapacity();
  // Encode times of the big view in windows of 41 frames; a slow mean is reported, three slow
  // windows in a row silence the report. False when the watch does not run or the time is 0.
  bool FeedbackDecTime(uint32_t ms);
  void OnEncodeFailed(int32_t result);
  int32_t PreEncodeAnalyse(const uint8_t* luma,
                           int32_t width,
                           int32_t height,
                           uint64_t ts,
                           uint32_t flags,
                           int32_t stride);
  void DetectScene();
  // Rate of a hardware codec from the picture analysis: the kind of the current run of frames
  // (0 none, 1 high, 2 mid, 3 low complexity, 4 and 8 still, 5-7 motion after a still run),
  // the frame rate and bitrate it calls for, and the reset when the output stays too high.
  int32_t CalcNeedSwitch(uint32_t cmplx);
  int32_t DecideHwRcParamByPicAnalyse(uint32_t cmplx, int32_t width, int32_t height);
  void DoResetEncRcParam();
  void AdjustQpLongTime(int32_t frame_type);
  int32_t AnalyseComplexity(const uint8_t* luma, int32_t width, int32_t height, int32_t stride);

  static int32_t PostEncodedFrame(mx_media_codec* codec,
                                  mx_media_packet* packet,
                                  mx_video_encode_info* info);
  static void OnEncodedTask(void* owner, void* info);
  static void FreeEncodeInfo(void* info);

  // Fields in the order of the model; the ones a missing neighbour would fill stay at their
  // defaults (see the closing comment of the source).
  void* m_pOwner;
  mx_codec_scheduler* m_pScheduler;
  char* m_szName;
  VideoPacketWriter m_writer{};
  VideoPacketSender* m_pSender;
  uint32_t* m_pStatTarget;
  mx_video_enc_stats* m_pStats = nullptr;  // only with a statistics target
  mx_stat_window m_stInFps{};
  uint64_t m_ullHwTime = 0, m_ullHwSince = 0;  // ms with a hardware codec, and since when
  uint32_t m_nKindCount[4] = {};               // query 26: HEVC hw, HEVC sw, H.264 hw, H.264 sw
  int32_t m_bInit = 0;
  uint32_t m_uLogCounter = 0;
  int32_t m_nCodecType = 0;
  uint32_t m_nEncWidth = 0, m_nEncHeight = 0;
  int32_t m_nInWidth = 0, m_nInHeight = 0;
  uint32_t m_nMaxQp = 51, m_nMinQp = 0;
  uint32_t m_nFps = 0;
  int32_t m_nFps_Enc = 0, m_nFpsTrue_Enc = 0;
  int32_t m_nBitrate = 0;
  uint32_t m_nEncBitrate = 0, m_nEncDefBitrate = 0;
  int32_t m_nGop = 20;
  int32_t m_nRealGOP = 10;
  uint32_t m_nEncMode = 0;
  uint32_t m_nComplexIdx = 0;
  int32_t m_nLastInGopIdx = -1, m_nLastOutGopIdx = -1;
  uint32_t m_nLastFlags = 0;
  int32_t m_nFrameEncCounterGF = 0;
  uint32_t m_nFrameEncCounter = 0;
  int32_t m_nFrameOutCounter = 0, m_nFrameOutCounterGF = 0;
  int32_t m_nFrameBytes = 0;
  uint32_t m_nGopIndex = 0;
  uint32_t m_nFrameIndex = 0;
  uint32_t m_nIFramePos = 0;
  int32_t m_nEncodeIndex = 0;
  mx_video_encode_info* m_pFreeInfo = nullptr;
  uint32_t m_nQueued = 0;
  int32_t m_nChariotFrame = 0;
  uint32_t m_nIGop = kMxGopNever, m_nSpGop = 0, m_nGfGop = 0;
  uint32_t m_nOrigWidth = 0, m_nOrigHeight = 0;
  int32_t m_nLastFrameSize = 0;
  int32_t m_nOutFrameType = 0;
  int32_t m_nOutIFramePos = 0;
  int32_t m_bPassed = 0;
  int32_t m_nFrameSkipflag = 0;
  uint32_t m_emGopType = emMe_I_P;
  uint32_t m_nEncGopType = emMe_I_P;
  int32_t m_nPaceFps = 0;
  uint32_t m_nFrameDurMs = 0;
  uint64_t m_ullNextTs = 0;
  uint8_t m_bPaceFixed = 0;
  uint32_t m_nHwEnc = 0;
  uint32_t m_bHwEncError = 0;
  int32_t m_bHevcHwErr = 0, m_bH264HwErr = 0;
  uint8_t m_uHwEncErrorInitFlag = 0;
  uint8_t m_uFailInitHwEncSwitchSw = 0;
  uint8_t m_bHwUnavailable = 0;
  mx_video_config* m_pGInfo;
  uint32_t m_bEncFailed = 0, m_nFailCodecType = 0, m_nFailHwEnc = 0, m_nFailGopType = 0;
  uint32_t m_enMEDateType = 0;
  int32_t m_nSubType = 2;
  uint32_t m_nRcWindow = 30;
  uint32_t m_nFecOutBand = 0;
  mx_media_codec* m_pCodec = nullptr;
  uint64_t m_ullLastTs = 0;
  uint32_t m_nEncDoneGopIndex = 0;
  int32_t m_nEncDoneFrameIdx = 0;
  int32_t m_nTPPreEncSkipFrmNum = 0;
  int32_t m_bUpdateGop = 0;
  int32_t m_nSrvReqKeyFlag = 0;
  uint64_t m_ullLastReqKeyTime = 0;
  int32_t m_nReqKeyCnt = 0, m_nReqKeyAccepted = 0;
  uint32_t m_nReqKeyTotal = 0;
  uint32_t m_uiOldVerZXGopFlag = 0;
  uint64_t m_uiOldVerZXGopFlagtime = 0;
  uint64_t m_ullLastIFrameTime = 0, m_ullLowFpsIFrameTime = 0;
  int32_t m_nLastIFrameEncIdx = 0;
  uint64_t m_ullLastDoneTime = 0;
  int32_t iNewGopIFrameInterval = 0;
  int32_t encode_take_long_cnt = 0;
  uint8_t m_bIsBigView = 1;
  int32_t m_nLastHwError = 0;
  int32_t m_nHwErrCnt = 0;
  uint32_t m_uSwEncAbilityError = 0;
  uint32_t m_iSwEncAbilityErrorState = 0;
  uint32_t m_uVidEncAbility = 0;
  int32_t m_nHwAbilityState = 0, m_nHwAbilityState2 = 0;
  uint32_t m_nEncRtnErrInSPM = 0;
  uint8_t m_bEncTimeAbandon = 0;
  int32_t m_nEncTimeSum = 0, m_nEncTimeCnt = 0, m_nDectimeLowLevelCnt = 0;
  uint32_t m_bHPCPU = 1;
  // Threads the software codec is opened with.
  uint32_t m_nEncThreads = 1;
  // Encoders to choose from; the registry's list unless a test gives its own codecs.
  mx_media_codec_desc* (*m_findEncoders)(uint32_t fourcc) = nullptr;
  // Root of the battery and CPU probes ("" the host's).
  const char* m_szProbeRoot = "";
  // Picture analysis of encode mode 7.
  analyze_model* m_pAnalyser = nullptr;
  int32_t m_nScenceThd = 0, m_nScenceCmplx = 0;
  uint32_t m_cmplx = 0;
  std::deque<int32_t> m_pCmplxList;
  float m_nSceneChangePICostFactor = 0;
  int32_t m_nStillSkipCnt = 0;
  uint64_t m_ullLastPassTs = 0;
  uint32_t m_nEncInFrmnum = 0, m_nPreSkipCnt = 0;
  uint8_t m_uServer25FpsAbility = 0, m_uLowFpsHevcSw = 0;
  int32_t m_bStillHold = 0;
  int32_t m_nHighCmplxCnt = 0, m_nMidCmplxCnt = 0, m_nLowCmplxCnt = 0, m_nStillCnt = 0;
  int32_t m_nMoveCnt = 0, m_bStillEnded = 0;
  uint32_t m_nBitBeyCount = 0, m_nResetFrmInterval = 0;
  uint32_t TuopingQp = 51, m_nTpQpMax = 51;
  int32_t m_iSwH265ErrCount = 0;
  uint32_t m_nContinusMoveFrame = 0, m_u2sMoveSceneNum = 0;
  uint32_t m_uInputVidSecne = 0;  // 0 unknown, 1 static (slides), 2 moving (movie)
  uint64_t m_ullScene2sStart = 0, m_ullScene30sStart = 0;
  // Source of the encode clock, ms; tests drive it.
  int64_t (*m_now)() = nullptr;
  // Server settings kept for the reference control.
  uint32_t m_nSrvEncDPBInfoFlg = 0, m_nSrvEncAdpRefFrmMd = 0, m_nSrvRefInterval = 0,
           m_nSrvMandatoryRef = 0;
  mx_media_frame* m_pScaled = nullptr;
  mx_video_dumper* m_pYuvDumper = nullptr;
  mx_video_dumper* m_pStreamDumper = nullptr;
  uint8_t m_bRecordEncYuv = 0, m_bRecordEncH264 = 0;
  mx_variant_s* m_pDumpYuvCfg = nullptr;  // dict settings of the preferences, or null
  mx_variant_s* m_pDumpStreamCfg = nullptr;
  mx_stat_window m_stDelay{};  // capture to coded output, ms
  uint64_t m_ullDelayMax = 0;  // the largest delay of the current window
  struct FrameSize {
    int32_t type, size;
    uint64_t time;
  };
  std::deque<FrameSize> m_pFrmSizeList;  // newest first, at most 15
  // Reference control of GOP type 7.
  uint32_t m_stDpb[256][5] = {};
  int32_t m_nDpbPos = 0, m_nDpbCount = 0;
  uint32_t m_nNewGopIndex = 1;
  int32_t m_nNewGopFrameIdx = 0;
  int32_t m_nRefFrameIndex = 0;
  int32_t m_nMinRefInterval = 10;
  uint32_t m_nMandatoryRef = 0;
  int32_t m_nLossCnt = 0, m_nRefFrameCnt = 0, m_nNewGopIReqCnt = 0, m_nSyncReportCnt = 0;
  int32_t m_nLossPocCnt = 0, m_nRefGapCnt = 0, m_nLossRate = 0, m_nLossRateAvg = 0;
  int32_t m_nLastSyncGidx = 0, m_nLastSyncFidx = 0;
  int32_t m_nStatLossCnt = 0, m_nStatReqKeyCnt = 0, m_nStatIReqCnt = 0, m_nStatSyncCnt = 0;
  std::deque<int32_t> m_pRefGapList, m_pLossRateList;
  std::deque<uint32_t> m_pLossPocList;  // newest first, at most the ring's 256 entries
  int32_t m_nTpBitrate = 0, m_nTpFrmNum = 0, m_nEncGopBitrate = 0, m_nEncGopNum = 0;

  uint64_t now() const;
};
