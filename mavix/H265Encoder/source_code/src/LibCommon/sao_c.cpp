// Portable SAO kernels.
#include <cstring>

#include "kernels_internal.h"
#include "sao_kernels.h"

namespace h265_codec {

SaoBandFunc g_SaoBandFunction[4];
SaoEdgeFunc g_SaoEdgeHorFunction[4];
SaoEdgeFunc g_SaoEdgeHorNoLeftFunction[4];
SaoEdgeSavedLeftFunc g_SaoEdgeHorSavedLeftFunction[4];
SaoEdgeVerFunc g_SaoEdgeVerFunction[4];
SaoStatFunc g_SaoStatFunction[2];

namespace {

inline int Sign(int v) {
  return (v > 0) - (v < 0);
}

template <int W>
void BandC(const int8_t* offsets, uint8_t* p, int stride, int rows, int bandPos) {
  int table[32] = {};
  for (int k = 0; k < 4; ++k)
    if (bandPos + k < 32)
      table[bandPos + k] = offsets[k];
  for (int y = 0; y < rows; ++y, p += stride)
    for (int x = 0; x < W; ++x)
      p[x] = ClipPel(p[x] + table[p[x] >> 3]);
}

// Class 0 on one row; left: the unfiltered left neighbour of column first.
template <int W>
inline void EdgeRow(const int8_t* o5, uint8_t* p, int first, int left) {
  int prev = left;
  for (int x = first; x < W; ++x) {
    const int c = p[x];
    p[x] = ClipPel(c + o5[2 + Sign(c - prev) + Sign(c - p[x + 1])]);
    prev = c;
  }
}

template <int W>
void EdgeHorC(const int8_t* o5, uint8_t* p, int stride, int rows) {
  for (int y = 0; y < rows; ++y, p += stride)
    EdgeRow<W>(o5, p, 0, p[-1]);
}

template <int W>
void EdgeHorNoLeftC(const int8_t* o5, uint8_t* p, int stride, int rows) {
  for (int y = 0; y < rows; ++y, p += stride)
    EdgeRow<W>(o5, p, 1, p[0]);
}

template <int W>
void EdgeHorSavedLeftC(const int8_t* o5, uint8_t* p, int stride, int rows, const uint8_t* saved) {
  for (int y = 0; y < rows; ++y, p += stride)
    EdgeRow<W>(o5, p, 0, saved[y]);
}

template <int W>
void EdgeVerC(const int8_t* o5,
              uint8_t* p,
              int stride,
              int rows,
              const uint8_t* savedRow,
              bool useSaved) {
  uint8_t above[W];
  std::memcpy(above, useSaved ? savedRow : p - stride, W);
  for (int y = 0; y < rows; ++y, p += stride) {
    for (int x = 0; x < W; ++x) {
      const int c = p[x];
      p[x] = ClipPel(c + o5[2 + Sign(c - above[x]) + Sign(c - p[x + stride])]);
      above[x] = static_cast<uint8_t>(c);
    }
  }
}

void SaoStatC(const uint8_t* src,
              int ss,
              const uint8_t* rec,
              int rs,
              int row0,
              int row1,
              int col0,
              int col1,
              SaoStats* st) {
  std::memset(st, 0, sizeof(*st));
  for (int y = row0; y < row1; ++y) {
    const uint8_t* r = rec + y * rs;
    const uint8_t* s = src + y * ss;
    for (int x = col0; x < col1; ++x) {
      const int c = r[x];
      const int word = (s[x] - c) * 4096 + 1;
      st->band[c >> 3] += word;
      st->pair[2 + Sign(c - r[x - 1]) + Sign(c - r[x + 1])]
              [2 + Sign(c - r[x - rs]) + Sign(c - r[x + rs])] += word;
    }
  }
}

}  // namespace

void InstallSaoPortable() {
  g_SaoBandFunction[0] = nullptr;
  g_SaoEdgeHorFunction[0] = nullptr;
  g_SaoEdgeHorNoLeftFunction[0] = nullptr;
  g_SaoEdgeHorSavedLeftFunction[0] = nullptr;
  g_SaoEdgeVerFunction[0] = nullptr;
  g_SaoBandFunction[1] = BandC<16>;
  g_SaoBandFunction[2] = BandC<32>;
  g_SaoBandFunction[3] = BandC<64>;
  g_SaoEdgeHorFunction[1] = EdgeHorC<16>;
  g_SaoEdgeHorFunction[2] = EdgeHorC<32>;
  g_SaoEdgeHorFunction[3] = EdgeHorC<64>;
  g_SaoEdgeHorNoLeftFunction[1] = EdgeHorNoLeftC<16>;
  g_SaoEdgeHorNoLeftFunction[2] = EdgeHorNoLeftC<32>;
  g_SaoEdgeHorNoLeftFunction[3] = EdgeHorNoLeftC<64>;
  g_SaoEdgeHorSavedLeftFunction[1] = EdgeHorSavedLeftC<16>;
  g_SaoEdgeHorSavedLeftFunction[2] = EdgeHorSavedLeftC<32>;
  g_SaoEdgeHorSavedLeftFunction[3] = EdgeHorSavedLeftC<64>;
  g_SaoEdgeVerFunction[1] = EdgeVerC<16>;
  g_SaoEdgeVerFunction[2] = EdgeVerC<32>;
  g_SaoEdgeVerFunction[3] = EdgeVerC<64>;
}

void InstallSaoStatPortable() {
  g_SaoStatFunction[0] = SaoStatC;
  g_SaoStatFunction[1] = SaoStatC;
}

}  // namespace h265_codec
