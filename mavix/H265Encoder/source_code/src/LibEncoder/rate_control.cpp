#include "rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "LibCommon/kernel_tables.h"
#include "LibUtil/thread_pool.h"

namespace h265_codec {

namespace {

constexpr double kSliceHeaderBits = 38;

double QStep(double qp) {
  return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0);
}

// The QP whose step is the given one, truncated toward zero.
int QpOfStep(double step) {
  return static_cast<int>(12.0 + 6.0 * std::log2(step / 0.85));
}

[[noreturn]] void CostAssert() {
  std::fprintf(stderr, "hm_rc_analyse_slice: assertion failed: cost >= 0\n");
  std::abort();
}

// The intra estimate of one n x n unit of the source: the smallest SAD of seven modes predicted
// from its own neighbouring samples, 128 outside the picture.
uint32_t IntraEstimate(const YuvBuffer& src, int px, int py, int log2) {
  const int n = 1 << log2;
  const int W = src.Width(), H = src.Height();
  uint8_t refBuf[4 * 32 + 1];
  uint8_t* ref = refBuf + 2 * n;
  ref[0] = px > 0 && py > 0 ? src.Row(0, py - 1)[px - 1] : 128;
  for (int i = 1; i <= 2 * n; ++i) {
    const int x = px + i - 1, y = py + i - 1;
    ref[i] = py > 0 && x < W ? src.Row(0, py - 1)[x] : 128;
    ref[-i] = px > 0 && y < H ? src.Row(0, y)[px - 1] : 128;
  }
  alignas(16) uint8_t pred[32 * 32];
  static const int kModes[7] = {0, 1, 2, 10, 18, 26, 34};
  uint32_t best = UINT32_MAX;
  for (int m : kModes) {
    g_IntraPredFunction[log2 - 2][m](pred, n, ref, m, log2, false);
    best = std::min(best, g_SadFunction[log2 - 2](src.Row(0, py) + px, pred, src.Stride(0), n, n));
  }
  return best;
}

}  // namespace

uint32_t AnalysisCrossSearch(const uint8_t* ref,
                             int refStride,
                             const uint8_t* cur,
                             int curStride,
                             int height,
                             int minX,
                             int maxX,
                             int minY,
                             int maxY,
                             int* mvx,
                             int* mvy) {
  int log2 = 2;
  while ((1 << log2) < height && log2 < 6)
    ++log2;
  int x = *mvx, y = *mvy;
  const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStride + x;
  uint32_t cost = g_EstimateFunction[log2 - 2](cur, r, curStride, refStride, height);
  static const int kCode[4] = {1, 3, 4, 12};
  static const int kDx[4] = {0, 0, -1, 1};
  static const int kDy[4] = {-1, 1, 0, 0};
  for (int moves = 0; moves < 64; ++moves) {
    uint32_t sads[4];
    g_SadCrossFunction[log2 - 2](cur, r, curStride, refStride, height, sads);
    uint32_t best = UINT32_MAX;
    int dir = -1;
    for (int k = 0; k < 4; ++k) {
      const int nx = x + kDx[k], ny = y + kDy[k];
      // The walk stays in the window: the block never leaves the picture.
      if (nx < minX || nx > maxX || ny < minY || ny > maxY)
        continue;
      const uint32_t packed = sads[k] + static_cast<uint32_t>(kCode[k]);
      if (packed < best) {
        best = packed;
        dir = k;
      }
    }
    if (dir < 0 || (best >> 4) >= cost)
      break;
    cost = best >> 4;
    x += kDx[dir];
    y += kDy[dir];
    r += static_cast<ptrdiff_t>(kDy[dir]) * refStride + kDx[dir];
  }
  *mvx = x;
  *mvy = y;
  return cost;
}

