#include "plugins/video_coding/h264_probe.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_mem.h"
#include "mavix/src/mavix_types.h"

namespace {

// ---- the byte-fed view ----

uint32_t view_bit(mx_h264_nal_view* v) {
  if (v->cached == 0) {
    if (v->left <= 0)
      return 0;
    v->cache = 0;
    int n = v->left < 4 ? v->left : 4;
    for (int i = 0; i < n; ++i)
      v->cache |= static_cast<uint32_t>(v->next[i]) << (24 - 8 * i);
    v->next += n;
    v->left -= n;
    v->cached = 8 * n;
  }
  uint32_t b = v->cache >> 31;
  v->cache <<= 1;
  --v->cached;
  return b;
}

uint32_t view_bits(mx_h264_nal_view* v, int n) {
  uint32_t x = 0;
  for (int i = 0; i < n; ++i)
    x = (x << 1) | view_bit(v);
  return x;
}

bool view_empty(const mx_h264_nal_view* v) {
  return v->cached == 0 && v->left <= 0;
}

uint32_t view_ue(mx_h264_nal_view* v) {
  int zeros = 0;
  while (!view_empty(v) && view_bit(v) == 0)
    ++zeros;
  if (zeros < 1 || zeros > 32)
    return 0;
  uint64_t x = (uint64_t{1} << zeros) - 1 + view_bits(v, zeros);
  return x > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(x);
}

int32_t view_se(mx_h264_nal_view* v) {
  uint32_t k = view_ue(v);
  return (k & 1) ? static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2)
                 : -static_cast<int32_t>(k / 2);
}

// ---- the RBSP reader ----

uint32_t rd_bit(mx_h264_probe_reader* r) {
  uint32_t b = 0;
  if (r->index < r->size_bits)
    b = (r->buffer[r->index >> 3] >> (7 - (r->index & 7))) & 1;
  ++r->index;
  return b;
}

uint32_t rd_bits(mx_h264_probe_reader* r, int n) {
  uint32_t x = 0;
  for (int i = 0; i < n; ++i)
    x = (x << 1) | rd_bit(r);
  return x;
}

uint32_t rd_ue(mx_h264_probe_reader* r) {
  int zeros = 0;
  while (zeros < 32 && r->index < r->size_bits && rd_bit(r) == 0)
    ++zeros;
  uint64_t x = (uint64_t{1} << zeros) - 1 + rd_bits(r, zeros);
  return x > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(x);
}

int32_t rd_se(mx_h264_probe_reader* r) {
  uint32_t k = rd_ue(r);
  int64_t v = (k & 1) ? (static_cast<int64_t>(k) + 1) / 2 : -static_cast<int64_t>(k / 2);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

template <typename Next>
void skip_scaling_lists(int count, Next&& next_delta) {
  for (int i = 0; i < count; ++i) {
    if (!next_delta.flag())
      continue;
    int size = i < 6 ? 16 : 64;
    int64_t last = 8;
    for (int j = 0; j < size; ++j) {
      // A crafted delta can be any 32-bit value: wide enough arithmetic, and the remainder kept
      // in 0..255 as a valid stream's would be.
      int64_t next = ((last + next_delta.se() + 256) % 256 + 256) % 256;
      if (next == 0)
        break;
      last = next;
    }
  }
}

bool is_high(int32_t p, bool extended) {
  switch (p) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
      return true;
    case 118:
    case 128:
    case 138:
    case 144:
      return extended;
    default:
      return false;
  }
}

}  // namespace

void mx_h264_probe_reader_init(mx_h264_probe_reader* r, const uint8_t* data, size_t length) {
  r->buffer = data;
  r->end = data + length;
  r->index = 0;
  int64_t bits =
      length ? static_cast<int64_t>(length) * 8 - mx_h264_probe_stop_bit_pos(data[length - 1]) : 0;
  r->size_bits = bits < 0 ? 0 : bits;
  r->size_bits_plus8 = r->size_bits + 8;
}

