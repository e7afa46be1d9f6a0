// The encoder's public face: the abstract encoder interface, its H.265 implementation, the open
// record, the numbered controls and the output callback.
#pragma once

#include <cstdint>
#include <memory>

#include "LibUtil/failure_countdown.h"

namespace h265_codec {
class CHevcEncode;
struct SourcePicture;
}  // namespace h265_codec

struct VCodecParams {
  int32_t profile = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitrate = 0;
  int32_t frameRate = 0;
  int32_t qpMax = 51;
  int32_t qpMin = 0;
  int32_t preset = 0;
  int32_t complexity = 1;
  int32_t gop = 0;
  int32_t gfGop = 0;
  int32_t spGop = 0;
  int32_t spare13 = 0;
  int32_t threads = 1;
  int32_t spare15 = 0;
  int32_t fullRange = 0;
};

struct VCodecDefaults {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rate = 0;
  int32_t v3 = 0, v4 = 0, v5 = 0, v6 = 0, v7 = 0;
};

using EncodeOutputCallback =
    void (*)(void* owner, const uint8_t* data, uint32_t size, uint32_t timestamp, float avgQp);

class VCodec {
 public:
  virtual ~VCodec() = default;
  virtual int Open(VCodecParams params) = 0;
  virtual int Close() = 0;
  virtual int GetCodecId(int* id) = 0;
  virtual int SetOutputCallback(void* owner, EncodeOutputCallback cb, void* user) = 0;
  virtual int GetDefaultParams(VCodecDefaults** params) = 0;
  virtual int Encode(const uint8_t* data, uint32_t size, uint32_t timestamp) = 0;
  virtual int Control(int32_t type, void* value) = 0;
};

// Control numbers.
enum H265Control : int32_t {
  kCtlFrameRate = 1,
  kCtlBitrate = 2,
  kCtlFrameType = 3,
  kCtlIGop = 5,
  kCtlGfGop = 6,
  kCtlSpGop = 7,
  kCtlGetFrameRate = 8,
  kCtlGetBitrate = 9,
  kCtlGetWidth = 13,
  kCtlGetHeight = 14,
  kCtlGetNoOutput = 17,
  kCtlRcGop = 19,
  kCtlResetRc = 24,
  kCtlSize = 25,
  kCtlDumpPath = 27,
  kCtlQpMin = 28,
  kCtlQpMax = 29,
  kCtlSkipCrossMe = 54,
  kCtlSkipPalette = 55,
};

class CH265Encoder {
 public:
  struct Settings {
    int32_t width = 0, height = 0, gop = 0, bitrate = 0, frameRate = 0, gfGop = 0, spGop = 0;
    int32_t rcGop = 16, threads = 1, qpMin = 0, qpMax = 51, complexity = 1, preset = 0;
    int32_t palette = 0, preset7 = 0, fullRange = 0;
    int32_t rangeExtension = 0;  // profile code 7
  };
  CH265Encoder();
  ~CH265Encoder();
  bool Open(const Settings& s);
  void Close();
  bool IsOpen() const { return m_core != nullptr; }
  // Encodes one picture; out/size receive the access unit (size 0: no output). False on an
  // encoder error.
  bool Encode(const uint8_t* data, int kind, const uint8_t** out, uint32_t* size);
  bool Reconfigure(const Settings& s);
  bool OpenDump(const char* path);
  void SetSkipCrossMe(int flag);
  void SetSkipPalette(int flag);
  int SkipCrossMe() const { return m_skipCrossMe; }
  int SkipPalette() const { return m_skipPalette; }
  float AverageQp() const;
  h265_codec::CHevcEncode* Core() { return m_core.get(); }
  // Test seam: the growth of the output buffer.
  h265_codec::FailureCountdown& OutputFailures() { return m_outputFailures; }

 private:
  Settings m_settings;
  std::unique_ptr<h265_codec::CHevcEncode> m_core;
  std::unique_ptr<h265_codec::SourcePicture> m_source;
  uint8_t* m_outBuf = nullptr;
  size_t m_outCap = 0;
  int m_skipCrossMe = 0, m_skipPalette = 0;
  h265_codec::FailureCountdown m_outputFailures;
};

class H265Enc : public VCodec {
 public:
  H265Enc();
  ~H265Enc() override;
  int Open(VCodecParams params) override;
  // What Open takes from the record into the settings (the others, such as the rate-control
  // GOP of control 19, stay as they are).
  static void ApplyParams(const VCodecParams& p, CH265Encoder::Settings* s);
  int Close() override;
  int GetCodecId(int* id) override;
  int SetOutputCallback(void* owner, EncodeOutputCallback cb, void* user) override;
  int GetDefaultParams(VCodecDefaults** params) override;
  int Encode(const uint8_t* data, uint32_t size, uint32_t timestamp) override;
  int Control(int32_t type, void* value) override;
  // Both QP bounds in one change (controls 28 and 29 together): a fixed QP moved to another
  // never passes through a range, which would switch CU QP deltas on and off again and so start
  // a new coded video sequence twice.
  void SetQpBounds(int32_t qpMin, int32_t qpMax);

  // What the wavefront's rows have waited since the encoder opened: on the row above them and
  // for a free worker thread (ns), with the worker threads and whether wavefronts are on; all 0
  // while closed.
  struct Waits {
    int64_t rowAboveNs = 0, threadNs = 0;
    int threads = 0;
    bool wpp = false;
  };
  Waits WavefrontWaits();

  // For tests: the core encoder while open.
  h265_codec::CHevcEncode* CoreForTest() { return m_inner.Core(); }
  h265_codec::FailureCountdown* OutputFailuresForTest() { return &m_inner.OutputFailures(); }
  // For tests: the two encode flags of controls 54 and 55.
  int SkipCrossMeForTest() const { return m_inner.SkipCrossMe(); }
  int SkipPaletteForTest() const { return m_inner.SkipPalette(); }

 private:
  // Stores the frame rate, bitrate and QP bounds of `next` and reconfigures the open encoder
  // once when any of them changed.
  void SetRates(const CH265Encoder::Settings& next);
  CH265Encoder::Settings m_s;
  bool m_opened = false;
  int32_t m_kindIndex = 0;
  EncodeOutputCallback m_cb = nullptr;
  void* m_owner = nullptr;
  void* m_user = nullptr;
  uint32_t m_timestamp = 0;
  int32_t m_noOutput = 0;
  CH265Encoder m_inner;
};
