#include "plugins/codec/mx_media_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_map.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/h264_ps.h"
#include "plugins/codec/h264_slice.h"
#include "plugins/codec/mx_codec_attach_data.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_nal.h"

struct mx_codec_stream {
  void (*item_release)(void* item) = nullptr;
  struct Item {
    void* item;
    void* attach;
  };
  std::deque<Item> queue;
  mx_nal_scanner scanner;
  mx_codec_ps_copy ps[3] = {};  // SPS, PPS, VPS
  bool sps_changed = false;
  bool annexb_input = false;
  mx_media_packet* converted = nullptr;
  uint32_t last_width = 0;
  uint32_t last_height = 0;
  bool size_changed = false;
  bool format_changed = false;
  bool skip_output_parse = false;
  mx_h264_ps_table* ps_table = nullptr;
  mx_h264_slice_header* slice = nullptr;
  mx_byte_buffer scratch = {};
  mx_codec_attach_pool* attach_pool = nullptr;
  // Option records of the descriptor by name (keys are the records' own names).
  mx_map* options = nullptr;
  // Audio re-blocking: frames of the codec's frame size from a pool of the input's format, and
  // the one being filled with its samples so far.
  mx_media_frame_pool* audio_pool = nullptr;
  mx_media_frame* pending = nullptr;
  int32_t pending_samples = 0;
};

