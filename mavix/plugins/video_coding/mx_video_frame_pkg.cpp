#include "plugins/video_coding/mx_video_frame_pkg.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_time.h"
#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/mx_rs_fec.h"

namespace {

constexpr int32_t kFpkMinLen = 13;
constexpr int32_t kFpkMaxLen = 1512;
// Results of storing a package: stored, invalid (breaks the frame), a duplicate, or a package
// whose counts do not match the frame's (dropped).
constexpr int32_t kFpkStored = 0;
constexpr int32_t kFpkInvalid = -3;
constexpr int32_t kFpkDuplicate = -103;
constexpr int32_t kFpkMismatch = -104;

struct FrameRecordBox {
  std::atomic<int64_t> refs;
  void* context;
  mx_video_frame_release_fn release;
  FrameForDec* self;
  FrameForDec record;
};

FrameRecordBox* fpk_box(FrameForDec* r) {
  return reinterpret_cast<FrameRecordBox*>(reinterpret_cast<char*>(r) -
                                           offsetof(FrameRecordBox, record));
}

void fpk_slot_clear(mx_video_frame_slot* s) {
  if (s->msg)
    mx_msg_unref(s->msg);
  s->index = -1;
  s->length = 0;
  s->recovered = 0;
  s->msg = nullptr;
}

uint8_t* fpk_slot_data(const mx_video_frame_slot* s) {
  return s->msg ? mx_msg_data(s->msg) : nullptr;
}

void fpk_clear_all(mx_video_frame_pkg* pkg) {
  for (int i = 0; i < kMxFramePkgSlots; ++i) {
    fpk_slot_clear(&pkg->m_pRtpBuf[i]);
    fpk_slot_clear(&pkg->fec_slots[i]);
  }
}

// A zero-filled body of `length` bytes for a lost package.
bool fpk_make_buffer(mx_video_frame_slot* s, int32_t index, int32_t length) {
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(length));
  if (!m)
    return false;
  mx_buffer_pos* pos = mx_msg_pos(m);
  memset(pos->read, 0, static_cast<size_t>(length));
  pos->write = pos->read + length;
  s->index = index;
  s->length = length;
  s->recovered = 1;
  s->msg = m;
  return true;
}

int32_t fpk_codec_type(uint8_t byte) {
  switch (byte) {
    case 1:
      return 3;
    case 2:
      return 4;
    case 3:
      return 5;
    case 4:
      return 2;
    case 5:
      return 6;
    case 6:
      return 7;
    default:
      return 3;
  }
}

uint32_t fpk_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int32_t fpk_add(mx_video_frame_pkg* pkg, mx_msg* msg) {
  int32_t len = static_cast<int32_t>(mx_msg_len(msg));
  if (pkg->received > pkg->slot_limit || pkg->m_nNetPkgType == kMxFramePkgBroken ||
      len < kFpkMinLen || len > kFpkMaxLen)
    return kFpkInvalid;
  const uint8_t* h = mx_msg_data(msg);
  int32_t pidx = h[6], n = h[7], m = h[8];
  if (n == 0)
    return kFpkInvalid;
  // The counts of a frame are those of its first stored package.
  bool stored_any = pkg->received > 0;
  if (stored_any && (n != pkg->m_nPkgCount || m != pkg->m_nFecCount))
    return kFpkMismatch;
  int32_t body = len - 12;
  int32_t skip = 12;
  mx_video_frame_slot* slot;
  if (pidx < n) {
    slot = &pkg->m_pRtpBuf[pidx];
    if (slot->msg)
      return kFpkDuplicate;
    slot->length = body;
  } else {
    int32_t d = pidx - n;
    if (d > kMxFramePkgSlots - 1 || d >= m)
      return kFpkInvalid;
    slot = &pkg->fec_slots[d];
    if (slot->msg)
      return kFpkDuplicate;
    if (pkg->fecIdx >= 4 && pkg->fec_ext_size == 0) {
      // Earlier frame's four bytes, then LenDiff in 7-bit groups continued while full.
      if (len < 12 + 5)
        return kFpkInvalid;
      int32_t size = 5, at = 16;
      int32_t diff = h[16] & 0x7F;
      int32_t group = diff;
      while (group == 127) {
        if (++at >= len)
          return kFpkInvalid;
        group = h[at] & 0x7F;
        diff += group;
        ++size;
      }
      for (int i = 0; i < 4; ++i)
        pkg->earlier[i] = h[12 + i];
      pkg->LenDiff = diff;
      pkg->DiffFlag = h[16] >> 7;
      pkg->fec_ext_size = size;
    }
    if (pkg->fecIdx >= 4)
      skip += pkg->fec_ext_size;
    slot->length = len - skip;
    if (slot->length <= 0) {
      slot->length = 0;
      return kFpkInvalid;
    }
    pkg->received_fec += 1;
  }
  if (!stored_any) {
    pkg->m_nPkgCount = n;
    pkg->m_nFecCount = m;
  }
  mx_msg_ref(msg);
  slot->msg = msg;
  slot->index = pidx;
  slot->recovered = 0;
  if (pidx < n)
    pkg->data_size += body;
  mx_msg_pos(msg)->read += skip;
  return kFpkStored;
}

