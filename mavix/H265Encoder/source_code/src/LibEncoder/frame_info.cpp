#include "frame_info.h"

#include "enc_config.h"

namespace h265_codec {

bool createFrameInfo(FrameInfo* frame, const HevcEncParam& p, MemPool* pool) {
  frame->lines = std::make_unique<CtuLineBuffers>();
  if (!frame->lines->Create(p.alignedW, p.alignedH, pool))
    return false;
  const int rows = p.iPicHeightbyCtb;
  frame->rows.clear();
  for (int i = 0; i < (p.wpp ? rows : 1); ++i)
    frame->rows.push_back(std::make_unique<FrameInfo::Row>());
  frame->progress.reset(new std::atomic<int>[static_cast<size_t>(rows)]);
  frame->snapshots.assign(static_cast<size_t>(rows), std::vector<uint8_t>(kContextSlots));
  frame->paletteSnapshots.assign(static_cast<size_t>(rows), PalettePredictor());
  return true;
}

}  // namespace h265_codec