namespace {

std::atomic<uint32_t> g_codec_counter{0};

const char* name_of(const mx_media_codec* c) {
  return c && c->name ? c->name : "";
}

void release_frame_item(void* item) {
  mx_media_frame_unref(static_cast<mx_media_frame*>(item));
}
void release_packet_item(void* item) {
  mx_media_packet_unref(static_cast<mx_media_packet*>(item));
}

void free_stream(mx_codec_stream* s) {
  if (!s)
    return;
  for (const auto& it : s->queue) {
    if (s->item_release)
      s->item_release(it.item);
  }
  s->queue.clear();
  for (mx_codec_ps_copy& c : s->ps)
    free(c.data);
  mx_media_packet_unref(s->converted);
  if (s->ps_table) {
    mx_h264_ps_clear(s->ps_table);
    free(s->ps_table);
  }
  free(s->slice);
  mx_map_free(s->options);
  mx_media_frame_unref(s->pending);
  mx_media_frame_pool_release(s->audio_pool);
  mx_codec_attach_pool_release(s->attach_pool);
  mx_byte_buffer_free(&s->scratch);
  mx_nal_scanner_release(&s->scanner);
  delete s;
}

void undo_open(mx_media_codec* c) {
  free_stream(c->stream);
  c->stream = nullptr;
  free(c->desc);
  c->desc = nullptr;
  free(c->priv);
  c->priv = nullptr;
}

const mx_option* find_option(const mx_codec_stream* s, const char* name) {
  if (!s || !s->options || !name)
    return nullptr;
  return static_cast<const mx_option*>(mx_map_get(s->options, name));
}

// A dictionary value in the representation of the option it is written to.
mx_option_value option_value_of(const mx_option* o, const mx_variant_s* v) {
  const char tag = mx_variant_type(v);
  const bool real = tag == MX_VT_FLOAT || tag == MX_VT_DOUBLE;
  const bool unsigned_tag = tag == MX_VT_UINT8 || tag == MX_VT_UINT16 || tag == MX_VT_UINT32 ||
                            tag == MX_VT_UINT64 || tag == MX_VT_BOOL;
  double d = tag == MX_VT_FLOAT ? mx_variant_get_float(v) : mx_variant_get_double(v);
  int64_t i = real           ? static_cast<int64_t>(d)
              : unsigned_tag ? static_cast<int64_t>(mx_variant_get_uint64(v))
                             : mx_variant_get_int64(v);
  if (!real)
    d = static_cast<double>(i);
  mx_option_value out{};
  switch (o->type) {
    case MX_OPT_INT: {
      auto x = static_cast<int32_t>(i);
      memcpy(out.bytes, &x, 4);
      break;
    }
    case MX_OPT_FLOAT: {
      auto f = static_cast<float>(d);
      memcpy(out.bytes, &f, 4);
      break;
    }
    case MX_OPT_DOUBLE:
      out.dbl = d;
      break;
    case MX_OPT_BOOL:
      out.bytes[0] = i != 0 ? 1 : 0;
      break;
    default:  // the 64-bit integer types
      out.i64 = i;
      break;
  }
  return out;
}

struct option_apply {
  mx_media_codec* codec;
};

void apply_dict_option(const mx_string* key, mx_variant_s* value, void* user) {
  auto* a = static_cast<option_apply*>(user);
  if (!key || !key->buf)
    return;
  std::string name(key->buf, static_cast<size_t>(key->len));
  if (const mx_option* o = find_option(a->codec->stream, name.c_str()))
    mx_option_set_value(a->codec->priv, o, option_value_of(o, value));
}

// Samples per coded audio frame: samples per frame, else frame duration x rate, else fps.
uint32_t audio_frame_size(const mx_media_codec* c) {
  if (c->b_frames)
    return c->b_frames;
  if (c->vbr && c->width)
    return static_cast<uint32_t>(static_cast<uint64_t>(c->vbr) * c->width / 1000);
  return c->fps;
}

// Copies what the mapped input holds into pending frames of the codec's frame size; each one
// that fills up is encoded and released, a partly filled one waits for the next input.
int32_t reblock_audio(mx_media_codec* c, mx_media_frame* frame, void* attach, uint32_t size) {
  mx_codec_stream* s = c->stream;
  const mx_audio_format in = frame->format.audio;
  mx_media_frame_mem src{};
  int32_t rc = mx_media_frame_map(frame, &src, MX_MAP_READ);
  if (rc != 0) {
    MX_LOGE("map failed %d", rc);
    return rc;
  }
  const int32_t need =
      static_cast<int32_t>(mx_audio_buffer_size(in.sample_format, in.channels, in.samples, 1));
  int64_t have = 0;
  for (int p = 0; p < src.count; ++p)
    have += static_cast<int64_t>(src.stride[p]) * (src.height[p] > 0 ? src.height[p] : 1);
  if (need <= 0 || have < need) {
    MX_LOGE("data is not enough (%d < %d)", static_cast<int32_t>(have), need);
    mx_media_frame_unmap(frame, MX_MAP_READ);
    return MX_ESHORT_FRAME;
  }
  mx_audio_format blocked = in;
  blocked.samples = static_cast<int32_t>(size);
  if (!s->audio_pool || !mx_audio_format_equal(&s->audio_pool->format.audio, &blocked)) {
    // The input's format changed: what was pending belongs to the old one.
    mx_media_frame_unref(s->pending);
    s->pending = nullptr;
    s->pending_samples = 0;
    mx_media_frame_pool_release(s->audio_pool);
    s->audio_pool = mx_audio_frame_pool_new(static_cast<int32_t>(c->queue_limit), blocked);
    if (!s->audio_pool) {
      mx_media_frame_unmap(frame, MX_MAP_READ);
      return MX_ENOMEM;
    }
  }
  const bool planar = mx_audio_format_is_planar(in.sample_format);
  const int planes = planar ? (in.channels & 0xff) : 1;
  const int32_t sample_bytes =
      static_cast<int32_t>(mx_audio_format_sample_bytes(in.sample_format)) *
      (planar ? 1 : (in.channels & 0xff));
  int32_t taken = 0;
  rc = 0;
  while (taken < in.samples) {
    if (!s->pending) {
      s->pending = mx_media_frame_pool_get(s->audio_pool);
      s->pending_samples = 0;
      if (!s->pending) {
        rc = MX_ENOMEM;
        break;
      }
      mx_media_frame_copy_meta(frame, s->pending, false);
    }
    mx_media_frame_mem dst{};
    if (mx_media_frame_map(s->pending, &dst, MX_MAP_WRITE) != 0) {
      rc = MX_EFAIL;
      break;
    }
    const int32_t n = std::min(in.samples - taken, static_cast<int32_t>(size) - s->pending_samples);
    for (int p = 0; p < planes && p < dst.count && p < src.count; ++p)
      memcpy(dst.data[p] + static_cast<size_t>(s->pending_samples) * sample_bytes,
             src.data[p] + static_cast<size_t>(taken) * sample_bytes,
             static_cast<size_t>(n) * sample_bytes);
    mx_media_frame_unmap(s->pending, MX_MAP_WRITE);
    taken += n;
    s->pending_samples += n;
    if (s->pending_samples == static_cast<int32_t>(size)) {
      mx_media_frame* full = s->pending;
      s->pending = nullptr;
      s->pending_samples = 0;
      rc = c->desc->encode(c, full, attach);
      mx_media_frame_unref(full);
      if (rc < 0)
        break;
    }
  }
  mx_media_frame_unmap(frame, MX_MAP_READ);
  return rc;
}

// Replaces the stored copy when the unit differs; true when it changed.
bool update_copy(mx_codec_ps_copy* copy, const mx_nal_unit* u) {
  const uint8_t* payload = u->start + u->start_code_length;
  uint64_t n = u->size - u->start_code_length;
  if (copy->data && copy->length == n && memcmp(copy->data, payload, n) == 0)
    return false;
  auto* data = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (!data)
    return false;
  memcpy(data, payload, n);
  free(copy->data);
  copy->data = data;
  copy->length = n;
  copy->start_code_length = u->start_code_length;
  return true;
}

// Unescapes the unit after its header byte into the scratch buffer; the bytes written.
size_t unescape(mx_codec_stream* s, const mx_nal_unit* u) {
  const uint8_t* payload = u->start + u->start_code_length;
  uint64_t n = u->size - u->start_code_length;
  if (n < 2 || !mx_byte_buffer_reserve(&s->scratch, n))
    return 0;
  size_t consumed = static_cast<size_t>(n - 1);
  size_t written = 0;
  mx_nal_extract_rbsp(payload + 1, &consumed, s->scratch.data, &written);
  return written;
}

int32_t push_output(mx_media_codec* c, void* item, void* attach) {
  mx_codec_stream* s = c->stream;
  if (!s) {
    return MX_ENOTSUP;
  }
  if (c->queue_lock)
    mx_lock_lock(c->queue_lock);
  while (!s->queue.empty() && s->queue.size() >= c->queue_limit) {
    mx_codec_stream::Item old = s->queue.front();
    s->queue.pop_front();
    if (s->item_release)
      s->item_release(old.item);
  }
  s->queue.push_back({item, attach});
  if (c->queue_lock)
    mx_lock_unlock(c->queue_lock);
  return 0;
}

void parse_output_units(mx_media_codec* c, mx_media_packet* p) {
  mx_codec_stream* s = c->stream;
  mx_nal_scanner* sc = &s->scanner;
  mx_nal_scanner_reset(sc, p->data, p->used);
  int32_t count = 0;
  for (int32_t i = mx_nal_scanner_next(sc, -1, true); i >= 0;
       i = mx_nal_scanner_next(sc, i, true)) {
    const mx_nal_unit* u = mx_nal_scanner_get(sc, i);
    ++count;
    int type = u->header[3];
    MX_LOGD("'%s' nalu type:%d size:%zd", name_of(c), type, static_cast<size_t>(u->size));
    if (type == 1 || type == 5) {
      if (p->words[MX_PACKET_WORD_QP] == 0 && s->slice && s->ps_table) {
        size_t n = unescape(s, u);
        if (n) {
          mx_h264_slice_reset(s->slice);
          const uint8_t header = u->start[u->start_code_length];
          if (mx_h264_slice_parse(s->ps_table, s->slice, header, s->scratch.data, n) == 0)
            p->words[MX_PACKET_WORD_QP] = static_cast<uint32_t>(s->slice->slice_qp);
        }
      }
    } else if (type == 6) {
      // SEI: nothing to learn here.
    } else if (type == 7 || type == 8) {
      if (s->ps_table && update_copy(&s->ps[type - 7], u)) {
        size_t n = unescape(s, u);
        mx_bitreader r;
        mx_bitreader_init(&r, s->scratch.data, n);
        int32_t rc = type == 7 ? mx_h264_ps_parse_sps(s->ps_table, &r)
                               : mx_h264_ps_parse_pps(s->ps_table, &r);
        if (rc < 0)
          MX_LOGE("'%s' %d parsed failed", name_of(c), type);
        else
          MX_LOGD("'%s' %d parsed successed", name_of(c), type);
      }
    } else {
      MX_LOGI("'%s' Skipping NAL unit %d", name_of(c), type);
    }
  }
  MX_LOGD("'%s' nalu find end, nalu count:%d", name_of(c), count);
  if (count == 0) {
    uint32_t shown = p->used < 128 ? p->used : 128;
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < shown; ++i) {
      text += kHex[p->data[i] >> 4];
      text += kHex[p->data[i] & 0xf];
    }
    MX_LOGE("'%s' stream bytes:%d:%s...", name_of(c), static_cast<int32_t>(p->used), text.c_str());
  }
}