// Reads the info part at the start of `data` (`avail` bytes) into the record; its size, or -1
// when it does not fit.
int32_t fpk_read_info(const mx_video_frame_pkg* pkg,
                      const uint8_t* data,
                      int32_t avail,
                      FrameForDec* record,
                      int32_t* padding) {
  if (avail < 4)
    return -1;
  int32_t total = data[3] > 20 ? 0 : data[3];
  if (4 + total > avail)
    return -1;
  if (record) {
    record->ref_index = data[0];
    record->angle = data[1];
    record->codec_type = static_cast<uint32_t>(fpk_codec_type(data[2]));
    record->timestamp = pkg->timestamp;
    record->arrival_time = pkg->creation_time;
  }
  const uint8_t* tlv = data + 4;
  for (int32_t pos = 0; pos + 2 <= total;) {
    const uint8_t* t = tlv + pos;
    int32_t len = t[1] >= 21 ? 0 : t[1];
    if (pos + 2 + len <= total) {
      if (t[0] == 1 && len >= 4 && record) {
        record->crop_x = static_cast<uint16_t>(t[2] << 8 | t[3]);
        record->crop_y = static_cast<uint16_t>(t[4] << 8 | t[5]);
      } else if (t[0] == 2 && len >= 1 && record) {
        record->quality = t[2];
      } else if (t[0] == 3 && len >= 4 && padding) {
        *padding = static_cast<int32_t>(fpk_be32(t + 2) & 0x7FFFFFFF);
      }
    }
    pos += 2 + len;
  }
  return total + 4;
}

void fpk_drop_recovered(mx_video_frame_pkg* pkg) {
  int dropped = 0;
  for (int i = 0; i < kMxFramePkgSlots; ++i) {
    mx_video_frame_slot* s = &pkg->m_pRtpBuf[i];
    if (s->msg && s->recovered) {
      pkg->data_size -= s->length;
      fpk_slot_clear(s);
      ++dropped;
    }
    s = &pkg->fec_slots[i];
    if (s->msg && s->recovered) {
      fpk_slot_clear(s);
      ++dropped;
    }
  }
  if (dropped)
    MX_LOGD("feccnt %d, pkgcnt %d, gidx %d, fidx %d, pkg %d, fec %d", pkg->m_nFecCount,
            pkg->m_nPkgCount, pkg->gidx, pkg->fidx, pkg->received - pkg->received_fec,
            pkg->received_fec);
}

// Rebuilds the missing data packages of a single-frame group; true when every one is back.
bool fpk_recover(mx_video_frame_pkg* pkg, int32_t body) {
  const int32_t n = pkg->m_nPkgCount, m = pkg->m_nFecCount;
  bool any_data = false;
  int32_t empty = 0, lost_at = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (pkg->m_pRtpBuf[i].msg) {
      any_data = true;
    } else {
      ++empty;
      lost_at = i;
    }
  }
  if (!any_data)
    MX_LOGE(
        "pRtpBuff is NULL, maybe no recv data pkg, m_nPkgCount %d, fecPkgNum %d recvNum %d "
        "recvFecNum:%d",
        n, m, pkg->received, pkg->received_fec);
  if (m == 1) {
    mx_video_frame_slot* fec = &pkg->fec_slots[0];
    if (empty != 1 || !fec->msg || fec->length != body) {
      MX_LOGD("pkgnum:%d, lostcount:%d feccount%d", n, fec->msg ? empty : 1, 1);
      return false;
    }
    mx_video_frame_slot* slot = &pkg->m_pRtpBuf[lost_at];
    if (!fpk_make_buffer(slot, lost_at, body))
      return false;
    uint8_t* out = fpk_slot_data(slot);
    memcpy(out, fpk_slot_data(fec), static_cast<size_t>(body));
    for (int32_t i = 0; i < n; ++i)
      if (i != lost_at)
        mx_rs_fec_mul_add(out, fpk_slot_data(&pkg->m_pRtpBuf[i]), 1, body);
    pkg->data_size += body;
    MX_LOGD(" recovery 1 pkg data");
    return true;
  }
  if (!SetNM(pkg->coder, n, m)) {
    MX_LOGE("SetNM error! N %d M %d! gIdx %d fIdx %d FT %d", n, m, pkg->gidx, pkg->fidx,
            pkg->frame_type);
    return false;
  }
  int32_t in_id[kMxRsFecMaxCount], out_id[kMxRsFecMaxCount];
  uint8_t* data[kMxRsFecMaxCount];
  uint8_t* parity[kMxRsFecMaxCount] = {};
  int32_t r = 0, f = 0, made = 0;
  for (int32_t i = 0; i < n; ++i) {
    mx_video_frame_slot* s = &pkg->m_pRtpBuf[i];
    if (s->msg) {
      in_id[r++] = i;
    } else if (fpk_make_buffer(s, i, body)) {
      ++made;
    } else {
      return false;
    }
    data[i] = fpk_slot_data(s);
  }
  for (int32_t j = 0; j < m; ++j) {
    mx_video_frame_slot* s = &pkg->fec_slots[j];
    if (s->msg && s->length == body) {
      out_id[f++] = j;
      parity[j] = fpk_slot_data(s);
    }
  }
  MX_LOGD("N:%d M:%d input:%d fec:%d recovery %d pkg data", n, m, r, f, made);
  if (RecoveryFEC(pkg->coder, r, in_id, f, out_id, body, data, parity)) {
    MX_LOGD("RecoveryFEC Successed! N:%d M:%d input:%d fec:%d recovery %d pkg data", n, m, r, f,
            made);
    pkg->data_size += body * made;
    return true;
  }
  MX_LOGE("RecoveryFEC Failed!");
  for (int32_t i = 0; i < r; ++i)
    MX_LOGD("data pack InID=%d rtpindex=%d ", i, in_id[i]);
  for (int32_t j = 0; j < f; ++j)
    MX_LOGD("fec pack OUTID=%d rtpindex=%d", j, out_id[j] + n);
  MX_LOGE("!!!FEC_FAIL_MUL: RSFEC ERROR: N:%d M:%d input: %d fec: %d recovery %d pkg data.", n, m,
          r, f, made);
  return false;
}