namespace {

class AnalysisRowTask : public ITask {
 public:
  explicit AnalysisRowTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Run() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

}  // namespace

int64_t hm_rc_analyse_slice(const YuvBuffer& source,
                            const YuvBuffer* previous,
                            int ctuCols,
                            int ctuRows,
                            std::vector<int64_t>* blocks,
                            ThreadPool* pool) {
  const int W = source.Width(), H = source.Height();
  const int log2 = W >= 32 && H >= 32 ? 5 : (W >= 16 && H >= 16 ? 4 : 3);
  const int n = 1 << log2;
  blocks->assign(static_cast<size_t>(ctuCols) * ctuRows, 0);
  const bool reuse = ctuCols * ctuRows > 3;
  // Edge blocks take a neighbour's value: the last row the one above, the last column of the
  // other rows the one to the left.
  auto reused = [&](int bx, int by) {
    return reuse && ((by == ctuRows - 1 && ctuRows > 1) || (bx == ctuCols - 1 && ctuCols > 1));
  };
  auto row = [&, blocks](int by) {
    for (int bx = 0; bx < ctuCols; ++bx) {
      if (reused(bx, by))
        continue;
      int64_t intra = 0, inter = 0;
      const int x1 = std::min(W, bx * 64 + 64), y1 = std::min(H, by * 64 + 64);
      for (int uy = by * 64; uy < y1; uy += n) {
        for (int ux = bx * 64; ux < x1; ux += n) {
          // Units at the picture's edge move inside it.
          const int px = std::min(ux, W - n), py = std::min(uy, H - n);
          intra += IntraEstimate(source, px, py, log2);
          if (previous) {
            int mvx = 0, mvy = 0;
            inter += AnalysisCrossSearch(previous->Row(0, py) + px, previous->Stride(0),
                                         source.Row(0, py) + px, source.Stride(0), n, -px,
                                         W - n - px, -py, H - n - py, &mvx, &mvy);
          }
        }
      }
      const int64_t c = previous ? std::min(intra, inter) : intra;
      (*blocks)[static_cast<size_t>(by) * ctuCols + bx] = c < 5 ? 4 : c;
    }
  };
  // Every block depends only on the two pictures: the rows run on the pool when there is one.
  if (pool && ctuRows > 1) {
    std::vector<std::unique_ptr<ITask>> tasks;
    std::vector<ITask*> list;
    for (int by = 0; by < ctuRows; ++by) {
      tasks.push_back(std::make_unique<AnalysisRowTask>([&row, by] { row(by); }));
      list.push_back(tasks.back().get());
    }
    pool->RunBatch(list);
  } else {
    for (int by = 0; by < ctuRows; ++by)
      row(by);
  }
  int64_t computed = 0;
  for (int by = 0; by < ctuRows; ++by)
    for (int bx = 0; bx < ctuCols; ++bx) {
      int64_t& out = (*blocks)[static_cast<size_t>(by) * ctuCols + bx];
      if (!reused(bx, by))
        computed += out;
      else if (by == ctuRows - 1 && ctuRows > 1)
        out = (*blocks)[static_cast<size_t>(by - 1) * ctuCols + bx];
      else
        out = (*blocks)[static_cast<size_t>(by) * ctuCols + bx - 1];
    }
  if (computed < 0)
    CostAssert();
  return computed;
}

void CEncRCBase::Init(double frameRate,
                      int qpMin,
                      int qpMax,
                      int width,
                      int height,
                      int intraPeriod,
                      int bitrateKbps,
                      int presetCode,
                      int ctuCols,
                      int ctuRows,
                      int startQp) {
  m_presetCode = presetCode;
  m_qpMin = std::clamp(qpMin, 0, 51);
  m_qpMax = std::clamp(qpMax, m_qpMin, 51);
  m_bitrate = static_cast<double>(bitrateKbps) * 1000.0;
  m_frameRate = frameRate > 0 ? frameRate : 1;
  m_bufferSize = m_bitrate * (m_bitrate < 60000 ? 0.4 : 0.3);
  m_width = width;
  m_height = height;
  m_first = true;
  m_balance = 0;
  m_ratio = 1.0;
  m_coded = 0;
  m_coefficient = m_accTarget = m_accBits = 0;
  m_haveSmoothed = false;
  m_smoothed = 0;
  m_level = 0.9 * m_bufferSize;
  m_capacity = m_bitrate;
  m_bigPicture = false;
  m_bigStep = 0;
  m_dropFlag = false;
  m_consecutiveDrops = 0;
  SetRateControlGop(intraPeriod, bitrateKbps, m_frameRate);
  m_bitsPerFrame = m_bitrate / m_frameRate;
  m_bpp = m_bitrate / m_frameRate / (static_cast<double>(width) * height);
  static const struct {
    double bpp;
    int qp;
  } kSteps[] = {{0.21, 26}, {0.17, 28}, {0.16, 30}, {0.14, 32}, {0.12, 34}, {0.1, 36}, {0.08, 38}};
  m_initQp = 40;
  for (const auto& s : kSteps)
    if (m_bpp > s.bpp) {
      m_initQp = s.qp;
      break;
    }
  if (m_bitrate < 60000 && m_frameRate <= 9) {
    m_initQp = 35;
    if (m_bitrate <= 24499)
      m_initQp += 2;
    if (static_cast<int64_t>(width) * height < 76800)
      m_initQp -= 2;
  }
  if (startQp >= 0)
    m_initQp = std::clamp(startQp, 0, 51);
  m_refQp = m_picQp = m_initQp;
  m_cols = ctuCols;
  m_rows = ctuRows;
  m_bitsPrefix.assign(static_cast<size_t>(ctuRows) * (ctuCols + 1), 0);
  m_ctuQps.assign(static_cast<size_t>(ctuCols) * ctuRows, -1);
}

void CEncRCBase::SetRateControlGop(int value, int bitrateKbps, double frameRate) {
  m_intraPeriod = value;
  const int fps = std::max(1, static_cast<int>(frameRate));
  m_bitsPerFrame = static_cast<double>(bitrateKbps) * 1000.0 / fps;
  if (value >= 4) {
    m_keyWeight = std::clamp(0.2 * std::min(frameRate, static_cast<double>(value)), 1.2, 2.0);
    m_otherWeight = (value - m_keyWeight) / (value - 1);
  } else {
    m_keyWeight = m_otherWeight = 1.0;
  }
}

void CEncRCBase::ResetBalance() {
  m_ratio = 1.0;
  m_balance = 0;
}

void CEncRCBase::SetHistoryForTest(int coded, int refQp, double coefficient, double accTarget) {
  m_coded = coded;
  m_first = coded == 0;
  m_refQp = refQp;
  m_coefficient = coefficient;
  m_accTarget = accTarget;
}

double CEncRCBase::ModelOf(double complexity) const {
  return m_presetCode == 5 ? complexity : std::sqrt(complexity);
}

void CEncRCBase::SetComplexity(std::vector<int64_t> blocks, int64_t computed) {
  m_cplx = std::move(blocks);
  m_cplx.resize(static_cast<size_t>(m_cols) * m_rows, 4);
  m_cplxComputed = computed;
  m_cplxPrefix.assign(static_cast<size_t>(m_rows) * (m_cols + 1), 0);
  m_cplxTotal = 0;
  for (int y = 0; y < m_rows; ++y)
    for (int x = 0; x < m_cols; ++x) {
      const int64_t c = m_cplx[static_cast<size_t>(y) * m_cols + x];
      m_cplxTotal += c;
      m_cplxPrefix[static_cast<size_t>(y) * (m_cols + 1) + x + 1] =
          m_cplxPrefix[static_cast<size_t>(y) * (m_cols + 1) + x] + c;
    }
}

int CEncRCBase::PictureQp(PictureKind kind) {
  const double complexity = static_cast<double>(std::max<int64_t>(m_cplxTotal, 1));
  const double w = Weight(kind);
  const int n = m_coded;
  double r = 1.0;
  if (n > 0) {
    r = std::clamp(m_balance / m_bitrate + 1.0, m_presetCode == 5 ? 0.8 : 0.9, 4.0);
    m_ratio = r;
  }
  if (m_first) {
    const double firstCplx = static_cast<double>(std::max<int64_t>(m_cplxComputed, 1));
    m_coefficient = QStep(m_initQp) * m_bitsPerFrame / ModelOf(firstCplx);
  }
  m_target = kind == 0 ? w * m_bitsPerFrame : m_bitsPerFrame / r * w;
  if (m_target < 0)
    m_target = 100;
  m_accTarget += m_target;
  m_smoothed = m_haveSmoothed ? 0.2 * m_smoothed + 0.8 * complexity : complexity;
  m_haveSmoothed = true;
  double step = ModelOf(m_smoothed) / (m_accTarget / m_coefficient);
  if (!m_first) {
    if (m_presetCode == 5 && kind == 0 && r <= 1)
      step *= std::sqrt(r);
    else
      step *= r;
  }
  const int b = m_refQp;
  int c = n > 0 ? QpOfStep(step) : b;
  int qp;
  if (m_presetCode == 5) {
    int q;
    if (kind != 0) {
      int m = static_cast<int>((r * r - 1) * 5 + c);
      if (m < b && n >= 2)
        m = (b + m) / 2 + 1;
      int lo, hi;
      if (b <= 30) {
        lo = b - 5;
        hi = b + 6;
      } else if (b <= 32) {
        lo = b - 4;
        hi = b + 6;
      } else if (b <= 40) {
        lo = b - 4;
        hi = b + 10;
      } else {
        lo = b - 5;
        hi = b + 2;
      }
      q = std::clamp(m, lo, hi);
      if (kind != 1 && kind != 2)
        q = std::clamp(q, b - 1, b + 8);
      if ((kind == 1 || kind == 2) && m_bigPicture)
        q = b + std::clamp(m_bigStep, 2, 10);
      qp = std::clamp(q, m_qpMin, std::max(m_qpMin, 40));
    } else {
      if (r > 1.05)
        q = (b + 7 * c + 4) / 8;
      else if (r > 0.95)
        q = (6 * c + 2 * b + 4) / 8;
      else
        q = (b + c) / 2 + 1;
      q = std::max(q, 26);
      if (m_bigPicture) {
        const int s = std::clamp(m_bigStep, 2, 10);
        q = b + s < m_qpMin ? m_qpMin : std::min(b + s, 45);
      }
      qp = std::clamp(q, m_qpMin, m_qpMax);
    }
  } else if (kind != 0) {
    if (c < b && n >= 2)
      c = (b + c) / 2 + 1;
    qp = std::clamp(c, m_qpMin, m_qpMax);
  } else {
    if (r > 1 && m_bpp > 0.015)
      c = static_cast<int>((r * r - 1) * 20 + c + 0.5);
    if (r < 0.85 && m_bpp > 0.015)
      c = static_cast<int>((r - 1) * 5 + c);
    c = std::max(c, 26);
    if (b <= 21)
      c = std::clamp(c, b - 2, b + 5);
    else if (b <= 40)
      c = std::clamp(c, b - 4, b + 4);
    else
      c = std::clamp(c, b - 6, b + 2);
    if (m_bitrate < 35000)
      c = std::max(c, 32);
    qp = std::clamp(c, m_qpMin, m_qpMax);
  }
  m_picQp = qp;
  m_ctuLevel = m_presetCode != 5 && m_presetCode != 6 && n > 1;
  std::fill(m_bitsPrefix.begin(), m_bitsPrefix.end(), 0);
  std::fill(m_ctuQps.begin(), m_ctuQps.end(), -1);
  return qp;
}

void CEncRCBase::SetPictureQp(int qp) {
  m_picQp = qp;
  m_target = m_bitsPerFrame;
  m_ctuLevel = false;
  m_cplx.assign(static_cast<size_t>(m_cols) * m_rows, 4);
  m_cplxTotal = static_cast<int64_t>(m_cols) * m_rows * 4;
  m_cplxComputed = m_cplxTotal;
  m_cplxPrefix.assign(static_cast<size_t>(m_rows) * (m_cols + 1), 0);
  if (m_first)
    m_coefficient = QStep(qp) * m_bitsPerFrame / ModelOf(static_cast<double>(m_cplxTotal));
  std::fill(m_bitsPrefix.begin(), m_bitsPrefix.end(), 0);
  std::fill(m_ctuQps.begin(), m_ctuQps.end(), -1);
}

void CEncRCBase::TakeBigPicture(const CEncRCBase& discarded) {
  m_bigPicture = discarded.m_bigPicture;
  m_bigStep = discarded.m_bigStep;
  m_refQp = discarded.m_refQp;
}

int CEncRCBase::CtuQp(int cx, int cy, bool wpp) const {
  const int qp = m_picQp;
  if (!m_ctuLevel)
    return qp;
  // The CTUs whose results this CTU may read: its row to its left, and the rows above (all of
  // them without wavefronts; with them, in the row k above, columns up to cx + k).
  const size_t stride = static_cast<size_t>(m_cols) + 1;
  int64_t bits = m_bitsPrefix[static_cast<size_t>(cy) * stride + cx];
  int64_t cplx = m_cplxPrefix[static_cast<size_t>(cy) * stride + cx];
  int64_t done = cx;
  for (int k = 1; k <= cy; ++k) {
    const int row = cy - k;
    const int upto = wpp ? std::min(m_cols, cx + k + 1) : m_cols;
    bits += m_bitsPrefix[static_cast<size_t>(row) * stride + upto];
    cplx += m_cplxPrefix[static_cast<size_t>(row) * stride + upto];
    done += upto;
  }
  if (done == 0)
    return qp;
  const double budget = m_target - kSliceHeaderBits;
  const double remaining = budget - static_cast<double>(bits);
  const double remainingCplx = static_cast<double>(m_cplxTotal - cplx);
  const double c = static_cast<double>(m_cplx[static_cast<size_t>(cy) * m_cols + cx]);
  const double total = static_cast<double>(std::max<int64_t>(m_cplxTotal, 1));
  if (remaining <= 0) {
    // The budget is spent: simple CTUs one step coarser, the others at the picture QP.
    const int q = c * static_cast<double>(m_cols * m_rows) <= total ? qp + 1 : qp;
    return std::clamp(q, m_qpMin, m_qpMax);
  }
  if (remainingCplx <= 0 || budget <= 0)
    return qp;
  const double r0 = budget / total, r1 = remaining / remainingCplx;
  // The CTU's share of the picture's complexity against its share of what remains.
  const double cShare = c / total, bShare = remaining * (c / remainingCplx) / budget;
  const int qModel = cShare > 0 && bShare > 0 ? QpOfStep(QStep(qp) * cShare / bShare) : qp;
  int qRatio = qp;
  if (r1 < 0.6 * r0)
    qRatio = qp + 4;
  else if (r1 < 0.8 * r0)
    qRatio = qp + 2;
  else if (r1 < 0.9 * r0)
    qRatio = qp + 1;
  else if (r1 > 1.4 * r0)
    qRatio = qp - 4;
  else if (r1 > 1.2 * r0)
    qRatio = qp - 2;
  else if (r1 > 1.1 * r0)
    qRatio = qp - 1;
  int q = (40 * qRatio + 24 * qModel + 31) / 64;
  q = std::clamp(q, qp - 4, qp + 4);
  return std::clamp(q, m_qpMin, m_qpMax);
}

void CEncRCBase::CtuDone(int cx, int cy, int64_t bits, int qp) {
  const size_t stride = static_cast<size_t>(m_cols) + 1;
  const size_t at = static_cast<size_t>(cy) * stride + cx;
  m_bitsPrefix[at + 1] = m_bitsPrefix[at] + bits;
  m_ctuQps[static_cast<size_t>(cy) * m_cols + cx] = qp;
}

CEncRCBase::Outcome CEncRCBase::PictureDone(PictureKind kind, int64_t bitsIn) {
  const double bits = static_cast<double>(bitsIn);
  const double complexity = static_cast<double>(std::max<int64_t>(m_cplxTotal, 1));
  // 1. The overspend balance.
  m_balance = std::max(m_balance + bits - m_bitsPerFrame, -0.2 * m_bitrate);
  // 2. The picture's average QP, over its CTUs in raster order.
  int64_t qpSum = 0, qpCount = 0;
  double ctuModel = 0;
  const size_t stride = static_cast<size_t>(m_cols) + 1;
  for (int y = 0; y < m_rows; ++y)
    for (int x = 0; x < m_cols; ++x) {
      const int q = m_ctuQps[static_cast<size_t>(y) * m_cols + x];
      if (q < 0)
        continue;
      qpSum += q;
      ++qpCount;
      const size_t at = static_cast<size_t>(y) * stride + x;
      ctuModel += static_cast<double>(m_bitsPrefix[at + 1] - m_bitsPrefix[at]) * QStep(q) /
                  ModelOf(complexity);
    }
  const int avgQp = qpCount ? static_cast<int>((qpSum + qpCount / 2) / qpCount) : m_picQp;
  m_avgQp = static_cast<float>(avgQp);
  // 3. The reference QP and the model.
  m_refQp = m_coded <= 1 ? m_picQp : avgQp;
  m_accBits += bits;
  if (m_presetCode == 5 || m_coded <= 1) {
    m_coefficient += bits * QStep(m_picQp) / ModelOf(complexity);
  } else {
    // The bits the CTUs did not report (headers) count at the picture QP.
    int64_t ctuBits = 0;
    for (int y = 0; y < m_rows; ++y)
      ctuBits += m_bitsPrefix[static_cast<size_t>(y) * stride + m_cols];
    m_coefficient += ctuModel + std::max(0.0, bits - static_cast<double>(ctuBits)) *
                                    QStep(m_picQp) / ModelOf(complexity);
  }
  if (m_coded + 1 >= 1024 * m_frameRate) {
    m_coded /= 2;
    m_coefficient /= 2;
    m_accTarget /= 2;
    m_accBits /= 2;
  }
  // 4.
  ++m_coded;
  m_first = false;
  // 5./6. The leaky bucket.
  m_level -= bits;
  Outcome out = Outcome::kKept;
  if (m_presetCode == 5) {
    if ((m_level < 0 || bits > 0.6 * m_bitrate) && m_consecutiveDrops <= 1 &&
        (kind == 3 || kind == 4)) {
      m_level += bits + m_bitsPerFrame;
      m_level = std::min(m_level, m_capacity);
      m_balance -= bits;
      m_dropFlag = true;
      m_bigPicture = false;
      ++m_drops;
      ++m_consecutiveDrops;
      out = Outcome::kDropped;
    } else if (bits > 3 * m_bitrate && !m_bigPicture &&
               ((kind == 0 && m_picQp < m_qpMax - 2) ||
                ((kind == 1 || kind == 2) && m_picQp <= 37 && m_picQp < m_qpMax - 2))) {
      m_level += bits + m_bitsPerFrame;
      m_level = std::min(m_level, m_capacity);
      m_balance -= bits;
      m_bigPicture = true;
      m_bigStep = static_cast<int>((bits / (3 * m_bitrate) - 1) / 0.08);
      out = Outcome::kRecode;
    } else {
      m_level = std::min(m_capacity, m_level + m_bitsPerFrame);
      m_dropFlag = false;
      m_bigPicture = false;
      m_consecutiveDrops = 0;
    }
  } else {
    if (m_level < 0 && kind >= 2) {
      m_level += bits + m_bitsPerFrame;
      m_level = std::min(m_level, m_capacity);
      m_dropFlag = true;
      m_balance -= bits;
      ++m_drops;
      out = Outcome::kDropped;
    } else {
      m_level = std::min(m_capacity, m_level + m_bitsPerFrame);
      m_dropFlag = false;
    }
  }
  return out;
}

}  // namespace h265_codec