// The decoder-side scan of one packet: parameter-set copies and, for adaptors that want
// length-prefixed units, the converted packet. Returns the packet to decode or null with *rc.
mx_media_packet* scan_input(mx_media_codec* c, mx_media_packet* p, int32_t* rc) {
  mx_codec_stream* s = c->stream;
  const bool hevc = c->desc->fourcc == kMxFourccHevc;
  mx_nal_scanner* sc = &s->scanner;
  mx_nal_scanner_reset(sc, p->data, p->used);
  bool changed[3] = {false, false, false};  // VPS/SPS/PPS order of the log: SPS, PPS, VPS here
  bool any = false;
  for (int32_t i = mx_nal_scanner_next(sc, -1, true); i >= 0;
       i = mx_nal_scanner_next(sc, i, true)) {
    any = true;
    const mx_nal_unit* u = mx_nal_scanner_get(sc, i);
    int type = hevc ? u->header[2] : u->header[3];
    int kind = -1;
    if (hevc)
      kind = type == 33 ? 0 : type == 34 ? 1 : type == 32 ? 2 : -1;
    else
      kind = type == 7 ? 0 : type == 8 ? 1 : -1;
    if (kind >= 0) {
      if (update_copy(&s->ps[kind], u))
        changed[kind] = true;
      continue;
    }
    if ((hevc && type == 35) || (!hevc && type == 9))
      continue;
    if (s->annexb_input)
      break;
  }
  if (!any) {
    MX_LOGE("'%s' nalu find failed", name_of(c));
    *rc = MX_EINVAL;
    return nullptr;
  }
  s->sps_changed = changed[0];
  if (changed[0] || changed[2])
    MX_LOGI("'%s' vps %d sps %d pps %d", name_of(c), changed[2], changed[0], changed[1]);
  if (s->annexb_input)
    return p;

  // Length-prefixed form: every unit except access-unit delimiters.
  uint64_t need = 0;
  for (int32_t i = 0; i < sc->count; ++i) {
    const mx_nal_unit* u = &sc->units[i];
    need += 4 + u->size - u->start_code_length;
  }
  if (!s->converted || s->converted->capacity < need) {
    mx_media_packet_unref(s->converted);
    s->converted = need <= 0xffffffffu ? mx_media_packet_new(static_cast<uint32_t>(need)) : nullptr;
    if (!s->converted) {
      *rc = MX_ENOMEM;
      return nullptr;
    }
  }
  mx_media_packet* out = s->converted;
  mx_media_packet_reset(out);
  memcpy(out->words, p->words, sizeof out->words);
  for (int32_t i = 0; i < sc->count; ++i) {
    const mx_nal_unit* u = &sc->units[i];
    int type = hevc ? u->header[2] : u->header[3];
    if ((hevc && type == 35) || (!hevc && type == 9))
      continue;
    uint32_t n = static_cast<uint32_t>(u->size - u->start_code_length);
    const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    mx_media_packet_append(out, len, 4);
    mx_media_packet_append(out, u->start + u->start_code_length, n);
  }
  return out;
}

}  // namespace

