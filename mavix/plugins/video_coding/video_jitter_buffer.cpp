#include "plugins/video_coding/video_jitter_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
#include "plugins/video_coding/video_coding_cells.h"

namespace {

constexpr int32_t kReadyLimit = 100;

uint64_t jb_now_ms() {
  return static_cast<uint64_t>(mx_time_tick_ms());
}

mx_video_jitter_buffer* jb_of(void* context) {
  auto* cell = static_cast<mx_cell*>(context);
  return cell ? static_cast<mx_video_jitter_buffer*>(cell->priv) : nullptr;
}

void jb_report_broken(mx_video_jitter_buffer* jb, int32_t gidx, int32_t fidx) {
  mx_variant_s* d = mx_variant_new_dict();
  if (!d)
    return;
  mx_vdict_set_int32(d, "gop_index", gidx);
  mx_vdict_set_int32(d, "frame_index", fidx);
  mx_vdict_set_uint32(d, "jitbuffer_continus_failed_num",
                      static_cast<uint32_t>(jb->continuous_failures));
  if (jb->broken_signal)
    mx_signal_emit(jb->broken_signal, d);
  mx_variant_release(d);
}

void jb_emit(mx_video_jitter_buffer* jb, FrameForDec* f) {
  if (jb->cell && jb->cell->s_out)
    mx_signal_emit(jb->cell->s_out, f);
  mx_video_frame_record_unref(f);
}

// Unlinks and frees a frame package; no other one keeps pointing at it.
void jb_remove_at(mx_video_jitter_buffer* jb, size_t i) {
  mx_video_frame_pkg* p = jb->packages[i];
  jb->packages.erase(jb->packages.begin() + static_cast<ptrdiff_t>(i));
  for (mx_video_frame_pkg* q : jb->packages) {
    if (q->linked == p)
      q->linked = nullptr;
  }
  mx_video_frame_pkg_free(p);
  jb->package_count = std::max(0, jb->package_count - 1);
}

void jb_remove(mx_video_jitter_buffer* jb, mx_video_frame_pkg* p) {
  auto it = std::find(jb->packages.begin(), jb->packages.end(), p);
  if (it != jb->packages.end())
    jb_remove_at(jb, static_cast<size_t>(it - jb->packages.begin()));
}

void jb_clear_ready(mx_video_jitter_buffer* jb) {
  for (FrameForDec* f : jb->ready)
    mx_video_frame_record_unref(f);
  jb->ready.clear();
  jb->m_nlstFrameCount = 0;
}

// A complete big frame out of its cuts; false when the cuts are not all there yet.
bool jb_join_cuts(mx_video_jitter_buffer* jb, mx_video_frame_pkg* pkg, uint32_t ts) {
  MX_LOGD("BIGFrameCut GOP %d Frame %d TimeStamp %u FrameCunNum %d nFrameCutSeq %d", pkg->gidx,
          pkg->fidx, ts, pkg->cut_count, pkg->nFrameCutSeq);
  int32_t complete = 0;
  int64_t total = 0;
  for (mx_video_frame_pkg* p : jb->packages) {
    if (p->fidx == pkg->fidx && p->gidx == pkg->gidx && p->m_nNetPkgType == kMxFramePkgComplete) {
      ++complete;
      total += p->data_size;
    }
  }
  if (complete < pkg->cut_count || total <= 0)
    return false;
  mx_media_packet* packet = mx_media_packet_new(static_cast<uint32_t>(total));
  if (!packet)
    return false;
  jb->cut_table.assign(static_cast<size_t>(pkg->cut_count), nullptr);
  for (mx_video_frame_pkg* p : jb->packages) {
    if (p->fidx == pkg->fidx && p->gidx == pkg->gidx && p->m_nNetPkgType == kMxFramePkgComplete &&
        p->nFrameCutSeq >= 0 && p->nFrameCutSeq < pkg->cut_count)
      jb->cut_table[static_cast<size_t>(p->nFrameCutSeq)] = p;
  }
  uint32_t used = 0;
  for (mx_video_frame_pkg* p : jb->cut_table) {
    if (!p)
      continue;
    int32_t written = 0;
    mx_video_frame_pkg_copy_cut(p, packet->data + used, &written, jb->assembly);
    used += static_cast<uint32_t>(std::max(written, 0));
  }
  packet->used = used;
  packet->write = packet->data + used;
  if (jb->assembly->packet)
    mx_media_packet_unref(jb->assembly->packet);
  jb->assembly->packet = packet;
  MX_LOGW("+++complete a BigFrame[index:%u type:%u]+++", static_cast<uint32_t>(pkg->fidx),
          static_cast<uint32_t>(pkg->frame_type));
  return true;
}

bool jb_has_frame(const FrameForDec* f) {
  return f && f->packet && f->packet->used > 0;
}

}  // namespace

