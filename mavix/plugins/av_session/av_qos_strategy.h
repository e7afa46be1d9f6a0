// Client-side quality strategies: from the session heartbeat's round-trip time and loss they
// can derive a video stream's send parameters (bitrate, frame rate, FEC, packet sizes, QP,
// GOP). The session QoS cell owns one of each and keeps them disabled: only the server's
// quality pushes steer the encoders.
#pragma once

#include <cstdint>

struct mx_cell_class;
struct mx_cell;
struct mx_pb_message;

// Words of the 33-word video-QoS record.
enum : uint32_t {
  kQosEngine = 0,
  kQosWidth,
  kQosHeight,
  kQosFps,
  kQosBitrate,
  kQosEncMode,
  kQosGopType,
  kQosGop,
  kQosMinQp,
  kQosMaxQp,
  kQosFecType,
  kQosMtuI,
  kQosMtuSp,
  kQosMtuP,
  kQosFecI,
  kQosFecSp,
  kQosFecP,
  kQosFecMinI,
  kQosFecMinSp,
  kQosFecMinP,
  kQosPkgMinI,
  kQosPkgMinSp,
  kQosPkgMinP,
  kQosHwAcc,
  kQosWords = 33,
};

namespace client {

struct QosFormat {
  uint32_t width;
  uint32_t height;
  uint32_t fps;
  uint32_t mode;
};

class QosStrategy {
 public:
  virtual ~QosStrategy() = default;
  // True when the stored format changed.
  virtual bool format(const QosFormat& f) = 0;
  // Sub-screen: enables (unless disable) and writes the output; video: has-output query.
  virtual bool start(uint32_t* out, bool disable) = 0;
  // True when the output record was rewritten.
  virtual bool heartbeat(uint32_t rtt_ms, uint16_t loss, uint32_t* out) = 0;
  virtual void record(uint32_t* rec) = 0;
  virtual void share_mode(int32_t* mode) = 0;
};

struct FlowParams {
  uint32_t bitrate, fps, fec_i, fec_p, fec_sp, max_qp, min_qp, gop, width, height;
  bool operator==(const FlowParams& o) const;
};

class SubVideoLocalFlowController {
 public:
  virtual ~SubVideoLocalFlowController() = default;
  virtual void qp(uint32_t* max_qp, uint32_t* min_qp) const;

  // One step of the bitrate at loss L (percent) and RTT r (ms), at now_ms.
  void step(uint32_t loss_pct, uint32_t rtt, uint32_t now_ms);
  FlowParams params(uint32_t loss_pct, uint32_t rtt, uint32_t now_ms);
  // The flow limit after a heartbeat; returns the capped bitrate or 0 when not capped.
  uint32_t limit(uint32_t now_ms);

  uint32_t bitrate = 160;
  uint32_t last_good = 250;
  uint16_t floor = 140;
  uint16_t interval_s = 6;
  uint16_t rtt_low = 100, rtt_high = 300;
  uint16_t inc_step = 10, dec_step = 10;
  uint16_t last_good_cap = 200;
  uint16_t fps_high_kbps = 180, fps_low_kbps = 140;
  uint16_t fixed_gop = 120;
  uint16_t fixed_fec_i = 15, fixed_fec_p = 15, fixed_fec_sp = 15;
  uint16_t fixed_qp = 35;
  uint16_t loss_low = 1, loss_high = 3;
  uint32_t cap_width = 1920, cap_height = 1200, cap_fps = 5;
  uint32_t mode = 1;
  uint32_t last_change_ms = 0;
  uint32_t out_fps = 5;
  uint32_t max_width = 1920, max_height = 1200;
  uint32_t limit_count = 0, limit_last_bitrate = 0, limit_window_start = 0, limit_last_event = 0;
};

class SubScreenQosStrategy : public QosStrategy {
 public:
  bool format(const QosFormat& f) override;
  bool start(uint32_t* out, bool disable) override;
  bool heartbeat(uint32_t rtt_ms, uint16_t loss, uint32_t* out) override;
  void record(uint32_t* rec) override;
  void share_mode(int32_t* mode) override;
  // The heartbeat at a given time (the clock of the tests).
  bool heartbeat_at(uint32_t rtt_ms, uint16_t loss, uint32_t* out, uint32_t now_ms);

  SubVideoLocalFlowController flow;
  bool enabled = false;
  uint32_t last_loss_pct = 0;
  uint32_t last_rtt = 0;
  FlowParams cache{};
  QosFormat stored{};
};

class VideoQosStrategy : public QosStrategy {
 public:
  ~VideoQosStrategy() override;
  bool format(const QosFormat& f) override;
  bool start(uint32_t* out, bool disable) override;
  bool heartbeat(uint32_t rtt_ms, uint16_t loss, uint32_t* out) override;
  void record(uint32_t* rec) override;
  void share_mode(int32_t* mode) override;
  bool heartbeat_at(uint32_t rtt_ms, uint16_t loss, uint32_t* out, uint32_t now_ms);

  struct Holder {
    uint32_t* last;
  };
  Holder* holder = nullptr;
  bool enabled = false;
  uint32_t last_loss = 0;
  struct Params {
    uint8_t mode = 1;
    uint16_t last_good_cap = 320, floor = 150, interval_s = 6, rtt_low = 100, rtt_high = 250;
    uint16_t gop = 30, fixed_fec_i = 15, fixed_fec_p = 15, fixed_fec_sp = 15, qp = 40;
    uint16_t loss_low0 = 150, loss_high0 = 400, loss_low1 = 20, loss_high1 = 100;
    uint32_t bitrate = 200, last_good = 300, last_change_ms = 0, smoothed_loss = 0;
  } p;
  struct Cache {
    uint32_t bitrate, fps, fec_i, fec_p, fec_sp, max_qp, min_qp, gop, loss;
  } cache{};
  bool profile = false;

 private:
  void fill(uint32_t* out, uint32_t level) const;
};

}  // namespace client

// A pushed ViewStruct read into 39 words (absent fields 0).
void mx_qos_read_view(mx_pb_message* view, uint32_t out[39]);

extern const mx_cell_class mx_qos_strategy_class;