// Drops the later frame of a two-frame record: its record sits behind its bytes, holding its
// packet.
void fpk_clear_second(FrameForDec* record) {
  if (record->second_frame) {
    FrameForDec later;
    memcpy(&later, record->second_frame + record->second_frame_len, sizeof later);
    if (later.packet)
      mx_media_packet_unref(later.packet);
  }
  record->second_frame = nullptr;
  record->second_frame_len = 0;
}

void fpk_set_packet(FrameForDec* record, mx_media_packet* packet) {
  fpk_clear_second(record);
  if (record->packet && record->packet != packet)
    mx_media_packet_unref(record->packet);
  record->packet = packet;
}

// The frame's bytes from its data slots; the record gets the packet.
void fpk_deliver(mx_video_frame_pkg* pkg, const uint8_t* h, bool recovered, FrameForDec* record) {
  pkg->complete = 1;
  pkg->recovered = recovered ? 1 : 0;
  pkg->m_nNetPkgType = kMxFramePkgComplete;
  uint32_t ts;
  memcpy(&ts, h, 4);
  pkg->timestamp = ts;
  if (record) {
    record->frame_type = h[5];
    record->gidx = h[11];
    record->fidx = h[10];
    record->timestamp = ts;
    record->sub_type = pkg->sub_type;
  }
  if (pkg->cut_count > 1 || !record)
    return;  // the jitter buffer joins the cuts
  const mx_video_frame_slot* first = &pkg->m_pRtpBuf[0];
  if (!first->msg) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return;
  }
  int32_t info = fpk_read_info(pkg, fpk_slot_data(first), first->length, record, nullptr);
  mx_media_packet* packet =
      info >= 0 ? mx_media_packet_new(static_cast<uint32_t>(pkg->data_size)) : nullptr;
  if (!packet) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return;
  }
  int32_t copied = 0;
  for (int32_t i = 0; i < pkg->m_nPkgCount; ++i) {
    const mx_video_frame_slot* s = &pkg->m_pRtpBuf[i];
    const uint8_t* p = fpk_slot_data(s);
    int32_t len = s->length;
    if (i == 0) {
      p += info;
      len -= info;
    }
    if (len > pkg->data_size - info - copied)
      len = pkg->data_size - info - copied;
    if (len <= 0)
      continue;
    memcpy(packet->data + copied, p, static_cast<size_t>(len));
    copied += len;
  }
  int32_t used = pkg->data_size - info;
  packet->used = static_cast<uint32_t>(used);
  packet->write = packet->data + used;
  fpk_set_packet(record, packet);
  if (copied != used) {
    MX_LOGD("data size incorrect! ");
    return;
  }
  // Another sender's 10-byte trailer at the frame's end: 0x2222, two values, 0x4444.
  if (pkg->data_size >= 27 && used >= 10) {
    const uint8_t* end = packet->data + used;
    uint16_t head, tail;
    memcpy(&head, end - 10, 2);
    memcpy(&tail, end - 2, 2);
    if (head == 0x2222 && tail == 0x4444) {
      uint32_t v1;
      uint16_t v2;
      memcpy(&v1, end - 8, 4);
      memcpy(&v2, end - 4, 2);
      record->trailer[0] = v1;
      record->trailer[1] = v2;
      packet->used = static_cast<uint32_t>(used - 10);
      packet->write = packet->data + packet->used;
    }
  }
}

// What both entry points check first: a message long enough for a base, a frame not finished
// yet, the frame index. Copies the base; false when the package goes no further.
bool fpk_enter(mx_video_frame_pkg* pkg, mx_msg* msg, uint8_t base[12], int32_t* len) {
  if (!pkg || !msg)
    return false;
  *len = static_cast<int32_t>(mx_msg_len(msg));
  if (*len < 12) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return false;
  }
  if (pkg->complete)
    return false;  // a finished frame is delivered once
  memcpy(base, mx_msg_data(msg), 12);
  if (base[10] != pkg->fidx) {
    MX_LOGD("error frameIndex [%d]", base[10]);
    MX_LOGD("error CurframeIndex[%d]  LastFrameIndex[%d]", base[10], pkg->fidx);
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return false;
  }
  return true;
}