void mx_video_jitter_buffer_release(mx_video_jitter_buffer* jb) {
  if (jb->ready.empty()) {
    jb->m_nlstFrameCount = 0;
    return;
  }
  if (static_cast<int32_t>(jb->ready.size()) >= kReadyLimit) {
    MX_LOGE("FrameCount > 100, size %d.", static_cast<int32_t>(jb->ready.size()));
    FrameForDec* keep = nullptr;
    for (FrameForDec* f : jb->ready) {
      if (f->frame_type == 0)
        keep = f;
    }
    for (FrameForDec* f : jb->ready) {
      if (f != keep)
        mx_video_frame_record_unref(f);
    }
    jb->ready.clear();
    jb->m_nlstFrameCount = 0;
    if (!keep)
      return;
    jb->last_sent_gidx = static_cast<int32_t>(keep->gidx);
    jb->last_sent_fidx = static_cast<int32_t>(keep->fidx);
    jb->last_sent_type = static_cast<int32_t>(keep->frame_type);
    jb_emit(jb, keep);
    return;
  }
  FrameForDec* e = jb->ready.front();
  const uint64_t now = jb_now_ms();
  mx_stat_window_add_value(&jb->delay_window, now - e->timestamp);
  if (mx_stat_period_due(&jb->delay_window, static_cast<int64_t>(e->timestamp))) {
    MX_LOGE("check delay cap2release ts %u, diff:%u, max:%u", e->timestamp,
            static_cast<uint32_t>(mx_stat_window_avg(&jb->delay_window, 1)),
            static_cast<uint32_t>(now - e->timestamp));
    mx_stat_window_roll(&jb->delay_window);
  }
  ++jb->taken;
  jb->ready.pop_front();
  jb->m_nlstFrameCount = static_cast<int32_t>(jb->ready.size());
  const int32_t back = jb->last_sent_gidx - static_cast<int32_t>(e->gidx);
  const bool both7 = jb->last_sent_type == 7 && e->frame_type == 7;
  const bool neither7 = jb->last_sent_type != 7 && e->frame_type != 7;
  if (e->frame_type != 0 && back >= 1 && back <= 50 && (both7 || neither7)) {
    MX_LOGE("FrameDisorder Drop too: Last gopidx:%d frmidx:%d Cur gopidx:%d frmidx:%d",
            jb->last_sent_gidx, jb->last_sent_fidx, e->gidx, e->fidx);
    ++jb->continuous_failures;
    jb_report_broken(jb, static_cast<int32_t>(e->gidx), static_cast<int32_t>(e->fidx));
    mx_video_frame_record_unref(e);
    return;
  }
  jb->last_sent_gidx = static_cast<int32_t>(e->gidx);
  jb->last_sent_fidx = static_cast<int32_t>(e->fidx);
  jb->last_sent_type = static_cast<int32_t>(e->frame_type);
  ++jb->sent;
  jb->continuous_failures = 0;
  jb_emit(jb, e);
}

