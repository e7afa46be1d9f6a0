#include "palette_decide.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "LibUtil/mem_pool.h"
#include "enc_config.h"

namespace h265_codec {

namespace {

constexpr int kQuantScale[6] = {26214, 23302, 20560, 18396, 16384, 14564};
constexpr int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
// More distinct (Y, Cb) pairs than this and the CU is not palette-codable.
constexpr int kMaxDistinct = 66;

bool Within(int a, int b, int limit) {
  return std::abs(a - b) <= limit;
}

struct EscapeQuant {
  int f, shift, r, largest;
  explicit EscapeQuant(int qp) {
    qp = std::clamp(qp, 0, 51);
    f = kQuantScale[qp % 6];
    shift = qp / 6 + 14;
    r = 1 << (qp / 6 + 13);
    largest = (r + f * 255) >> shift;
  }
  uint16_t Quantise(int v) const {
    return static_cast<uint16_t>(std::clamp((r + f * v) >> shift, 0, largest));
  }
};

uint8_t Dequantise(int value, int qp) {
  qp = std::clamp(qp, 0, 51);
  const int v = ((kLevelScale[qp % 6] * value) << (qp / 6)) + 32;
  return static_cast<uint8_t>(std::clamp(v >> 6, 0, 255));
}

}  // namespace

PaletteDecider::~PaletteDecider() {
  Release();
}

uint32_t PaletteDecider::Create(MemPool* pool) {
  Release();
  m_pool = pool;
  m_counts = static_cast<uint16_t*>(H265_MEM_ALLOC(65536 * sizeof(uint16_t), pool));
  m_candidates = static_cast<Colour*>(H265_MEM_ALLOC(kListSize * sizeof(Colour), pool));
  m_chosen = static_cast<Colour*>(H265_MEM_ALLOC(kListSize * sizeof(Colour), pool));
  m_scratch = static_cast<uint8_t*>(H265_MEM_ALLOC(2048, pool));
  if (!m_counts || !m_candidates || !m_chosen || !m_scratch) {
    Release();
    return kErrAlloc;
  }
  std::memset(m_counts, 0, 65536 * sizeof(uint16_t));
  return 0;
}

void PaletteDecider::Release() {
  if (!m_pool)
    return;
  for (void* p : {static_cast<void*>(m_counts), static_cast<void*>(m_candidates),
                  static_cast<void*>(m_chosen), static_cast<void*>(m_scratch)})
    if (p)
      H265_MEM_FREE(p, m_pool);
  m_counts = nullptr;
  m_candidates = m_chosen = nullptr;
  m_scratch = nullptr;
  m_pool = nullptr;
}

int PaletteDecider::ErrorLimit(int qp) {
  qp = std::clamp(qp, 0, 51);
  const float quotient =
      static_cast<float>(16384 << (qp / 6)) / static_cast<float>(kQuantScale[qp % 6]);
  return static_cast<int>(2.0 / 3.0 * quotient + 0.5);
}

bool PaletteDecider::DerivePalette(const PaletteSource& src,
                                   int qp,
                                   PalettePredictor* predictor,
                                   PaletteCu* cu) {
  const int n = 1 << src.log2;
  const int e = ErrorLimit(qp), t = e / 4;
  const uint32_t minimum = static_cast<uint32_t>(std::max(n / 2, (n * e * 4) >> 7));
  auto sampleAt = [&src](int x, int y) {
    Colour c{};
    c.y = src.y[y * src.yStride + x];
    c.u = src.cb[(y / 2) * src.cStride + x / 2];
    c.v = src.cr[(y / 2) * src.cStride + x / 2];
    c.key = (static_cast<uint32_t>(c.u) << 8) | c.y;
    return c;
  };
  // 1. The distinct (Y, Cb) pairs in order of first appearance, with their counts.
  int distinct = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const Colour c = sampleAt(x, y);
      if (m_counts[c.key] == 0) {
        if (distinct == kMaxDistinct) {
          for (int i = 0; i < distinct; ++i)
            m_counts[m_candidates[i].key] = 0;
          return false;
        }
        m_candidates[distinct++] = c;
      }
      ++m_counts[c.key];
    }
  for (int i = 0; i < distinct; ++i) {
    m_candidates[i].count = m_counts[m_candidates[i].key];
    m_counts[m_candidates[i].key] = 0;
  }
  // 2. The frequent colours, each standing for the colours near it.
  int chosen = 0;
  for (;;) {
    int best = -1;
    for (int i = 0; i < distinct; ++i)
      if (m_candidates[i].count > 0 &&
          (best < 0 || m_candidates[i].count > m_candidates[best].count))
        best = i;
    if (best < 0 || m_candidates[best].count < minimum)
      break;
    Colour& b = m_candidates[best];
    bool nearHeavy = false;
    for (int i = 0; i < distinct && !nearHeavy; ++i)
      nearHeavy = i != best && m_candidates[i].count * 2 >= b.count && m_candidates[i].count > 0 &&
                  Within(m_candidates[i].y, b.y, t) && Within(m_candidates[i].u, b.u, t) &&
                  Within(m_candidates[i].v, b.v, t);
    if (nearHeavy) {
      b.count = 0;
      continue;
    }
    m_chosen[chosen++] = b;
    m_counts[b.key] = static_cast<uint16_t>(std::min<uint32_t>(b.count, 65535));
    for (int i = 0; i < distinct; ++i)
      if (i != best && Within(m_candidates[i].y, b.y, t) && Within(m_candidates[i].u, b.u, t) &&
          Within(m_candidates[i].v, b.v, t))
        m_candidates[i].count = 0;
    b.count = 0;
  }
  const int selected = chosen;
  // 3. A sparse pass (every third row and column) counts the other samples against the chosen
  // colours, or adds them.
  bool havePrev = false, prevChosen = false;
  Colour prev{};
  int last = 0, prevMatch = -1;
  for (int y = 0; y < n; y += 3)
    for (int x = 0; x < n; x += 3) {
      const Colour c = sampleAt(x, y);
      const bool same = havePrev && c.y == prev.y && c.u == prev.u && c.v == prev.v;
      havePrev = true;
      prev = c;
      if (same) {
        if (!prevChosen && prevMatch >= 0)
          ++m_chosen[prevMatch].count;
        continue;
      }
      if (m_counts[c.key] != 0) {
        prevChosen = true;
        continue;
      }
      prevChosen = false;
      int nearest = -1;
      int nearestSad = INT32_MAX;
      auto consider = [&](int i) {
        const int sad = std::abs(c.y - m_chosen[i].y) + std::abs(c.u - m_chosen[i].u) +
                        std::abs(c.v - m_chosen[i].v);
        if (sad < nearestSad) {
          nearestSad = sad;
          nearest = i;
        }
        return sad == 0;
      };
      if (chosen > 0 && !consider(std::min(last, chosen - 1)))
        for (int i = chosen - 1; i >= 0; --i)
          if (consider(i))
            break;
      if (nearest >= 0 && Within(c.y, m_chosen[nearest].y, e) &&
          Within(c.u, m_chosen[nearest].u, e) && Within(c.v, m_chosen[nearest].v, e)) {
        ++m_chosen[nearest].count;
        last = prevMatch = nearest;
      } else if (chosen < kListSize) {
        Colour added = c;
        added.count = 1;
        m_chosen[chosen] = added;
        last = prevMatch = chosen++;
      }
    }
  for (int i = 0; i < selected; ++i)
    m_counts[m_chosen[i].key] = 0;
  // 4. By count, largest first (a selection sort: the earliest of equal counts is taken).
  for (int i = 0; i < chosen; ++i) {
    int best = i;
    for (int j = i + 1; j < chosen; ++j)
      if (m_chosen[j].count > m_chosen[best].count)
        best = j;
    std::swap(m_chosen[i], m_chosen[best]);
  }
  const int kept = std::min(chosen, kPaletteMaxSize);
  // 5. Colours close to a predictor entry take that entry's colour; the rest follow.
  cu->log2Size = src.log2;
  cu->iColorCount = 0;
  for (int p = 0; p < predictor->count; ++p)
    predictor->entries[p].reuse = 0;
  for (int p = 0; p < predictor->count; ++p) {
    PaletteEntry& pe = predictor->entries[p];
    for (int i = 0; i < kept; ++i) {
      Colour& c = m_chosen[i];
      if (c.count == 0 || !Within(c.y, pe.y, e / 3) || !Within(c.u, pe.cb, e / 3) ||
          !Within(c.v, pe.cr, e / 3))
        continue;
      c.count = 0;
      if (!pe.reuse && cu->iColorCount < kPaletteMaxSize) {
        pe.reuse = 1;
        PaletteEntry& out = cu->palette[cu->iColorCount++];
        out.y = pe.y;
        out.cb = pe.cb;
        out.cr = pe.cr;
        out.reuse = 1;
      }
    }
  }
  for (int i = 0; i < kept && cu->iColorCount < kPaletteMaxSize; ++i) {
    if (m_chosen[i].count == 0)
      continue;
    PaletteEntry& out = cu->palette[cu->iColorCount++];
    out.y = m_chosen[i].y;
    out.cb = m_chosen[i].u;
    out.cr = m_chosen[i].v;
    out.reuse = 0;
  }
  return true;
}