void mx_h264_find_nal(mx_h264_nal_view* view, const uint8_t* data, size_t length, int type) {
  *view = mx_h264_nal_view();
  while (data && length > 0) {
    size_t zeros = 0;
    while (zeros < length && data[zeros] == 0)
      ++zeros;
    if (zeros == length || zeros < 2 || data[zeros] != 1)
      return;
    const uint8_t* header = data + zeros + 1;
    size_t rest = length - zeros - 1;
    if (rest == 0)
      return;
    // The next start code: a 1 after two zeros, searched from the header byte.
    size_t next = rest;
    for (size_t i = 2; i < rest; ++i) {
      if (header[i] == 1 && header[i - 1] == 0 && header[i - 2] == 0) {
        next = i - 2;
        break;
      }
    }
    size_t size = next;
    while (size > 0 && header[size - 1] == 0)
      --size;
    if ((header[0] & 0x1f) == type) {
      view->next = header;
      view->left = static_cast<int32_t>(size > 0x7fffffff ? 0x7fffffff : size);
      return;
    }
    if (next == rest || next + 2 >= rest - 2)
      return;  // no further start code, or its 1 lies in the last two bytes
    data = header + next;
    length = rest - next;
  }
}

const uint8_t* mx_h264_nal_view_pos(const mx_h264_nal_view* view) {
  return view->next ? view->next - view->cached / 8 : nullptr;
}

void mx_h264_sps_picture_size(mx_h264_nal_view* v, int32_t* width, int32_t* height) {
  view_bits(v, 8);  // the header byte
  int32_t profile = static_cast<int32_t>(view_bits(v, 8));
  view_bits(v, 16);
  view_ue(v);
  uint32_t chroma = 1;
  if (is_high(profile, false)) {
    chroma = view_ue(v);
    if (chroma == 3)
      view_bit(v);
    view_ue(v);
    view_ue(v);
    view_bit(v);
    if (view_bit(v)) {
      struct {
        mx_h264_nal_view* v;
        bool flag() { return view_bit(v) != 0; }
        int se() { return view_se(v); }
      } next{v};
      skip_scaling_lists(chroma == 3 ? 12 : 8, next);
    }
  }
  view_ue(v);
  uint32_t poc = view_ue(v);
  if (poc == 0) {
    view_ue(v);
  } else if (poc == 1) {
    view_bit(v);
    view_se(v);
    view_se(v);
    uint32_t cycle = view_ue(v);
    for (uint32_t i = 0; i < cycle && !view_empty(v); ++i)
      view_se(v);
  }
  view_ue(v);
  view_bit(v);
  uint64_t w = view_ue(v);
  uint64_t h = view_ue(v);
  uint32_t frame_mbs_only = view_bit(v);
  if (!frame_mbs_only)
    view_bit(v);
  view_bit(v);
  uint64_t wpx = (w + 1) * 16;
  uint64_t hpx = (h + 1) * 16 * (2 - frame_mbs_only);
  if (view_bit(v)) {
    uint64_t l = view_ue(v), r = view_ue(v), t = view_ue(v), b = view_ue(v);
    uint64_t cx = (chroma == 1 || chroma == 2) ? 2 : 1;
    uint64_t cy = (2 - frame_mbs_only) * (chroma == 1 ? 2 : 1);
    wpx -= cx * (l + r);
    hpx -= cy * (t + b);
  }
  if (width)
    *width = static_cast<int32_t>(wpx);
  if (height)
    *height = static_cast<int32_t>(hpx);
}

int32_t mx_h264_probe_stop_bit_pos(uint8_t last) {
  if (last == 0)
    return 0;
  return __builtin_ctz(last) + 1;
}