// The frame package starts over on a first data package of another length.
void fpk_start_over(mx_video_frame_pkg* pkg, int32_t len) {
  fpk_clear_all(pkg);
  pkg->received = 0;
  pkg->received_fec = 0;
  pkg->m_nPkgCount = 0;
  pkg->m_nFecCount = 0;
  pkg->fec_ext_size = 0;
  pkg->SigPkglen = len;
}

}  // namespace

mx_video_frame_pkg* mx_video_frame_pkg_new(int32_t fidx,
                                           int32_t gidx,
                                           int32_t pkg_len,
                                           int32_t cut_count,
                                           int32_t cut_index,
                                           int32_t frame_type,
                                           int32_t matrix_kind,
                                           uint8_t info_flag) {
  auto* pkg = static_cast<mx_video_frame_pkg*>(calloc(1, sizeof(mx_video_frame_pkg)));
  if (!pkg)
    return nullptr;
  pkg->coder = mx_rs_fec_new();
  if (!pkg->coder) {
    free(pkg);
    return nullptr;
  }
  mx_rs_fec_select_matrix(pkg->coder, matrix_kind);
  pkg->fidx = fidx;
  pkg->gidx = gidx;
  pkg->SigPkglen = pkg_len;
  pkg->largest = pkg_len;
  pkg->cut_count = cut_count;
  pkg->nFrameCutSeq = cut_index;
  pkg->frame_type = frame_type;
  pkg->info_flag = info_flag;
  pkg->slot_limit = kMxFramePkgSlots;
  pkg->creation_time = static_cast<uint64_t>(mx_time_tick_ms());
  for (int i = 0; i < kMxFramePkgSlots; ++i) {
    pkg->m_pRtpBuf[i].index = -1;
    pkg->fec_slots[i].index = -1;
  }
  MX_LOGD("alloc pkg 0x%p fidx:%d gidx:%d len:%d fcn:%d fcs:%d priv:%d", static_cast<void*>(pkg),
          fidx, gidx, pkg_len, cut_count, cut_index, frame_type);
  return pkg;
}

void mx_video_frame_pkg_free(mx_video_frame_pkg* pkg) {
  if (!pkg)
    return;
  fpk_clear_all(pkg);
  mx_rs_fec_free(pkg->coder);
  free(pkg);
}

void mx_video_frame_pkg_write(mx_video_frame_pkg* pkg, mx_msg* msg, FrameForDec* record) {
  uint8_t base[12];
  int32_t len = 0;
  if (!fpk_enter(pkg, msg, base, &len))
    return;
  if (len != pkg->SigPkglen) {
    MX_LOGD("Data Len %d  error SigPkglen:%d", len, pkg->SigPkglen);
    MX_LOGD("error pkgLen[%d]  SigPkglen[%d]  nGopIndex%d,nFrameIndex%d,nPkgIndex%d", len,
            pkg->SigPkglen, base[11], base[10], base[6]);
    if (base[6] != 0 || pkg->data_size != 0)
      return;
    fpk_start_over(pkg, len);
  }
  int32_t rc = fpk_add(pkg, msg);
  if (rc == kFpkInvalid) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return;
  }
  if (rc != kFpkStored)
    return;  // a duplicate or a package of other counts: not counted
  pkg->received += 1;
  const int32_t n = pkg->m_nPkgCount, m = pkg->m_nFecCount;
  if (n == 0 || pkg->received < n)
    return;
  const int32_t body = len - 12;
  const int32_t data_count = pkg->received - pkg->received_fec;
  if (data_count == n) {
    fpk_deliver(pkg, base, false, record);
    return;
  }
  if (m == 0)
    return;  // nothing to rebuild from: wait for the missing packages
  if (fpk_recover(pkg, body)) {
    fpk_deliver(pkg, base, true, record);
    return;
  }
  MX_LOGE("---fec_recovery: fail, gIdx %3d fIdx %2d PkgCnt %2d FecCnt %2d recvCnt %2d.", pkg->gidx,
          pkg->fidx, n, m, pkg->received);
  fpk_drop_recovered(pkg);
}

