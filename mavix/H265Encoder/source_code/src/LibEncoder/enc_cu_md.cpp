#include "enc_cu_md.h"

#include <cstring>

#include "LibCommon/kernel_tables.h"
#include "LibCommon/transform.h"
#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

uint32_t CEncCuMd::CodeResidual(int c,
                                int x,
                                int y,
                                int log2,
                                const uint8_t* pred,
                                int tIdx,
                                int scanIdx,
                                Block* out) {
  const int N = 1 << log2;
  const uint8_t* s = m_ctb.SourceAt(c, x, y);
  const int ss = kWorkStride[c];
  alignas(16) int16_t res[32 * 32], coef[32 * 32], deq[32 * 32];
  int32_t rem[32 * 32];
  const QuantParams& q = c ? m_ctb.qC : m_ctb.qY;
  // A prediction equal to the source (most blocks of a still screen) has a transform and levels
  // of zero at every QP and reconstructs as the source: its SAD says so without the residual's
  // transform, quantiser and error.
  const bool same = g_SadFunction[log2 - 2](s, pred, ss, N, N) == 0;
  int nz = 0;
  if (same) {
    std::memset(out->levels, 0, sizeof(int16_t) * static_cast<size_t>(N * N));
  } else {
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i)
        res[j * N + i] = static_cast<int16_t>(s[j * ss + i] - pred[j * N + i]);
    g_FwdTransformFunction[tIdx](res, coef, N, N, m_ctb.scratch);
    const int shift = q.qbitsBase - log2;
    nz = g_QuantFunction[log2 - 2](coef, out->levels, N, q.scale, q.roundingFactor << (shift - 9),
                                   shift, rem);
  }
  out->log2 = log2;
  out->scanIdx = scanIdx;
  if (m_ctb.param->signHiding && nz > 1)
    nz = SignDataHiding(out->levels, coef, N, rem, nz, log2, out->scanIdx);
  out->nz = nz;
  // Coded anew: the cached price no longer holds.
  out->price.levels = out->levels;
  out->price.log2N = log2;
  out->price.scanIdx = out->scanIdx;
  out->price.nonZero = nz;
  out->price.dcOnly = nz == 1 && out->levels[0] != 0;
  out->price.priced = false;
  uint8_t* d = m_ctb.RecAt(c, x, y);
  const int ds = kWorkStride[c];
  if (nz) {
    const int dshift = log2 + q.deShiftAdjust;
    g_DeQuantFunction[log2 - 2](out->levels, deq, N, q.deScale, 1 << (dshift - 1), dshift);
    g_InvTransformFunction[tIdx](deq, d, pred, N, ds, N, m_ctb.scratch);
  } else {
    for (int j = 0; j < N; ++j)
      std::memcpy(d + j * ds, pred + j * N, N);
  }
  out->ts = false;
  if (same)
    return 0;
  const uint32_t sse = g_SseFunction[log2 - 2](s, d, ss, ds);
  if (log2 != 2 || !m_ctb.param->transformSkip || nz == 0)
    return sse;
  return TransformSkipTrial(c, x, y, pred, res, sse, out);
}

uint32_t CEncCuMd::TransformSkipTrial(int c,
                                      int x,
                                      int y,
                                      const uint8_t* pred,
                                      const int16_t* res,
                                      uint32_t sse,
                                      Block* out) {
  // The coded 4x4 block again without its transform; kept only when it costs less.
  const QuantParams& q = c ? m_ctb.qC : m_ctb.qY;
  alignas(16) int16_t shifted[16], levels[16];
  int32_t rem[16];
  std::memcpy(shifted, res, sizeof(shifted));
  int nz = TransformSkipQuant4x4(shifted, levels, 4, q.scale, q.qbitsBase, q.roundingFactor, rem);
  if (m_ctb.param->signHiding && nz > 1)
    nz = SignDataHiding(levels, shifted, 4, rem, nz, 2, out->scanIdx);
  if (nz == 0)
    return sse;
  alignas(16) uint8_t rec[16];
  TransformSkipRecon4x4(levels, rec, pred, 4, 4, 4, m_ctb.scratch, q.deScale, q.deShiftAdjust);
  const uint8_t* s = m_ctb.SourceAt(c, x, y);
  const uint32_t sseTs = g_SseFunction[0](s, rec, kWorkStride[c], 4);
  const int slot = kCtxTransformSkip + (c ? 1 : 0);
  const uint32_t bits =
      RoughCoeffBits(out->levels, 2, out->scanIdx, out->nz) + BinPrice(m_ctb.ctx, slot, 0);
  const uint32_t bitsTs =
      RoughCoeffBits(levels, 2, out->scanIdx, nz) + BinPrice(m_ctb.ctx, slot, 1);
  if (AddCost(sseTs, BitsCost(bitsTs, m_ctb.lambda)) >= AddCost(sse, BitsCost(bits, m_ctb.lambda)))
    return sse;
  std::memcpy(out->levels, levels, sizeof(levels));
  out->nz = nz;
  out->ts = true;
  out->price.nonZero = nz;
  out->price.dcOnly = nz == 1 && levels[0] != 0;
  out->price.priced = false;
  uint8_t* d = m_ctb.RecAt(c, x, y);
  for (int j = 0; j < 4; ++j)
    std::memcpy(d + j * kWorkStride[c], rec + 4 * j, 4);
  return sseTs;
}

}  // namespace h265_codec
