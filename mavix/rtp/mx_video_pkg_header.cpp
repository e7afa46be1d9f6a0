#include "rtp/mx_video_pkg_header.h"

#include <cstdlib>
#include <cstring>

#include "mavix/src/mavix_types.h"

namespace {

uint16_t pkg_be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t pkg_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void pkg_put16(uint8_t* p, uint16_t v) {
  memcpy(p, &v, 2);
}
uint16_t pkg_get16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Whether [p, p + n) lies inside the package [begin, end).
bool pkg_inside(const uint8_t* begin, const uint8_t* end, const uint8_t* p, size_t n) {
  return p >= begin && p <= end && static_cast<size_t>(end - p) >= n;
}

struct PkgFields {
  uint8_t cut_count = 0, cut_index = 0;
  bool type2 = false, type3 = false, type4 = false;
  uint8_t value4 = 0;
  bool tlv2 = false;
  uint16_t crop_x = 0, crop_y = 0;
  uint8_t quality = 0;
  uint32_t padding = 0;
  uint8_t ref_index = 0, angle = 0, codec = 0;
};

// Typed parts: the walk stops at a part that would run past the package or that could not
// move the walk on (a length byte below 2).
void pkg_read_typed(const uint8_t* begin,
                    const uint8_t* end,
                    const uint8_t* p,
                    int count,
                    PkgFields* f) {
  for (int i = 0; i < count; ++i) {
    if (!pkg_inside(begin, end, p, 2) || p[0] < 2 || !pkg_inside(begin, end, p, p[0]))
      return;
    uint8_t len = p[0];
    switch (p[1]) {
      case 1:
        if (len >= 4) {
          f->cut_count = p[2];
          f->cut_index = p[3];
        }
        break;
      case 2:
        f->type2 = true;
        break;
      case 3:
        if (len >= 3 && p[2] != 0)
          f->type3 = true;
        break;
      case 4:
        if (len >= 3) {
          f->value4 = p[2];
          f->type4 = true;
        }
        break;
      default:
        break;
    }
    p += len;
  }
}

// Info part and its TLVs, each bounded by the TLV length and the package.
void pkg_read_info(const uint8_t* begin, const uint8_t* end, const uint8_t* info, PkgFields* f) {
  if (!pkg_inside(begin, end, info, 4))
    return;
  f->ref_index = info[0];
  f->angle = info[1];
  f->codec = info[2];
  int total = info[3] > 20 ? 0 : info[3];
  const uint8_t* tlv = info + 4;
  if (!pkg_inside(begin, end, tlv, static_cast<size_t>(total)))
    total = static_cast<int>(end - tlv);
  int pos = 0;
  while (pos + 2 <= total) {
    const uint8_t* t = tlv + pos;
    int len = t[1] >= 21 ? 0 : t[1];
    bool fits = pos + 2 + len <= total;
    if (fits) {
      if (t[0] == 1 && len >= 4) {
        f->crop_x = pkg_be16(t + 2);
        f->crop_y = pkg_be16(t + 4);
      } else if (t[0] == 2 && len >= 1) {
        f->quality = t[2];
        f->tlv2 = true;
      } else if (t[0] == 3 && len >= 4) {
        f->padding = pkg_be32(t + 2);
      }
    }
    pos += 2 + len;
  }
}

}  // namespace

int32_t mx_video_pkg_header_parse(const mx_video_pkg_record* record,
                                  uint16_t frame_seq,
                                  mx_video_pkg_blocks* out) {
  if (!record || !out)
    return MX_EFAIL;
  const uint8_t* h = record->header;
  const uint8_t* idx = record->index;
  if (!h || !idx)
    return MX_EFAIL;
  const uint8_t* end = h + record->length;
  if (!pkg_inside(h, end, h, 12))
    return MX_EFAIL;
  uint32_t timestamp;
  memcpy(&timestamp, h, 4);
  uint8_t frame_priv = h[5];
  uint8_t pidx = h[6];
  uint8_t n = h[7];
  uint8_t m = h[8];
  uint8_t kind = h[9];
  uint8_t fidx = h[10];
  uint8_t gidx = h[11];
  PkgFields f;
  int kind_low = kind & 0x1F;
  bool has_typed = kind_low >= 11 && kind_low <= 20;
  if (has_typed) {
    if (!record->typed)
      return MX_EFAIL;
    pkg_read_typed(h, end, record->typed, kind_low - 10, &f);
  }
  if (pidx == 0) {
    if (!record->info)
      return MX_EFAIL;
    pkg_read_info(h, end, record->info, &f);
  }
  auto* block = static_cast<uint8_t*>(calloc(1, kMxPkgBlockBytes));
  if (!block)
    return MX_EFAIL;
  uint8_t* p = block;
  mx_video_pkg_blocks b{};
  b.av_common = p;
  p[0] = frame_priv;
  p += kMxPkgCommonBytes;
  b.video_basic = p;
  pkg_put16(p, pidx);
  p[2] = gidx;
  p[3] = fidx;
  pkg_put16(p + 4, n);
  p += kMxPkgBasicBytes;
  b.video_ext_1 = p;
  uint8_t flags = 0;
  if (f.type3)
    flags |= 0x80;
  if (f.type2)
    flags |= 0x40;
  if (f.type4) {
    flags |= 0x20;
    p[1] = f.value4;
  }
  if (!has_typed && kind_low <= 3)
    flags |= static_cast<uint8_t>((kind & 3) << 3);
  p[0] = flags;
  p += kMxPkgExt1Bytes;
  if (pidx == 0) {
    b.video_ext_2 = p;
    p[0] = static_cast<uint8_t>((f.tlv2 ? 0x80 : 0) | (f.angle & 3) << 5 | (f.codec & 31));
    pkg_put16(p + 4, f.crop_x);
    pkg_put16(p + 6, f.crop_y);
    p[8] = f.quality;
    p[9] = static_cast<uint8_t>(f.padding);
    p[10] = f.ref_index;
    p += kMxPkgExt2Bytes;
  }
  b.av_temp = p;
  memcpy(p, &timestamp, 4);
  p += kMxPkgTempBytes;
  b.big_video_cut = p;
  p[0] = f.cut_count;
  p[1] = f.cut_index;
  p += kMxPkgCutBytes;
  b.fec = p;
  p[0] = m;
  p[1] = pidx;
  pkg_put16(p + 2, frame_seq);
  pkg_put16(p + 4, n);
  *out = b;
  return 0;
}

