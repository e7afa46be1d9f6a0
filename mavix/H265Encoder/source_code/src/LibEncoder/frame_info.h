// The picture's CTU-row state: each row's substream (one for the whole picture without
// wavefronts), the line buffers of the rows' last reconstructed lines, the rows' progress for the
// wavefront waits, and the contexts and palette predictor each row leaves for the one below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cabac_engine.h"
#include "ctu_work_area.h"
#include "palette_syntax.h"
#include "sbac_common.h"

namespace h265_codec {

struct FrameInfo {
  // One CTU row's substream (the whole picture's without wavefronts).
  struct Row {
    CSbacCommon<CEncCabacEngine> cabac;
    CSbacCommon<CabacBinRecorder> bins;  // the CTU's coding tree while its sao() is decided
    std::vector<uint8_t> stream;
    size_t size = 0;
    int qpPred = 0;
    PalettePredictor palette;  // in coding order, with palette
  };
  std::vector<std::unique_ptr<Row>> rows;
  std::unique_ptr<CtuLineBuffers> lines;
  // CTUs done per row (with wavefronts).
  std::unique_ptr<std::atomic<int>[]> progress;
  // Time the rows waited on the row above (ns, since the encoder was made).
  std::atomic<int64_t> waitAboveNs{0};
  // The contexts and palette predictor of each row after its second CTU.
  std::vector<std::vector<uint8_t>> snapshots;
  std::vector<PalettePredictor> paletteSnapshots;
};

class MemPool;
struct HevcEncParam;

// The picture's row state for the settings: the line buffers from the pool, one substream a CTU
// row with wavefronts (one for the picture without), the progress counters and the snapshots;
// false when the line buffers cannot be had.
bool createFrameInfo(FrameInfo* frame, const HevcEncParam& param, MemPool* pool);

}  // namespace h265_codec