uint8_t* mx_h264_probe_unescape_nal(mx_h264_probe_ctx* ctx,
                                    const uint8_t* data,
                                    int32_t* length,
                                    int32_t* consumed,
                                    int32_t available) {
  if (!data || available < 1)
    return nullptr;
  ctx->nal_ref_idc = (data[0] >> 5) & 3;
  ctx->nal_unit_type = data[0] & 0x1f;
  const uint8_t* src = data + 1;
  int64_t n = available - 1;
  // The payload ends at two zero bytes followed by 0, 1 or 2.
  int64_t end = n;
  bool escaped = false;
  for (int64_t i = 0; i + 2 < n; ++i) {
    if (src[i] == 0 && src[i + 1] == 0) {
      if (src[i + 2] <= 2) {
        end = i;
        break;
      }
      if (src[i + 2] == 3)
        escaped = true;
    }
  }
  int64_t size = (end + 262160) * 17 / 16 + 32;
  if (size >= 2147483616)
    return nullptr;
  auto* out = static_cast<uint8_t*>(mx_mem_alloc_aligned(static_cast<size_t>(size), 32));
  if (!out)
    return nullptr;
  memset(out, 0, static_cast<size_t>(size));
  int64_t w = 0;
  if (!escaped) {
    memcpy(out, src, static_cast<size_t>(end));
    w = end;
  } else {
    for (int64_t i = 0; i < end;) {
      if (i + 2 < end && src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
        out[w++] = 0;
        out[w++] = 0;
        i += 3;
      } else {
        out[w++] = src[i++];
      }
    }
  }
  if (length)
    *length = static_cast<int32_t>(w);
  if (consumed)
    *consumed = static_cast<int32_t>(end + 1);
  return out;
}

int32_t mx_h264_probe_parse_sps(mx_h264_probe_reader* r, mx_h264_probe_ctx* ctx) {
  int32_t profile = static_cast<int32_t>(rd_bits(r, 8));
  rd_bits(r, 16);
  uint32_t id = rd_ue(r);
  if (id > 31)
    return MX_EFAIL;
  auto* s = static_cast<mx_h264_probe_sps*>(calloc(1, sizeof(mx_h264_probe_sps)));
  if (!s)
    return MX_EFAIL;
  s->chroma_format_idc = 1;
  s->bit_depth_luma = 8;
  auto fail = [&] {
    free(s);
    return MX_EFAIL;
  };
  if (profile >= 100) {
    uint32_t chroma = rd_ue(r);
    if (chroma > 3)
      return fail();
    s->chroma_format_idc = static_cast<int32_t>(chroma);
    if (chroma == 3)
      rd_bit(r);
    uint32_t luma = rd_ue(r) + 8;
    uint32_t cdepth = rd_ue(r) + 8;
    if (luma > 12 || cdepth > 12 || luma < 8 || cdepth < 8)
      return fail();
    s->bit_depth_luma = static_cast<int32_t>(luma);
    rd_bit(r);
    if (rd_bit(r)) {
      struct {
        mx_h264_probe_reader* r;
        bool flag() { return rd_bit(r) != 0; }
        int se() { return rd_se(r); }
      } next{r};
      skip_scaling_lists(chroma == 3 ? 12 : 8, next);
    }
  }
  // Both lengths bound the bit counts the slice parse reads; they are checked before they are
  // stored, so that a crafted code near 2^32 cannot pass as a negative length.
  const uint32_t frame_num_minus4 = rd_ue(r);
  if (frame_num_minus4 > 12)
    return fail();
  s->log2_max_frame_num = static_cast<int32_t>(frame_num_minus4 + 4);
  uint32_t poc = rd_ue(r);
  s->pic_order_cnt_type = static_cast<int32_t>(poc);
  if (poc == 0) {
    const uint32_t poc_lsb_minus4 = rd_ue(r);
    if (poc_lsb_minus4 > 12)
      return fail();
    s->log2_max_poc_lsb = static_cast<int32_t>(poc_lsb_minus4 + 4);
  } else if (poc == 1) {
    s->delta_pic_order_always_zero_flag = static_cast<int32_t>(rd_bit(r));
    rd_se(r);
    rd_se(r);
    uint32_t cycle = rd_ue(r);
    if (cycle > 255)
      return fail();
    for (uint32_t i = 0; i < cycle; ++i)
      rd_se(r);
  } else if (poc != 2) {
    return fail();
  }
  if (rd_ue(r) > 16)
    return fail();
  rd_bit(r);
  if (rd_ue(r) >= 134217727u - 1 || rd_ue(r) >= 134217727u - 1)
    return fail();
  s->frame_mbs_only_flag = static_cast<int32_t>(rd_bit(r));
  free(ctx->sps_records[id]);
  ctx->sps_records[id] = s;
  ctx->sps = *s;
  return 1;
}