int32_t mx_video_pkg_header_build(const mx_video_pkg_blocks* blocks,
                                  uint8_t sub_type,
                                  mx_video_pkg_record* out) {
  if (!blocks || !out || !blocks->av_common || !blocks->video_basic || !blocks->video_ext_1 ||
      !blocks->av_temp || !blocks->big_video_cut || !blocks->fec)
    return MX_EFAIL;
  const mx_video_pkg_blocks& b = *blocks;
  uint8_t pidx = static_cast<uint8_t>(pkg_get16(b.video_basic));
  if (pidx == 0 && !b.video_ext_2)
    return MX_EFAIL;
  auto* h = static_cast<uint8_t*>(calloc(1, kMxPkgHeaderMax));
  if (!h)
    return MX_EFAIL;
  uint8_t flags = b.video_ext_1[0];
  uint8_t value4 = (flags & 0x20) ? b.video_ext_1[1] : 0;
  uint8_t cut_count = b.big_video_cut[0];
  uint8_t cut_index = b.big_video_cut[1];
  memcpy(h, b.av_temp, 4);
  h[4] = sub_type;
  h[5] = b.av_common[0];
  h[6] = pidx;
  h[7] = static_cast<uint8_t>(pkg_get16(b.video_basic + 4));
  h[8] = b.fec[0];
  h[10] = b.video_basic[3];
  h[11] = b.video_basic[2];
  uint8_t* w = h + 12;
  int parts = 0;
  if (cut_count >= 2) {
    w[0] = 4;
    w[1] = 1;
    w[2] = cut_count;
    w[3] = cut_index;
    w += 4;
    ++parts;
  }
  if (flags & 0x40) {
    w[0] = 2;
    w[1] = 2;
    w += 2;
    ++parts;
  }
  if (value4 != 0) {
    w[0] = 4;
    w[1] = 4;
    w[2] = value4;
    w[3] = 0;
    w += 4;
    ++parts;
  }
  h[9] = parts ? static_cast<uint8_t>(10 + parts) : static_cast<uint8_t>((flags >> 3) & 3);
  uint8_t* info = nullptr;
  if (pidx == 0) {
    const uint8_t* e = b.video_ext_2;
    info = w;
    info[0] = e[10];
    info[1] = static_cast<uint8_t>((e[0] >> 5) & 3);
    info[2] = static_cast<uint8_t>(e[0] & 31);
    uint8_t* t = info + 4;
    uint16_t x = pkg_get16(e + 4), y = pkg_get16(e + 6);
    if (x || y) {
      t[0] = 1;
      t[1] = 4;
      t[2] = static_cast<uint8_t>(x >> 8);
      t[3] = static_cast<uint8_t>(x);
      t[4] = static_cast<uint8_t>(y >> 8);
      t[5] = static_cast<uint8_t>(y);
      t += 6;
    }
    if (e[0] & 0x80) {
      t[0] = 2;
      t[1] = 1;
      t[2] = e[8];
      t += 3;
    }
    if (cut_count >= 2) {
      t[0] = 3;
      t[1] = 4;
      t[5] = e[9];
      t += 6;
    }
    info[3] = static_cast<uint8_t>(t - (info + 4));
    w = t;
  }
  out->header = h;
  out->index = h + 6;
  out->typed = parts ? h + 12 : nullptr;
  out->info = info;
  out->length += static_cast<uint32_t>(w - h);
  return 0;
}