// ---- options ----

int32_t mx_option_set_default(void* priv, const mx_option* o) {
  if (!(o->flags & MX_OPT_FLAG_WRITABLE)) {
    MX_LOGD("%s not writable %d", o->name, static_cast<int32_t>(o->flags));
    return MX_EFAIL;
  }
  switch (o->type) {
    case MX_OPT_INT:
    case MX_OPT_INT64:
    case MX_OPT_DOUBLE:
    case MX_OPT_FLOAT:
    case MX_OPT_UINT64:
    case MX_OPT_BOOL:
    case 2:
    case 4096:
    case 8192:
    case 32768:
    case 131072:
      break;
    default:
      MX_LOGE("option type %d of option %s not implemented", static_cast<int32_t>(o->type),
              o->name);
      return MX_EFAIL;
  }
  mx_option_set_value(priv, o, o->def);
  return 0;
}

int32_t mx_option_set_value(void* priv, const mx_option* o, mx_option_value v) {
  if (!(o->flags & MX_OPT_FLAG_WRITABLE)) {
    MX_LOGD("%s not writable %d", o->name, static_cast<int32_t>(o->flags));
    return MX_EFAIL;
  }
  auto* at = static_cast<uint8_t*>(priv) + o->offset;
  switch (o->type) {
    case MX_OPT_INT: {
      int32_t x;
      memcpy(&x, v.bytes, 4);
      if (x >= o->min.i64 && x <= o->max.i64)
        memcpy(at, &x, 4);
      break;
    }
    case MX_OPT_INT64:
      if (v.i64 >= o->min.i64 && v.i64 <= o->max.i64)
        memcpy(at, &v.i64, 8);
      break;
    case MX_OPT_DOUBLE:
      if (!(v.dbl < o->min.dbl) && !(v.dbl > o->max.dbl))
        memcpy(at, &v.dbl, 8);
      break;
    case MX_OPT_FLOAT: {
      float f;
      memcpy(&f, v.bytes, 4);
      if (!(double(f) < o->min.dbl) && !(double(f) > o->max.dbl))
        memcpy(at, &f, 4);
      break;
    }
    case MX_OPT_UINT64:
      if (v.u64 >= o->min.u64 && v.u64 <= o->max.u64)
        memcpy(at, &v.u64, 8);
      break;
    case MX_OPT_BOOL:
      *at = v.bytes[0];
      break;
    case 2:
    case 4096:
    case 8192:
    case 32768:
    case 131072:
      break;
    default:
      MX_LOGE("option type %d of option %s not implemented", static_cast<int32_t>(o->type),
              o->name);
      break;
  }
  return 0;
}