void mx_video_frame_pkg_copy_cut(mx_video_frame_pkg* pkg,
                                 uint8_t* dest,
                                 int32_t* out_len,
                                 FrameForDec* record) {
  if (out_len)
    *out_len = 0;
  if (!pkg || !dest)
    return;
  const mx_video_frame_slot* first = &pkg->m_pRtpBuf[0];
  if (!first->msg) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return;
  }
  if (pkg->m_nNetPkgType != kMxFramePkgComplete)
    return;  // only a cut with every data package
  int32_t padding = 0;
  int32_t info = fpk_read_info(pkg, fpk_slot_data(first), first->length, record, &padding);
  const int32_t n = pkg->m_nPkgCount;
  const mx_video_frame_slot* last = &pkg->m_pRtpBuf[n - 1];
  int32_t last_room = n == 1 ? last->length - info : last->length;
  if (info < 0 || padding > last_room) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return;
  }
  int32_t copied = 0;
  for (int32_t i = 0; i < n; ++i) {
    const mx_video_frame_slot* s = &pkg->m_pRtpBuf[i];
    const uint8_t* p = fpk_slot_data(s);
    int32_t len = s->length;
    if (i == 0) {
      p += info;
      len -= info;
    }
    if (i == n - 1)
      len -= padding;
    if (len <= 0)
      continue;
    memcpy(dest + copied, p, static_cast<size_t>(len));
    copied += len;
  }
  if (out_len)
    *out_len = copied;
  if (record) {
    record->gidx = static_cast<uint32_t>(pkg->gidx);
    record->fidx = static_cast<uint32_t>(pkg->fidx);
    record->frame_type = static_cast<uint32_t>(pkg->frame_type);
    record->timestamp = pkg->timestamp;
  }
}

FrameForDec* mx_video_frame_record_new() {
  auto* box = static_cast<FrameRecordBox*>(calloc(1, sizeof(FrameRecordBox)));
  if (!box)
    return nullptr;
  new (&box->refs) std::atomic<int64_t>(1);
  box->self = &box->record;
  return &box->record;
}

FrameForDec* mx_video_frame_record_ref(FrameForDec* record) {
  if (record)
    fpk_box(record)->refs.fetch_add(1, std::memory_order_relaxed);
  return record;
}