void mx_video_jitter_buffer_queue(mx_video_jitter_buffer* jb, FrameForDec* f, bool release) {
  if (f->frame_type == 0 && static_cast<int32_t>(jb->ready.size()) >= kReadyLimit) {
    MX_LOGE("QueryFrame ERROR!!! recv buf overflow. m_nlstFrameCount = %d",
            static_cast<int32_t>(jb->ready.size()));
    jb_clear_ready(jb);
  }
  jb->ready.push_back(f);
  jb->m_nlstFrameCount = static_cast<int32_t>(jb->ready.size());
  // A finished frame goes on in the same call: waiting for the next frame's first package
  // would hold every frame back by a frame interval.
  if (release) {
    while (!jb->ready.empty() && static_cast<int32_t>(jb->ready.size()) < kReadyLimit)
      mx_video_jitter_buffer_release(jb);
  }
}

int32_t mx_video_jitter_buffer_write(mx_video_jitter_buffer* jb, mx_msg* msg) {
  if (!jb || !msg || mx_msg_len(msg) == 0)
    return 0;
  mx_buffer_pos* pos = mx_msg_pos(msg);
  uint8_t* h = pos->read;
  const uint32_t len = mx_msg_len(msg);
  if (len < 12)
    return 0;
  uint32_t ts;
  memcpy(&ts, h, 4);
  const uint8_t sub_type = h[4];
  const uint8_t frame_type = h[5];
  const uint8_t pidx = h[6];
  const uint8_t b9 = h[9];
  const int32_t fidx = h[10];
  const int32_t gidx = h[11];
  // Step 2: the sub type.
  if (frame_type == 0) {
    MX_LOGD("WriteData GOP:%d Frame:%d Pkt:%d Len:%u", gidx, fidx, pidx, len);
    if (sub_type != jb->m_nLastAVType) {
      jb->m_nLastAVType = sub_type;
      MX_LOGE("Recv first I Frame nSubType: %d gidx %d fidx %d pidx %d", sub_type, gidx, fidx,
              pidx);
    }
  } else if (sub_type != jb->m_nLastAVType && frame_type != 7 && jb->m_nLastAVType != 0 &&
             jb->brondel_scene != 5) {
    MX_LOGE(
        "In jitter write data: SubType %d is diff to m_nLastAVType %d FramePriv %d gidx %d fidx "
        "%d pidx %d.",
        sub_type, jb->m_nLastAVType, frame_type, gidx, fidx, pidx);
    return 0;
  }
  // Step 3: the output slot.
  if (!jb->assembly) {
    jb->assembly = mx_video_frame_record_new();
    if (!jb->assembly)
      return MX_ENOMEM;
  }
  mx_video_frame_pkg* pkg = nullptr;
  do {
    // Step 4: a package of the frame that finished last.
    if (fidx == jb->last_fidx && gidx == jb->last_gidx)
      break;
    // Step 5.
    if (b9 & 0x80)
      jb->fec_mode = 1;
    // Step 6: typed parts.
    int32_t cut_count = 1, cut_seq = 0;
    uint32_t offset = 0;
    const int kind = b9 & 0x1F;
    bool stop = false;
    if (kind >= 11 && kind <= 20) {
      for (int i = 0; i < kind - 10; ++i) {
        if (12 + offset + 2 > len) {
          stop = true;
          break;
        }
        const uint8_t* part = h + 12 + offset;
        const uint8_t plen = part[0];
        const uint8_t ptype = part[1];
        if (plen < 2 || 12 + offset + plen > len) {
          stop = true;
          break;
        }
        if (ptype == 2) {
          stop = true;
          break;
        }
        if (ptype == 1 && plen >= 4) {
          cut_count = part[2];
          cut_seq = part[3];
        } else if (ptype == 4 && plen >= 3) {
          const uint8_t v = part[2];
          if (v & 0x2)
            jb->assembly->decode_flags = 1;
          if (v & 0x4)
            jb->assembly->decode_flags |= 2;
          jb->assembly->nTpSkipfrmNum = v >> 3;
          if (jb->assembly->nTpSkipfrmNum)
            MX_LOGD("FrameForDec.nTpSkipfrmNum:%d", jb->assembly->nTpSkipfrmNum);
        }
        offset += plen;
      }
    }
    if (stop)
      break;
    if (cut_count < 1)
      cut_count = 1;
    // Step 7: a GOP switch drops the frame packages of other GOPs.
    if (fidx == 0 && gidx != jb->current_gidx) {
      MX_LOGD("gidx switch curr %u recv %u", static_cast<uint32_t>(jb->current_gidx),
              static_cast<uint32_t>(gidx));
      jb->current_gidx = gidx;
      for (size_t i = 0; i < jb->packages.size();) {
        mx_video_frame_pkg* p = jb->packages[i];
        if (p->gidx != gidx) {
          MX_LOGD("!!!---clear frame:  gIdx %3d fIdx %2d reN %2d totN %2d PkgN %2d FecN %2d",
                  p->gidx, p->fidx, p->received, p->m_nPkgCount + p->m_nFecCount, p->m_nPkgCount,
                  p->m_nFecCount);
          jb_remove_at(jb, i);
        } else {
          ++i;
        }
      }
    }
    // Step 8: frames under reference control that never finished are reported once.
    for (mx_video_frame_pkg* p : jb->packages) {
      if (p->frame_type == 7 && !(p->gidx == gidx && p->fidx == fidx) && !p->reported) {
        p->reported = 1;
        jb_report_broken(jb, p->gidx, p->fidx);
      }
    }
    // Step 9: the frame package of this package.
    const bool was_empty = jb->packages.empty();
    for (size_t i = 0; i < jb->packages.size();) {
      mx_video_frame_pkg* p = jb->packages[i];
      if (p->fidx != fidx || p->gidx != gidx || p->nFrameCutSeq != cut_seq) {
        ++i;
        continue;
      }
      if (p->timestamp != ts) {
        MX_LOGE(
            "delete find  frame [framecount %d][gop:%d] [frameindex%d] add pkg %d "
            "size:%d ,LastTimeStamp:%u CurTimeStamp:%u",
            jb->package_count, gidx, fidx, pidx, len, p->timestamp, ts);
        jb_remove_at(jb, i);
        continue;
      }
      if (p->m_nNetPkgType == kMxFramePkgBroken) {
        MX_LOGE(" delete error  [%d][%d][%d]", gidx, fidx, pidx);
        jb_remove_at(jb, i);
        break;
      }
      pkg = p;
      break;
    }
    bool fresh = false;
    if (!pkg) {
      pkg = mx_video_frame_pkg_new(fidx, gidx, static_cast<int32_t>(len - offset), cut_count,
                                   cut_seq, frame_type, 0, 1);
      if (!pkg)
        break;
      pkg->timestamp = ts;
      pkg->sub_type = sub_type;
      jb->packages.push_back(pkg);
      ++jb->package_count;
      fresh = true;
      MX_LOGD(
          "insert frame [framecount%d] [gop:%d][frameindex %d]   pkgindex is [pkgindex%d] "
          "size:%d",
          jb->package_count, gidx, fidx, pidx, len);
    }
    // Step 10: the earlier frame of a two-frame FEC group.
    if (!(fresh && was_empty) && (b9 & 0x80) && !pkg->linked) {
      const int32_t fec_idx = (b9 >> 5) & 0x7;
      for (mx_video_frame_pkg* p : jb->packages) {
        if (p != pkg && p->fecIdx == fec_idx && (fidx - p->fidx == 1 || fidx - p->fidx == 2)) {
          pkg->linked = p;
          MX_LOGD("---fec_dec: find one mulfrm, cfidx %2d sfidx %2d idxD %1d gidx %3d", fidx,
                  p->fidx, fidx - p->fidx, gidx);
          break;
        }
      }
    }
    // Step 11: the typed parts go; the base sits right before the data.
    if (offset) {
      memmove(h + offset, h, 12);
      pos->read += offset;
    }
    if (jb->fec_mode)
      fec_dec(pkg, msg, jb->assembly);
    else
      mx_video_frame_pkg_write(pkg, msg, jb->assembly);
    // Step 12: cuts and finishing.
    if (cut_count > 1 && pkg->m_nNetPkgType == kMxFramePkgComplete) {
      if (!jb_join_cuts(jb, pkg, ts))
        break;
    }
    if (jb_has_frame(jb->assembly) || pkg->m_nNetPkgType == kMxFramePkgBroken) {
      if (cut_count > 1)
        MX_LOGD("BIGFrame:  GOP %d Frame %d TimeStamp %u DataLen %d", gidx, fidx, ts,
                jb->assembly->packet ? static_cast<int32_t>(jb->assembly->packet->used) : 0);
      if (mx_video_frame_pkg* partner = pkg->linked)
        jb_remove(jb, partner);
      jb->last_fidx = pkg->fidx;
      jb->last_gidx = pkg->gidx;
      if (!pkg->keep)
        jb_remove(jb, pkg);
    }
  } while (false);
  // Step 13: a finished frame is queued and handed on; otherwise a ready frame may go.
  if (jb_has_frame(jb->assembly)) {
    FrameForDec* f = jb->assembly;
    jb->assembly = nullptr;
    if (f->timestamp == 0)
      f->timestamp = ts;
    f->second_frame = nullptr;
    f->second_frame_len = 0;
    mx_video_jitter_buffer_queue(jb, f, true);
    return 1;
  }
  mx_video_jitter_buffer_release(jb);
  return 0;
}