int32_t mx_h264_probe_parse_pps(mx_h264_probe_reader* r, mx_h264_probe_ctx* ctx) {
  uint32_t id = rd_ue(r);
  if (id > 255)
    return MX_EFAIL;
  uint32_t sps_id = rd_ue(r);
  if (sps_id > 31 || !ctx->sps_records[sps_id])
    return MX_EFAIL;
  mx_h264_probe_pps p = {};
  p.seq_parameter_set_id = static_cast<int32_t>(sps_id);
  p.entropy_coding_mode_flag = static_cast<int32_t>(rd_bit(r));
  p.bottom_field_pic_order_in_frame_present_flag = static_cast<int32_t>(rd_bit(r));
  if (rd_ue(r) > 0)
    rd_ue(r);  // slice_group_map_type; slice groups are not read further
  uint32_t l0 = rd_ue(r) + 1;
  uint32_t l1 = rd_ue(r) + 1;
  if (l0 < 1 || l0 > 32 || l1 < 1 || l1 > 32)
    return MX_EFAIL;
  p.ref_count[0] = static_cast<int32_t>(l0);
  p.ref_count[1] = static_cast<int32_t>(l1);
  p.weighted_pred_flag = static_cast<int32_t>(rd_bit(r));
  p.weighted_bipred_idc = static_cast<int32_t>(rd_bits(r, 2));
  // A crafted pic_init_qp_minus26 can be any 32-bit value: a QP that no integer holds is
  // refused here (any QP out of range is refused by the slice that uses it).
  const int64_t init_qp = int64_t{26} + rd_se(r);
  if (init_qp > INT32_MAX)
    return MX_EFAIL;
  p.init_qp = static_cast<int32_t>(init_qp);
  rd_se(r);
  rd_se(r);
  rd_bit(r);
  rd_bit(r);
  p.redundant_pic_cnt_present_flag = static_cast<int32_t>(rd_bit(r));
  auto* rec = static_cast<mx_h264_probe_pps*>(malloc(sizeof p));
  if (!rec)
    return MX_EFAIL;
  *rec = p;
  free(ctx->pps_records[id]);
  ctx->pps_records[id] = rec;
  return 1;
}