void mx_video_frame_record_unref(FrameForDec* record) {
  if (!record)
    return;
  FrameRecordBox* box = fpk_box(record);
  if (box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  if (box->release)
    box->release(box->context, record);
  fpk_clear_second(record);
  if (record->packet)
    mx_media_packet_unref(record->packet);
  free(box);
}

void mx_video_frame_record_set_release(FrameForDec* record,
                                       mx_video_frame_release_fn release,
                                       void* context) {
  if (!record)
    return;
  FrameRecordBox* box = fpk_box(record);
  box->release = release;
  box->context = context;
}

// Two-frame FEC groups: the later frame's data packages continue the earlier frame's package
// indices and its FEC packages cover both. Position l of the group lives in the earlier frame
// package's slots below the earlier frame's count and in this frame package's slots above.
namespace {

struct FpkGroup {
  mx_video_frame_pkg* pkg;
  mx_video_frame_pkg* other;  // the earlier frame, or null
  int32_t count;              // positions held by the earlier frame
  mx_video_frame_slot* slot(int32_t l) {
    return l < count ? &other->m_pRtpBuf[l] : &pkg->m_pRtpBuf[l];
  }
  mx_video_frame_pkg* owner(int32_t l) { return l < count ? other : pkg; }
};

// Length of a frame's packages as received: slot 0 for a one-package frame, else the first
// received (not rebuilt) slot among 0..N-2; 0 when there is none.
int32_t fpk_first_len(const mx_video_frame_pkg* p) {
  const int32_t n = p->m_nPkgCount;
  if (n == 1 && p->m_pRtpBuf[0].msg && !p->m_pRtpBuf[0].recovered)
    return p->m_pRtpBuf[0].length;
  for (int32_t i = 0; i + 1 < n && i < kMxFramePkgSlots; ++i)
    if (p->m_pRtpBuf[i].msg && !p->m_pRtpBuf[i].recovered)
      return p->m_pRtpBuf[i].length;
  return 0;
}

// 0 failed, 1 recovered, 2 no FEC or nothing to do, 3 nothing lost.
int32_t fpk_fec_recovery(mx_video_frame_pkg* pkg, int32_t body) {
  mx_video_frame_pkg* p = pkg->linked;
  FpkGroup g{pkg, p, p ? p->m_nPkgCount : 0};
  const int32_t n = pkg->m_nPkgCount, m = pkg->m_nFecCount;
  if (pkg->m_nNetPkgType == kMxFramePkgBroken || g.count > n || body <= 0)
    return 0;
  int32_t present = 0, lost_at = -1;
  for (int32_t l = 0; l < n; ++l) {
    if (g.slot(l)->msg)
      ++present;
    else
      lost_at = l;
  }
  if (present == n)
    return m > 0 ? 3 : 2;
  if (m == 0)
    return 0;  // a package is missing and nothing can rebuild it: wait
  if (m == 1) {
    mx_video_frame_slot* fec = &pkg->fec_slots[0];
    if (present != n - 1 || !fec->msg) {
      MX_LOGE("!!!FEC_FAIL_ONE: PkgNum: %2d, lostcount:%d feccount %d", n, n - present,
              fec->msg ? 1 : 0);
      return 0;
    }
    mx_video_frame_slot* s = g.slot(lost_at);
    if (!fpk_make_buffer(s, lost_at, body)) {
      MX_LOGD("!!!FEC_FAIL_ONE: m_pRtpBuf[%d].pRtp is NULL! ", lost_at);
      return 0;
    }
    uint8_t* out = fpk_slot_data(s);
    mx_rs_fec_mul_add(out, fpk_slot_data(fec), 1, std::min(fec->length, body));
    for (int32_t l = 0; l < n; ++l)
      if (l != lost_at)
        mx_rs_fec_mul_add(out, fpk_slot_data(g.slot(l)), 1, std::min(g.slot(l)->length, body));
    g.owner(lost_at)->data_size += body;
    MX_LOGD("!!!FEC: recovery 1 pkg data, lostIdx %2d m_nPkgCount %2d nOtherFrmPkgCount %2d.",
            lost_at, n, g.count);
    return 1;
  }
  if (!SetNM(pkg->coder, n, m)) {
    MX_LOGE("SetNM 2 error! N %d M %d! gIdx %d fIdx %d FT %d", n, m, pkg->gidx, pkg->fidx,
            pkg->frame_type);
    return 0;
  }
  if (m > 254 || n > 254) {
    MX_LOGE(
        "!!!FEC_FAIL_MUL: RSFEC ERROR: m_nFecCount: %d >= _countof(puPackOutID):%d, PkgCount %d", m,
        kMxFramePkgSlots, n);
    return 0;
  }
  // Received packages shorter than the group's length take part zero-padded, in a copy.
  auto* scratch =
      static_cast<uint8_t*>(calloc(static_cast<size_t>(n + m), static_cast<size_t>(body)));
  if (!scratch)
    return 0;
  int32_t in_id[kMxRsFecMaxCount], out_id[kMxRsFecMaxCount];
  uint8_t* data[kMxRsFecMaxCount];
  uint8_t* parity[kMxRsFecMaxCount] = {};
  int32_t r = 0, f = 0;
  bool ok = true;
  for (int32_t l = 0; l < n && ok; ++l) {
    mx_video_frame_slot* s = g.slot(l);
    if (s->msg) {
      in_id[r++] = l;
      uint8_t* copy = scratch + static_cast<size_t>(l) * static_cast<size_t>(body);
      memcpy(copy, fpk_slot_data(s), static_cast<size_t>(std::min(s->length, body)));
      data[l] = copy;
    } else if (fpk_make_buffer(s, l, body)) {
      data[l] = fpk_slot_data(s);
    } else {
      MX_LOG(l < g.count ? 2 : 5, "!!!FEC_FAIL_MUL: new %d rtp buf fail", l);
      ok = false;
    }
  }
  for (int32_t j = 0; j < m && ok; ++j) {
    mx_video_frame_slot* s = &pkg->fec_slots[j];
    if (!s->msg)
      continue;
    uint8_t* copy = scratch + static_cast<size_t>(n + j) * static_cast<size_t>(body);
    memcpy(copy, fpk_slot_data(s), static_cast<size_t>(std::min(s->length, body)));
    parity[j] = copy;
    out_id[f++] = j;
  }
  if (ok) {
    MX_LOGD("N:%d M:%d input:%d fec:%d recovery %d pkg data", n, m, r, f, n - r);
    ok = RecoveryFEC(pkg->coder, r, in_id, f, out_id, body, data, parity);
  }
  free(scratch);
  if (ok) {
    MX_LOGD("RecoveryFEC Successed!");
    for (int32_t l = 0; l < n; ++l)
      if (g.slot(l)->recovered)
        g.owner(l)->data_size += body;
    return 1;
  }
  MX_LOGE("RecoveryFEC Failed!");
  MX_LOGE(
      "!!!FEC_FAIL_MUL: first info, gidx %3d fidx %2d PxF %2dx%2d In %2d Out %2d receCnt %2d "
      "receFecN %2d OtherC %2d PkgLen %4d SigPL %4d MazS %4d, p %p.",
      pkg->gidx, pkg->fidx, n, m, r, f, pkg->received, pkg->received_fec, g.count, body,
      pkg->SigPkglen, pkg->largest, static_cast<void*>(pkg));
  if (p)
    MX_LOGE(
        "!!!FEC_FAIL_MUL: other info, gidx %3d fidx %2d PN %2d FN %2d receCnt %2d recvFecCnt %2d "
        "SigPL %4d MaxS %4d.",
        p->gidx, p->fidx, p->m_nPkgCount, p->m_nFecCount, p->received, p->received_fec,
        p->SigPkglen, p->largest);
  return 0;
}

// Copies the taken slots [from, to) into `packet`, the first one after its info part (read into
// `record`); rebuilt slots count `rebuilt_len` bytes. False when the info part does not fit.
bool fpk_copy_slots(mx_video_frame_pkg* pkg,
                    int32_t from,
                    int32_t to,
                    int32_t rebuilt_len,
                    mx_media_packet* packet,
                    uint32_t room,
                    FrameForDec* record) {
  bool first = true;
  uint32_t copied = 0;
  for (int32_t i = from; i < to && i < kMxFramePkgSlots; ++i) {
    const mx_video_frame_slot* s = &pkg->m_pRtpBuf[i];
    if (!s->msg)
      continue;
    const uint8_t* p = fpk_slot_data(s);
    int32_t len = s->recovered ? std::min(rebuilt_len, s->length) : s->length;
    if (first) {
      int32_t info = fpk_read_info(pkg, p, len, record, nullptr);
      if (info < 0)
        return false;
      p += info;
      len -= info;
      first = false;
    }
    if (len <= 0)
      continue;
    if (copied + static_cast<uint32_t>(len) > room)
      break;
    memcpy(packet->data + copied, p, static_cast<size_t>(len));
    copied += static_cast<uint32_t>(len);
  }
  if (first)
    return false;
  packet->used = copied;
  packet->write = packet->data + copied;
  return true;
}

// 0 failed, 1 one frame, 2 the rebuilt earlier frame and this one.
int32_t mff_get_frmdata(mx_video_frame_pkg* pkg, FrameForDec* record, int32_t body) {
  mx_video_frame_pkg* link = pkg->linked;
  if (!pkg->m_pRtpBuf[0].msg && !link) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return 0;
  }
  const uint32_t room = static_cast<uint32_t>(pkg->data_size > 0 ? pkg->data_size : 0);
  mx_media_packet* a = mx_media_packet_new(room + static_cast<uint32_t>(sizeof(FrameForDec)));
  if (!a) {
    MX_LOGE("---fec_get_frm_data: can't malloc buf, size %d.", pkg->data_size);
    return 0;
  }
  bool earlier_lost = false;
  if (pkg->fecIdx >= 4 && !link && pkg->received_fec > 0) {
    MX_LOGE("---fec_mul: lost frame, gIdx %2d fIdx %3d fecIdx %1d recvfecCnt %2d.", pkg->gidx,
            pkg->fidx, pkg->fecIdx, pkg->received_fec);
    earlier_lost = true;
  }
  int32_t f1 = link ? fpk_first_len(link) : 0;
  int32_t f2 = fpk_first_len(pkg);
  int32_t f = 0;
  for (int32_t j = 0; j < pkg->m_nFecCount && j < kMxFramePkgSlots; ++j)
    if (pkg->fec_slots[j].msg && !pkg->fec_slots[j].recovered) {
      f = pkg->fec_slots[j].length;
      break;
    }
  int32_t start = link ? link->m_nPkgCount : 0;
  if (f > 0) {
    if (f2 != f && f1 == f) {
      f2 = f - pkg->LenDiff;
    } else if (f1 != f && f2 == f) {
      f1 = f - pkg->LenDiff;
    } else if (pkg->DiffFlag == 1) {
      f1 = f;
      f2 = f - pkg->LenDiff;
    } else {
      f1 = f - pkg->LenDiff;
      f2 = f;
    }
  }
  if (f2 == 0)
    f2 = pkg->DiffFlag == 1 ? body - pkg->LenDiff : body;
  if (f1 == 0 && link)
    f1 = link->DiffFlag == 1 ? body - link->LenDiff : body;
  if (earlier_lost && pkg->m_nPkgCount >= 2) {
    for (int32_t k = 1; k < pkg->m_nPkgCount && k < kMxFramePkgSlots; ++k) {
      const mx_video_frame_slot* s = &pkg->m_pRtpBuf[k];
      const uint8_t* d = fpk_slot_data(s);
      if (d && s->length >= 20 && d[16] == 0 && d[17] == 0 && d[18] == 0 && d[19] == 1)
        start = k;
    }
  }
  if (f1 > 1500 || f1 < 0 || f2 > 1500 || f2 < 0 || start < 0 || start >= pkg->slot_limit) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    mx_media_packet_unref(a);
    MX_LOGE(
        "mff_get_frmdata: ERROR!! nFirstFrmPkgLen %d nSndFrmPkgLen %d fecPkgLen %4d LenDiff %2d "
        "DiffFlag %1d SndFrmSt %d.",
        f1, f2, f, pkg->LenDiff, pkg->DiffFlag, start);
    return 0;
  }
  if (start <= 0 || link) {
    if (!fpk_copy_slots(pkg, start, kMxFramePkgSlots - 1, f2, a, room, record)) {
      pkg->m_nNetPkgType = kMxFramePkgBroken;
      mx_media_packet_unref(a);
      return 0;
    }
    fpk_set_packet(record, a);
    record->frame_type = static_cast<uint32_t>(pkg->frame_type);
    record->gidx = static_cast<uint32_t>(pkg->gidx);
    record->fidx = static_cast<uint32_t>(pkg->fidx);
    fpk_clear_second(record);
    return 1;
  }
  // The earlier frame was lost and rebuilt inside this frame package, in slots 0..start-1.
  const uint32_t b_room = static_cast<uint32_t>(pkg->largest) * static_cast<uint32_t>(start);
  mx_media_packet* b = mx_media_packet_new(b_room + static_cast<uint32_t>(sizeof(FrameForDec)));
  FrameForDec later{};
  if (!b || !fpk_copy_slots(pkg, 0, start, f1, b, b_room, record) ||
      !fpk_copy_slots(pkg, start, kMxFramePkgSlots - 1, f2, a, room, &later)) {
    if (b)
      mx_media_packet_unref(b);
    mx_media_packet_unref(a);
    if (b)
      pkg->m_nNetPkgType = kMxFramePkgBroken;
    return 0;
  }
  fpk_set_packet(record, b);
  record->frame_type = static_cast<uint32_t>(pkg->earlier[0]);
  record->fidx = static_cast<uint32_t>(pkg->earlier[2]);
  record->gidx = static_cast<uint32_t>(pkg->earlier[3]);
  later.packet = a;
  later.frame_type = static_cast<uint32_t>(pkg->frame_type);
  later.gidx = static_cast<uint32_t>(pkg->gidx);
  later.fidx = static_cast<uint32_t>(pkg->fidx);
  later.timestamp = pkg->timestamp;
  later.arrival_time = pkg->creation_time;
  memcpy(a->data + a->used, &later, sizeof later);
  fpk_clear_second(record);
  record->second_frame = a->data;
  record->second_frame_len = a->used;
  return 2;
}