uint32_t MapToPalette(const PaletteSource& src, int qpY, int qpC, PaletteCu* cu) {
  const int n = 1 << src.log2;
  cu->log2Size = src.log2;
  const EscapeQuant ql(qpY), qc(qpC);
  const int threshold = 3 * static_cast<int>(std::pow(2.0, ql.shift) / ql.f * 2.0 / 3.0 + 0.5);
  std::memset(cu->escapeMark, 0, static_cast<size_t>(n) * n);
  cu->escape = false;
  uint32_t distortion = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int r = y * n + x;
      const int sy = src.y[y * src.yStride + x];
      const int su = src.cb[(y / 2) * src.cStride + x / 2];
      const int sv = src.cr[(y / 2) * src.cStride + x / 2];
      int best = 32767, bestIdx = 0;
      for (int i = 0; i < cu->iColorCount && best > 0; ++i) {
        const PaletteEntry& p = cu->palette[i];
        const int sad = std::abs(sy - p.y) + std::abs(su - p.cb) + std::abs(sv - p.cr);
        if (sad < best) {
          best = sad;
          bestIdx = i;
        }
      }
      cu->index[r] = static_cast<uint16_t>(bestIdx);
      distortion += static_cast<uint32_t>(best);
      if (cu->iColorCount == 0 || best > threshold) {
        cu->escapeMark[r] = 1;
        cu->escape = true;
        cu->escY[r] = ql.Quantise(sy);
        if ((x & 1) == 0 && (y & 1) == 0) {
          cu->escCb[r] = qc.Quantise(su);
          cu->escCr[r] = qc.Quantise(sv);
        }
      }
    }
  return distortion;
}

void ReconstructPaletteLuma(const PaletteCu& cu, int qpY, uint8_t* dst, int stride) {
  const int n = cu.Size();
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int r = y * n + x;
      dst[y * stride + x] =
          cu.escapeMark[r] ? Dequantise(cu.escY[r], qpY) : cu.palette[cu.index[r]].y;
    }
}

void ReconstructPaletteChroma(const PaletteCu& cu, int qpC, uint8_t* cb, uint8_t* cr, int stride) {
  const int n = cu.Size();
  for (int y = 0; y < n / 2; ++y)
    for (int x = 0; x < n / 2; ++x) {
      const int r = 2 * y * n + 2 * x;
      if (cu.escapeMark[r]) {
        cb[y * stride + x] = Dequantise(cu.escCb[r], qpC);
        cr[y * stride + x] = Dequantise(cu.escCr[r], qpC);
      } else {
        cb[y * stride + x] = cu.palette[cu.index[r]].cb;
        cr[y * stride + x] = cu.palette[cu.index[r]].cr;
      }
    }
}

}  // namespace h265_codec
