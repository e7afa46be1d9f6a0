#include "enc_config.h"

#include <algorithm>

namespace h265_codec {

HevcEncConfig DefaultConfig(int presetCode, int complexity) {
  HevcEncConfig c;
  c.presetCode = presetCode;
  c.complexity = complexity;
  c.refCount = complexity == 0 ? 3 : 1;
  c.wideSearch = presetCode == 5 ? 1 : 0;
  const bool intraFull = presetCode == 5 || presetCode == 6 || complexity == 0 || complexity == 2;
  c.intraSwitch1 = c.intraSwitch2 = intraFull ? 1 : 0;
  c.signHiding = (complexity == 0 || complexity == 2) ? 1 : 0;
  c.tmvp = (complexity == 0 || complexity == 2) ? 1 : 0;
  c.interSwitch2 = complexity == 0 ? 1 : 0;
  return c;
}

bool DeriveParam(const HevcEncConfig& cfg, HevcEncParam* p) {
  if (cfg.width <= 0 || cfg.height <= 0 || cfg.frameRate <= 0)
    return false;
  p->presetCode = cfg.presetCode;
  p->frameRate = cfg.frameRate;
  p->gop = cfg.gop;
  p->gfGop = cfg.gfGop;
  p->spGop = cfg.spGop;
  p->rcGop = cfg.rcGop;
  p->bitrate = cfg.bitrate;
  p->qpMin = cfg.qpMin;
  p->qpMax = cfg.qpMax;
  p->width = cfg.width;
  p->height = cfg.height;
  p->alignedW = (cfg.width + 7) & ~7;
  p->alignedH = (cfg.height + 7) & ~7;
  p->ctuCols = (p->alignedW + 63) / 64;
  p->iPicHeightbyCtb = (p->alignedH + 63) / 64;
  p->ctuCount = p->ctuCols * p->iPicHeightbyCtb;
  p->lastColWidth = p->alignedW % 64 ? p->alignedW % 64 : 64;
  p->lastRowHeight = p->alignedH % 64 ? p->alignedH % 64 : 64;
  p->threads = std::max(1, cfg.threads);
  p->wpp = p->threads > 1 || cfg.wppWithoutThreads;
  p->iWppTaskNum = std::max(1, std::min(p->iPicHeightbyCtb, p->threads));
  // Equal QP limits fix the QP; a range turns rate control on: picture level only for preset
  // code 6 (at the QP minimum), CU QP deltas otherwise, CTU-level adaptation except for 5.
  p->rateControl = cfg.qpMin != cfg.qpMax;
  p->cuQpDelta = p->rateControl && cfg.presetCode != 6;
  p->ctuRateControl = p->cuQpDelta && cfg.presetCode != 5;
  p->initQp = std::clamp(cfg.initQp, 0, 51);
  p->secondQp = std::min(51, p->initQp + 5);
  p->searchRange = cfg.wideSearch == 1 ? 512 : 64;
  p->highestTid = std::clamp(cfg.highestTid, 0, 3);
  p->temporalLayerExp = std::clamp(cfg.temporalLayerExp, 0, 3);
  p->refCount = std::max(1, cfg.refCount);
  p->refUseFlag = cfg.refUseFlag;
  p->deblocking = cfg.deblocking != 0;
  p->sao = cfg.sao != 0;
  p->signHiding = cfg.signHiding != 0;
  p->transformSkip = cfg.transformSkip != 0;
  p->tmvp = cfg.tmvp != 0;
  p->palette = cfg.palette != 0;
  p->rangeExtension = cfg.rangeExtension != 0;
  p->fullRange = cfg.fullRange > 0;
  p->nxnIntra = cfg.intraSwitch2 != 0;
  p->nxnIntraP = cfg.intraSwitch1 != 0;
  p->fullIntraSearch = cfg.intraWord != 0;
  p->fastDecision = cfg.ctuDecision != 0;
  p->subSample = cfg.interSwitch1 != 0;
  p->refineBestOnly = cfg.interSwitch2 != 0;
  return true;
}

}  // namespace h265_codec