namespace {

int32_t jb_on_package(void* context, void* data) {
  return mx_video_jitter_buffer_write(jb_of(context), static_cast<mx_msg*>(data));
}

int32_t jb_on_low_delay(void* context, void* data) {
  auto* jb = static_cast<mx_video_jitter_buffer*>(context);
  auto* p = static_cast<mx_property*>(data);
  if (jb && p)
    jb->low_delay = mx_property_get_bool(p);
  return 0;
}

void* jb_new(mx_cell* cell) {
  auto* jb = new (std::nothrow) mx_video_jitter_buffer();
  if (!jb)
    return nullptr;
  jb->cell = cell;
  mx_stat_window_init(&jb->delay_window, false);
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  jb->broken_signal = mx_cell_signal_new(cell, "s_broken_frame");
  if (!jb->broken_signal) {
    delete jb;
    return nullptr;
  }
  return jb;
}

int32_t jb_setup(mx_cell* cell, mx_variant_s* params) {
  mx_video_jitter_buffer* jb = jb_of(cell);
  if (!jb)
    return MX_ENOMEM;
  jb->delay_clear_ratio = mx_vdict_get_uint32(params, "delay_clear_ratio", 25);
  jb->brondel_scene = mx_vdict_get_int32(params, "brondel-scene", -1);
  if (!mx_vc_plain_signals(cell))
    return MX_ENOMEM;
  mx_signal_connect(cell->s_in, jb_on_package, cell);
  if (!mx_vc_watch_property(cell, "low-delay-mode", false, jb_on_low_delay, jb))
    return MX_ENOMEM;
  return 0;
}

void jb_destroy(mx_cell* cell) {
  mx_video_jitter_buffer* jb = jb_of(cell);
  if (!jb)
    return;
  mx_vc_unwatch_property(cell, "low-delay-mode", jb_on_low_delay, jb);
  mx_video_frame_record_unref(jb->assembly);
  MX_LOGI("free frame for dec size:%u", static_cast<uint32_t>(jb->ready.size()));
  jb_clear_ready(jb);
  MX_LOGI("free frame pkg size:%u", static_cast<uint32_t>(jb->packages.size()));
  for (mx_video_frame_pkg* p : jb->packages)
    mx_video_frame_pkg_free(p);
  jb->packages.clear();
  if (jb->taken && jb->sent)
    MX_LOGD("NEWGOPLOG: DecSucRate::sucrate:%d,RecFrmNum:%d,SendToDecFrmNum: %d",
            jb->sent * 100 / jb->taken, jb->taken, jb->sent);
  delete jb;
  cell->priv = nullptr;
}

}  // namespace

const mx_cell_class mx_video_jitter_buffer_class = {
    "video_jitter_buffer", jb_new,  jb_destroy,        jb_setup,
    mx_vc_start_nothing,   nullptr, mx_vc_stop_nothing};