// ---- registry ----

namespace {

mx_media_codec_desc* find_list(uint32_t fourcc, bool encoders) {
  mx_media_codec_desc* head = nullptr;
  mx_media_codec_desc** tail = &head;
  for (const mx_media_codec_desc* const* d = mx_media_codec_registry(); *d; ++d) {
    if ((*d)->fourcc != fourcc || !(encoders ? (*d)->encode != nullptr : (*d)->decode != nullptr))
      continue;
    auto* copy = static_cast<mx_media_codec_desc*>(malloc(sizeof(mx_media_codec_desc)));
    if (!copy) {
      mx_media_codec_list_free(head);
      return nullptr;
    }
    *copy = **d;
    copy->next = nullptr;
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

}  // namespace

mx_media_codec_desc* mx_media_codec_find_encoders(uint32_t fourcc) {
  return find_list(fourcc, true);
}

mx_media_codec_desc* mx_media_codec_find_decoders(uint32_t fourcc) {
  return find_list(fourcc, false);
}

void mx_media_codec_list_free(mx_media_codec_desc* list) {
  while (list) {
    mx_media_codec_desc* next = list->next;
    free(list);
    list = next;
  }
}

bool mx_media_codec_has_caps(const mx_media_codec_desc* d, uint32_t bits) {
  return d && (d->caps & bits) != 0;
}

bool mx_media_codec_has_caps2(const mx_media_codec_desc* d, uint32_t bits) {
  return d && (d->caps2 & bits) != 0;
}

uint32_t mx_media_codec_fourcc_of_type(int32_t type) {
  if (type >= 3 && type <= 5)
    return kMxFourccH264;
  if (type == 6 || type == 7)
    return kMxFourccHevc;
  return kMxFourccNone;
}

const mx_media_codec_desc* mx_media_codec_choose(const mx_media_codec_desc* list, bool hw) {
  for (const mx_media_codec_desc* d = list; d; d = d->next) {
    if (mx_media_codec_has_caps(d, MX_CODEC_CAP_HARDWARE) == hw &&
        !mx_media_codec_has_caps2(d, MX_CODEC_CAP2_NOT_PREFERRED))
      return d;
  }
  return list;
}

// ---- codec objects ----

mx_media_codec* mx_media_codec_new(const char* name) {
  auto* c = static_cast<mx_media_codec*>(calloc(1, sizeof(mx_media_codec)));
  if (!c)
    return nullptr;
  if (name) {
    c->name = strdup(name);
  } else {
    char text[32];
    snprintf(text, sizeof text, "codec-%u", g_codec_counter.fetch_add(1) + 1);
    c->name = strdup(text);
  }
  if (!c->name) {
    free(c);
    return nullptr;
  }
  new (&c->references) std::atomic<int64_t>(1);
  MX_LOGI("alloc 0x%p:%s", static_cast<void*>(c), c->name);
  return c;
}

void mx_media_codec_set_user_data(mx_media_codec* c, void* user, mx_codec_user_release release) {
  if (!c)
    return;
  if (c->user && c->user_release)
    c->user_release(c->user);
  c->user = user;
  c->user_release = release;
}

void* mx_media_codec_get_user_data(const mx_media_codec* c) {
  return c ? c->user : nullptr;
}

int32_t mx_media_codec_open(mx_media_codec* c,
                            const mx_media_codec_desc* d,
                            const mx_codec_init_option* options,
                            int32_t option_count) {
  if (!c)
    return MX_ENULL;
  if (!d || d->priv_size == 0 || (c->desc && c->desc->family != d->family))
    return MX_EPARAM;
  // An object opened before closes its adaptor's state before it gets a new one.
  if (c->desc && c->desc->close && c->priv && !c->closed)
    c->desc->close(c);
  undo_open(c);
  c->priv = calloc(1, d->priv_size);
  c->desc = static_cast<mx_media_codec_desc*>(malloc(sizeof(mx_media_codec_desc)));
  c->stream = new (std::nothrow) mx_codec_stream;
  if (!c->priv || !c->desc || !c->stream) {
    undo_open(c);
    return MX_ENOMEM;
  }
  *c->desc = *d;
  c->desc->next = nullptr;
  mx_codec_stream* s = c->stream;
  if (d->fourcc == kMxFourccHevc) {
    mx_nal_scanner_init_hevc(&s->scanner);
  } else if (d->fourcc == kMxFourccH264) {
    mx_nal_scanner_init_h264(&s->scanner);
    if (d->encode) {
      s->ps_table = static_cast<mx_h264_ps_table*>(calloc(1, sizeof(mx_h264_ps_table)));
      s->slice = static_cast<mx_h264_slice_header*>(calloc(1, sizeof(mx_h264_slice_header)));
      if (!s->ps_table || !s->slice) {
        undo_open(c);
        return MX_ENOMEM;
      }
    }
  }
  if (d->decode) {
    s->item_release = release_frame_item;
  } else if (d->encode) {
    s->item_release = release_packet_item;
  } else {
    undo_open(c);
    return MX_EUNSUPPORTED;
  }
  if (c->attach_pool_size == 0)
    c->attach_pool_size = 8;
  s->attach_pool = mx_codec_attach_pool_new(c->attach_pool_size);
  if (!s->attach_pool) {
    undo_open(c);
    return MX_ENOMEM;
  }
  if (d->media_kind == 2)
    s->annexb_input = true;
  if (d->options) {
    s->options = mx_map_new(mx_str_equal, mx_str_hash);
    if (!s->options) {
      undo_open(c);
      return MX_ENOMEM;
    }
    for (const mx_option* o = d->options; o->name && o->name[0]; ++o) {
      mx_option_set_default(c->priv, o);
      mx_map_set(s->options, const_cast<char*>(o->name), const_cast<mx_option*>(o));
    }
    for (int32_t i = 0; options && i < option_count; ++i) {
      const mx_option* o = find_option(s, options[i].name);
      if (!o)
        continue;
      int32_t rc = mx_option_set_value(c->priv, o, options[i].value);
      if (rc != 0) {
        MX_LOGE("'%s' init default options failed %d", name_of(c), rc);
        undo_open(c);
        return MX_EFAIL;
      }
    }
  }
  if (d->open) {
    int32_t rc = d->open(c);
    if (rc < 0) {
      MX_LOGE("'%s' codec %s init failed:%d", name_of(c), d->name, rc);
      undo_open(c);
      return rc;
    }
  }
  if (c->queue_limit == 0)
    c->queue_limit = 8;
  if (c->async && !c->queue_lock)
    c->queue_lock = mx_lock_new("data-queue");
  return 0;
}

int32_t mx_media_codec_encode(mx_media_codec* c, mx_media_frame* frame, void* attach) {
  if (!c || !frame || !c->desc || !c->desc->encode)
    return MX_EFAIL;
  if (c->error)
    return c->error;
  if (c->closed || c->closing)
    return MX_ECODEC_CLOSED;
  if (c->desc->media_kind == 2) {
    mx_codec_stream* s = c->stream;
    uint64_t size = mx_video_frame_get_size(frame, true);
    auto w = static_cast<uint32_t>(size & 0xffffffffu);
    auto h = static_cast<uint32_t>(size >> 32);
    s->size_changed = w != s->last_width || h != s->last_height;
    s->last_width = w;
    s->last_height = h;
    auto format = static_cast<uint32_t>(frame->format.video.format);
    s->format_changed = format != c->input_format;
    if (s->format_changed) {
      MX_LOGI("'%s' format changed %d->%d", name_of(c), static_cast<int32_t>(c->input_format),
              static_cast<int32_t>(format));
      c->input_format = format;
    }
  } else if (c->desc->media_kind == 1 && frame->type == MX_FRAME_AUDIO) {
    const uint32_t size = audio_frame_size(c);
    if (size > 0 && frame->format.audio.samples < static_cast<int32_t>(size))
      return reblock_audio(c, frame, attach, size);
  }
  return c->desc->encode(c, frame, attach);
}

int32_t mx_media_codec_decode(mx_media_codec* c, mx_media_packet* p, void* attach) {
  if (!c || !p || !c->desc || !c->desc->decode)
    return MX_ENULL;
  if (c->error) {
    MX_LOGE("error occured:%d", c->error);
    return c->error;
  }
  const uint32_t fourcc = c->desc->fourcc;
  if (c->desc->media_kind == 2 && (fourcc == kMxFourccH264 || fourcc == kMxFourccHevc)) {
    int32_t rc = 0;
    mx_media_packet* in = scan_input(c, p, &rc);
    if (!in)
      return rc;
    return c->desc->decode(c, in, attach);
  }
  return c->desc->decode(c, p, attach);
}

int32_t mx_media_codec_set_option(mx_media_codec* c, mx_variant_s* options) {
  if (!c)
    return MX_ENULL;
  if (!c->desc)
    return MX_EINVAL;
  if (!c->desc->set_option)
    return MX_EUNSUPPORTED;
  // Records of the descriptor's table take their value by name; every other key is the
  // adaptor's own.
  if (c->stream && c->stream->options && c->priv && mx_variant_type(options) == MX_VT_DICT) {
    option_apply a{c};
    mx_vdict_foreach(options, apply_dict_option, &a);
  }
  return c->desc->set_option(c, options);
}

mx_variant_s* mx_media_codec_query(mx_media_codec* c, const char* const* keys, int32_t count) {
  if (!c || !c->desc || !c->desc->query)
    return nullptr;
  return c->desc->query(c, keys, count);
}

void mx_media_codec_close(mx_media_codec* c) {
  if (!c || c->closed)
    return;
  c->closing = 1;
  if (c->desc && c->desc->close && c->priv) {
    MX_LOGI("'%s' codec closing", name_of(c));
    c->desc->close(c);
    MX_LOGI("'%s' codec closed", name_of(c));
  }
  c->closed = 1;
}

mx_media_codec* mx_media_codec_ref(mx_media_codec* c) {
  if (c)
    c->references.fetch_add(1);
  return c;
}

void mx_media_codec_unref(mx_media_codec* c) {
  if (!c || c->references.fetch_sub(1) != 1)
    return;
  MX_LOGI("'%s' codec will be freed", name_of(c));
  if (!c->closed) {
    c->closing = 1;
    if (c->desc && c->desc->close && c->priv) {
      MX_LOGI("'%s' codec closing", name_of(c));
      c->desc->close(c);
      MX_LOGI("'%s' codec closed", name_of(c));
    }
    c->closed = 1;
  }
  undo_open(c);
  if (c->queue_lock)
    mx_lock_free(c->queue_lock);
  if (c->user && c->user_release)
    c->user_release(c->user);
  MX_LOGI("'%s' freed", name_of(c));
  free(c->name);
  free(c);
}

int32_t mx_media_codec_take_output(mx_media_codec* c, void** item, void** attach) {
  if (!c || !c->stream)
    return MX_EAGAIN;
  if (c->queue_lock)
    mx_lock_lock(c->queue_lock);
  int32_t rc = MX_EAGAIN;
  if (!c->stream->queue.empty()) {
    mx_codec_stream::Item it = c->stream->queue.front();
    c->stream->queue.pop_front();
    if (item)
      *item = it.item;
    if (attach)
      *attach = it.attach;
    rc = 0;
  }
  if (c->queue_lock)
    mx_lock_unlock(c->queue_lock);
  return rc;
}

int32_t mx_media_codec_queued(mx_media_codec* c) {
  if (!c || !c->stream)
    return 0;
  if (c->queue_lock)
    mx_lock_lock(c->queue_lock);
  auto n = static_cast<int32_t>(c->stream->queue.size());
  if (c->queue_lock)
    mx_lock_unlock(c->queue_lock);
  return n;
}

int32_t mx_media_codec_output_packet(mx_media_codec* c, mx_media_packet* p, void* attach) {
  if (!p || p->used == 0) {
    MX_LOGE("'%s' packet is invalid %p", name_of(c), static_cast<void*>(p));
    mx_media_packet_unref(p);
    return MX_EINVAL;
  }
  if (!c || c->closing) {
    MX_LOGW("'%s' is closed, drop packet 0x%p", name_of(c), static_cast<void*>(p));
    mx_media_packet_unref(p);
    return MX_ECODEC_CLOSED;
  }
  if (c->desc && c->desc->media_kind == 2 && c->desc->fourcc == kMxFourccH264 && c->stream &&
      !c->stream->skip_output_parse)
    parse_output_units(c, p);
  if (c->packet_cb) {
    c->packet_cb(c, p, attach);
    mx_media_packet_unref(p);
    return 0;
  }
  if (!c->stream) {
    mx_media_packet_unref(p);
    return MX_ENOTSUP;
  }
  return push_output(c, p, attach);
}

int32_t mx_media_codec_output_frame(mx_media_codec* c, mx_media_frame* f, void* attach) {
  if (!f)
    return MX_EINVAL;
  if (!c || c->closing) {
    MX_LOGW("'%s' is closed, drop frame 0x%p", name_of(c), static_cast<void*>(f));
    mx_media_frame_unref(f);
    return MX_ECODEC_CLOSED;
  }
  if (c->frame_cb) {
    c->frame_cb(c, f, attach);
    mx_media_frame_unref(f);
    return 0;
  }
  if (!c->stream) {
    mx_media_frame_unref(f);
    return MX_ENOTSUP;
  }
  return push_output(c, f, attach);
}

bool mx_media_codec_sps_changed(const mx_media_codec* c) {
  return c && c->stream && c->stream->sps_changed;
}

bool mx_media_codec_size_changed(const mx_media_codec* c) {
  return c && c->stream && c->stream->size_changed;
}

bool mx_media_codec_format_changed(const mx_media_codec* c) {
  return c && c->stream && c->stream->format_changed;
}

const mx_codec_ps_copy* mx_media_codec_ps_copy(const mx_media_codec* c, int kind) {
  if (!c || !c->stream || kind < 0 || kind > 2 || !c->stream->ps[kind].data)
    return nullptr;
  return &c->stream->ps[kind];
}

void mx_media_codec_set_annexb_input(mx_media_codec* c, bool annexb) {
  if (c && c->stream)
    c->stream->annexb_input = annexb;
}

void mx_media_codec_set_skip_output_parse(mx_media_codec* c, bool skip) {
  if (c && c->stream)
    c->stream->skip_output_parse = skip;
}