void fpk_drop_group_recovered(mx_video_frame_pkg* pkg) {
  fpk_drop_recovered(pkg);
  if (pkg->linked)
    fpk_drop_recovered(pkg->linked);
}

}  // namespace

void fec_dec(mx_video_frame_pkg* pkg, mx_msg* msg, FrameForDec* record) {
  uint8_t base[12];
  int32_t len = 0;
  if (pkg && msg && mx_msg_len(msg) >= 12)
    pkg->fecIdx = mx_msg_data(msg)[9] >> 5;
  if (!fpk_enter(pkg, msg, base, &len))
    return;
  if (len != pkg->SigPkglen && base[6] == 0 && pkg->data_size == 0)
    fpk_start_over(pkg, len);
  mx_video_frame_pkg* p = pkg->linked;
  if (p && ((pkg->fidx - p->fidx != 1 && pkg->fidx - p->fidx != 2) || pkg->fecIdx < 4)) {
    MX_LOGD("---fec_dec: writeDataMulFrm, frmIdx or fecIdx error! %2d-%2d gIdx %3d fecIdx %1d.",
            pkg->fidx, p->fidx, pkg->gidx, pkg->fecIdx);
    pkg->linked = p = nullptr;
  }
  int32_t other = p ? p->received : 0;
  int32_t rc = fpk_add(pkg, msg);
  if (rc == kFpkInvalid) {
    pkg->m_nNetPkgType = kMxFramePkgBroken;
    return;
  }
  if (rc != kFpkStored)
    return;
  pkg->received += 1;
  pkg->largest = std::max(pkg->largest, len);
  const int32_t n = pkg->m_nPkgCount;
  if (n == 0 || n > pkg->received + other)
    return;
  int32_t largest = std::max(pkg->largest, p ? p->largest : 0);
  if (largest > 1500 || largest < 12 + pkg->fec_ext_size) {
    MX_LOGE("---fec_wr_data: error!! gIdx %3d fIdx %2d maxPkgSize %4d", pkg->gidx, pkg->fidx,
            largest);
    return;
  }
  const int32_t body = largest - 12 - pkg->fec_ext_size;
  const int32_t u = fpk_fec_recovery(pkg, body);
  if (u == 0) {
    MX_LOGE("---fec_recovery: fail, gIdx %3d fIdx %2d PkgCnt %2d recvCnt %2d OtherFrmRecvCnt %2d.",
            pkg->gidx, pkg->fidx, n, pkg->received, other);
    fpk_drop_group_recovered(pkg);
    return;
  }
  uint32_t ts;
  memcpy(&ts, base, 4);
  pkg->timestamp = ts;
  pkg->m_nNetPkgType = kMxFramePkgComplete;
  if (pkg->cut_count >= 2 || !record) {
    pkg->complete = 1;
    pkg->recovered = u == 1 ? 1 : 0;
    return;
  }
  if (p) {
    p->LenDiff = pkg->LenDiff;
    p->DiffFlag = pkg->DiffFlag ? 0 : 1;
    bool earlier_delivered = false;
    if (p->keep == 0) {
      earlier_delivered = mff_get_frmdata(p, record, body) == 1;
      record->timestamp = p->timestamp;
    }
    FrameForDec local{};
    local.timestamp = ts;
    mff_get_frmdata(pkg, &local, body);
    local.timestamp = ts;
    local.sub_type = pkg->sub_type;
    if (earlier_delivered && local.packet) {
      mx_media_packet* lp = local.packet;
      memcpy(lp->data + lp->used, &local, sizeof local);
      fpk_clear_second(record);
      record->second_frame = lp->data;
      record->second_frame_len = lp->used;
    } else if (local.packet) {
      fpk_set_packet(record, local.packet);
      FrameForDec* next = record->next;
      *record = local;
      record->next = next;
    }
    p->keep = 0;  // the later frame has read the earlier one's slots
  } else {
    mff_get_frmdata(pkg, record, body);
    record->timestamp = ts;
    if (pkg->fecIdx >= 4)
      pkg->keep = 1;
  }
  record->sub_type = pkg->sub_type;
  if (!record->packet)
    pkg->m_nNetPkgType = kMxFramePkgBroken;
  pkg->complete = 1;
  pkg->recovered = u == 1 ? 1 : 0;
}
