// The base of the CU mode deciders (intra, inter, palette): the CTU's shared working data and the
// residual coding of one block that every decider and the CTU's syntax writing use.
#pragma once

#include <cstdint>

#include "bit_counter.h"
#include "ctb_data.h"

namespace h265_codec {

class CEncCuMd {
 public:
  // One coded block: its levels and how they are scanned and priced.
  struct Block {
    int16_t levels[32 * 32];
    int nz = 0;
    int log2 = 2;
    int scanIdx = 0;
    bool ts = false;         // a 4x4 block kept in transform skip
    CoeffPriceRecord price;  // filled and cleared by CodeResidual
  };

  explicit CEncCuMd(CtbData& ctb) : m_ctb(ctb) {}
  virtual ~CEncCuMd() = default;
  CEncCuMd(const CEncCuMd&) = delete;
  CEncCuMd& operator=(const CEncCuMd&) = delete;

  // Quantises, reconstructs and prices one block against a given prediction (stride N); returns
  // the SSE of its reconstruction.
  uint32_t CodeResidual(int c,
                        int x,
                        int y,
                        int log2,
                        const uint8_t* pred,
                        int tIdx,
                        int scanIdx,
                        Block* out);

 protected:
  // The 4x4 transform-skip trial of a coded block (residual res, stride 4): the cheaper form
  // stays in out and the reconstruction; returns its SSE.
  uint32_t TransformSkipTrial(int c,
                              int x,
                              int y,
                              const uint8_t* pred,
                              const int16_t* res,
                              uint32_t sse,
                              Block* out);

  CtbData& m_ctb;
};

}  // namespace h265_codec