int32_t mx_h264_probe_parse_slice(mx_h264_probe_reader* r,
                                  mx_h264_probe_ctx* ctx,
                                  int32_t nal_unit_type,
                                  int32_t nal_ref_idc) {
  rd_ue(r);
  uint32_t slice_type = rd_ue(r);
  if (slice_type > 9)
    return MX_EFAIL;
  uint32_t t = slice_type % 5;  // P 0, B 1, I 2, SP 3, SI 4
  uint32_t pps_id = rd_ue(r);
  if (pps_id > 255 || !ctx->pps_records[pps_id])
    return MX_EFAIL;
  ctx->pps = *ctx->pps_records[pps_id];
  const mx_h264_probe_sps* sps = ctx->sps_records[ctx->pps.seq_parameter_set_id];
  if (!sps)
    return MX_EFAIL;
  ctx->sps = *sps;
  const mx_h264_probe_sps& s = ctx->sps;
  const mx_h264_probe_pps& p = ctx->pps;
  rd_bits(r, s.log2_max_frame_num);
  bool field = false;
  if (!s.frame_mbs_only_flag) {
    field = rd_bit(r) != 0;
    if (field)
      rd_bit(r);
  }
  if (nal_unit_type == 5)
    rd_ue(r);
  if (s.pic_order_cnt_type == 0) {
    rd_bits(r, s.log2_max_poc_lsb);
    if (p.bottom_field_pic_order_in_frame_present_flag && !field)
      rd_se(r);
  }
  if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
    rd_se(r);
    if (p.bottom_field_pic_order_in_frame_present_flag && !field)
      rd_se(r);
  }
  if (p.redundant_pic_cnt_present_flag)
    rd_ue(r);
  ctx->ref_count[0] = p.ref_count[0];
  ctx->ref_count[1] = p.ref_count[1];
  if (t == 2 || t == 4) {
    ctx->ref_count[0] = ctx->ref_count[1] = 0;
    ctx->list_count = 0;
  } else {
    if (t == 1)
      rd_bit(r);
    if (rd_bit(r)) {
      ctx->ref_count[0] = static_cast<int32_t>(rd_ue(r) + 1);
      if (t == 1)
        ctx->ref_count[1] = static_cast<int32_t>(rd_ue(r) + 1);
    }
    uint32_t max = field ? 31 : 15;
    if (static_cast<uint32_t>(ctx->ref_count[0] - 1) > max ||
        static_cast<uint32_t>(ctx->ref_count[1] - 1) > max)
      return MX_EFAIL;
    ctx->list_count = t == 1 ? 2 : 1;
  }
  const uint64_t max_pic_num = (uint64_t{1} << s.log2_max_frame_num) * (field ? 2 : 1);
  for (int32_t list = 0; list < ctx->list_count; ++list) {
    if (!rd_bit(r))
      continue;
    for (int32_t index = 0; r->index < r->size_bits_plus8; ++index) {
      uint32_t idc = rd_ue(r);
      if (idc == 3)
        break;
      if (index >= ctx->ref_count[list] || idc > 3) {
        ctx->ref_count[0] = ctx->ref_count[1] = 0;
        return MX_EFAIL;
      }
      uint64_t value = rd_ue(r);
      if (idc < 2 && value + 1 > max_pic_num) {
        ctx->ref_count[0] = ctx->ref_count[1] = 0;
        return MX_EFAIL;
      }
    }
  }
  if ((p.weighted_pred_flag && (t == 0 || t == 3)) || (p.weighted_bipred_idc == 1 && t == 1)) {
    rd_ue(r);
    if (s.chroma_format_idc != 0)
      rd_ue(r);
    for (int32_t list = 0; list < ctx->list_count; ++list) {
      for (int32_t i = 0; i < ctx->ref_count[list]; ++i) {
        if (rd_bit(r)) {
          rd_se(r);
          rd_se(r);
        }
        if (s.chroma_format_idc != 0 && rd_bit(r)) {
          for (int j = 0; j < 4; ++j)
            rd_se(r);
        }
      }
    }
  }
  if (nal_ref_idc != 0) {
    if (nal_unit_type == 5) {
      rd_bits(r, 2);
    } else if (rd_bit(r)) {
      for (int i = 0; i < 6; ++i) {
        uint32_t op = rd_ue(r);
        if (op == 0 || op > 6)
          break;
        if (op == 1 || op == 3)
          rd_ue(r);
        if (op == 2 || op == 3 || op == 4 || op == 6) {
          uint32_t arg = rd_ue(r);
          bool allowed_16 = (op == 4 && arg == 16) || (op == 2 && field);
          if (arg >= 32 || (arg >= 16 && !allowed_16))
            break;
        }
      }
    }
  }
  if (p.entropy_coding_mode_flag && t != 2 && t != 4 && rd_ue(r) > 2)
    return MX_EFAIL;
  int64_t qp = static_cast<int64_t>(p.init_qp) + rd_se(r);
  if (qp > 6 * static_cast<int64_t>(s.bit_depth_luma) + 3)
    return MX_EFAIL;
  ctx->slice_qp = static_cast<int32_t>(qp);
  return 1;
}

void mx_h264_probe_free(uint8_t* buffer) {
  if (buffer)
    mx_mem_free_aligned(buffer);
}

void mx_h264_probe_init() {}

void mx_h264_probe_ctx_clear(mx_h264_probe_ctx* ctx) {
  for (auto*& s : ctx->sps_records) {
    free(s);
    s = nullptr;
  }
  for (auto*& p : ctx->pps_records) {
    free(p);
    p = nullptr;
  }
}
