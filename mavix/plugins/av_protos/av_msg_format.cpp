#include "plugins/av_protos/av_msg_format.h"

#include <cstring>
#include <memory>

#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/media_msgs.h"

namespace {

constexpr uint8_t kSigOpen = 0x28;
constexpr uint8_t kSigClose = 0x29;
constexpr uint32_t kHeadId = 6000;
constexpr uint32_t kAccessHeadId = 6001;
constexpr uint32_t kBodyReqId = 6003;
constexpr uint32_t kBodyResId = 6004;
constexpr uint32_t kReportHeadId = 10000;
constexpr uint32_t kReportId = 9000;

struct command {
  uint32_t request;
  uint32_t response;  // 0: none
  uint32_t field;
};

const command kCommands[] = {
    {265, 266, 1},   {269, 270, 2},  {277, 278, 3},  {283, 284, 4},    {441, 442, 5},
    {289, 290, 6},   {291, 292, 7},  {293, 294, 8},  {768, 769, 9},    {267, 268, 10},
    {513, 514, 11},  {371, 372, 13}, {356, 357, 14}, {799, 800, 16},   {516, 0, 21},
    {521, 522, 22},  {523, 524, 23}, {335, 336, 24}, {1793, 1794, 25}, {1795, 1796, 26},
    {281, 288, 200},
};

struct wrapper_deleter {
  void operator()(mx_pb_message* w) const { mx_pb_message_free(w); }
};
using wrapper_ptr = std::unique_ptr<mx_pb_message, wrapper_deleter>;

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t get_u16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Releases a body the message already has, as its last reference would.
void drop_body(mx_msg* m) {
  if (!m->body)
    return;
  const mx_msg_desc* d = mx_msg_get_desc(m->family, m->id);
  if (d && d->release)
    d->release(m);
  else
    mx_mem_free(m->body);
  m->body = nullptr;
}

mx_msg_body* body_of(mx_msg* m) {
  return m ? static_cast<mx_msg_body*>(m->body) : nullptr;
}

// Holds a reference to `message` under `number`, so the container serialises its body.
void put_message(mx_pb_message* container, uint32_t number, mx_msg* message) {
  mx_msg_ref(message);
  mx_pb_message_set_field(container, number, new mx_pb_bound(message));
}

void set_u32(mx_pb_message* w, uint32_t n, uint32_t v) {
  mx_variant_set_uint32(mx_pb_message_field(w, n), v);
}

// Writes a serialised message into the writer; its size, or -1.
int32_t encode_into(mx_pb_message* w, mx_msg_writer* writer) {
  uint32_t before = writer->length;
  if (mx_pb_message_encode(w, writer) != 0)
    return -1;
  return static_cast<int32_t>(writer->length - before);
}

// The protocol-buffer head and body frame (signalling frame and quality report frame).
int32_t write_pb_frame(mx_msg* m, mx_pb_message* head, mx_pb_message* body) {
  mx_msg_writer w;
  if (!mx_msg_writer_init(&w, mx_msg_pos(m)) || !mx_msg_write_u8(&w, kSigOpen))
    return -1;
  uint32_t lengths = w.length;
  if (!mx_msg_write_u32(&w, 0) || !mx_msg_write_u32(&w, 0))
    return -1;
  int32_t h = encode_into(head, &w);
  if (h < 0)
    return -1;
  int32_t b = encode_into(body, &w);
  if (b < 0 || !mx_msg_write_u8(&w, kSigClose))
    return -1;
  put_u32(w.data + lengths, static_cast<uint32_t>(h));
  put_u32(w.data + lengths + 4, static_cast<uint32_t>(b));
  return 0;
}

int32_t encode_signalling(mx_msg* m, const mx_msg_desc* desc) {
  mx_pb_message* body = mx_pb_message_of(m);
  if (!desc || !body)
    return -1;
  wrapper_ptr head(mx_pb_message_new(kHeadId, 0));
  wrapper_ptr access(mx_pb_message_new(kAccessHeadId, 0));
  if (!head || !access)
    return -1;
  set_u32(head.get(), 1, 1);
  set_u32(access.get(), 1, m->seq);
  set_u32(access.get(), 2, m->id);
  if (const mx_av_head_info* info = body->body.prefix.head_info) {
    mx_variant_set_uint64(mx_pb_message_field(access.get(), 3), info->account);
    set_u32(access.get(), 4, info->room_num);
    set_u32(access.get(), 5, info->location);
    // Stored by length: a session key is bytes and may hold zeros, which a copy into the
    // field's variant would cut at.
    bool has_key = info->key && info->key->len > 0;
    auto* key = new mx_pb_field();
    mx_variant_release(key->value);
    key->value = mx_variant_new_strn(has_key ? info->key->buf : "",
                                     has_key ? static_cast<size_t>(info->key->len) : 0);
    mx_pb_message_set_field(access.get(), 6, key);
  }
  set_u32(access.get(), 7, 12);
  set_u32(access.get(), 8, static_cast<uint32_t>(mx_client_version_code()));
  set_u32(access.get(), 9, 100);
  mx_variant_set_int32(mx_pb_message_field(access.get(), 11), 1);
  mx_pb_message_set_message(head.get(), 2, access.release());
  uint32_t field = mx_frame_request_field(m->id);
  uint32_t container_id = kBodyReqId;
  if (!field) {
    field = mx_frame_response_field(m->id);
    container_id = kBodyResId;
  }
  if (!field)
    return -1;
  wrapper_ptr container(mx_pb_message_new(container_id, 0));
  if (!container)
    return -1;
  put_message(container.get(), field, m);
  return write_pb_frame(m, head.get(), container.get()) == 0 ? 0 : -1;
}

// Family 14: the older binary frame of a client request.
int32_t encode_client_request(mx_net_channel* ch, mx_msg* m, const mx_msg_desc* desc) {
  mx_msg_writer w;
  if (!mx_msg_writer_init(&w, mx_msg_pos(m)))
    return -1;
  const mx_msg_body* body = body_of(m);
  const mx_av_head_info* info = body ? body->head_info : nullptr;
  const mx_string* key = info ? info->key : nullptr;
  int32_t k = key && key->len > 0 ? key->len : 0;
  if (k > 255)
    return -1;
  bool ok = mx_msg_write_u8(&w, 0x02) && mx_msg_write_u16(&w, 0) && mx_msg_write_u32(&w, m->seq) &&
            mx_msg_write_u16(&w, static_cast<uint16_t>(m->id)) &&
            mx_msg_write_u64(&w, info ? info->account : 0) &&
            mx_msg_write_u32(&w, info ? info->room_num : 0) &&
            mx_msg_write_u32(&w, info ? info->location : 0) &&
            mx_msg_write_u8(&w, static_cast<uint8_t>(k)) &&
            mx_msg_write_bytes(&w, k ? key->buf : nullptr, static_cast<uint32_t>(k));
  if (!ok)
    return -1;
  if (desc && desc->codec) {
    if (int32_t rc = desc->codec(ch, m, 1))
      return rc;
  }
  // The codec wrote through the message's position: the closing byte goes behind its bytes.
  mx_msg_writer tail;
  if (!mx_msg_writer_init(&tail, mx_msg_pos(m)) || !mx_msg_write_u8(&tail, 0x03))
    return -1;
  uint32_t total = static_cast<uint32_t>(*w.pos - w.data);
  if (total > 0xFFFF)
    return -1;
  put_u16(w.data + 1, total);
  return 0;
}

// The head fields the stream and UDT heads share: seq, id, account, room and location.
bool write_media_head(mx_msg_writer* w, mx_msg* m, const mx_av_head_info* info) {
  return mx_msg_write_u8(w, 0x02) && mx_msg_write_u16(w, 0) && mx_msg_write_u32(w, m->seq) &&
         mx_msg_write_u16(w, static_cast<uint16_t>(m->id)) &&
         mx_msg_write_u64(w, info ? info->account : 0) &&
         mx_msg_write_u32(w, info ? info->room_num : 0) &&
         mx_msg_write_u32(w, info ? info->location : 0);
}

// Family 16: the 29-byte stream head in front of the payload its creator placed at offset 29.
int32_t encode_stream(mx_msg* m) {
  mx_buffer_pos* p = mx_msg_pos(m);
  const mx_msg_body* body = body_of(m);
  uint32_t payload = mx_media_payload_len(m);
  uint64_t total = static_cast<uint64_t>(payload) + kMxStreamHeadSize + 1;
  if (total > 0xFFFF || total > static_cast<uint64_t>(p->end - p->start)) {
    MX_LOGE("[MSG] msg(%u) too big!", m->id);
    return -1;
  }
  p->read = p->write = p->start;
  mx_msg_writer w;
  if (!mx_msg_writer_init(&w, p) || !write_media_head(&w, m, body ? body->head_info : nullptr) ||
      !mx_msg_write_u32(&w, static_cast<uint32_t>(mx_time_tick_ms())))
    return -1;
  put_u16(p->start + 1, static_cast<uint32_t>(total));
  p->start[total - 1] = 0x03;
  p->write = p->start + total;
  return 0;
}

// Family 17: the 42-byte UDT head, then the body (acks and loss requests) or the payload.
int32_t encode_udt(mx_net_channel* ch, mx_msg* m, const mx_msg_desc* desc) {
  mx_buffer_pos* p = mx_msg_pos(m);
  const mx_msg_body* body = body_of(m);
  p->read = p->write = p->start;
  mx_msg_writer w;
  auto tick = static_cast<uint64_t>(mx_time_tick_ms());
  if (!mx_msg_writer_init(&w, p) || !write_media_head(&w, m, body ? body->head_info : nullptr) ||
      !mx_msg_write_u16(&w, static_cast<uint16_t>(tick)) || !mx_msg_write_u64(&w, tick) ||
      !mx_msg_write_u8(&w, static_cast<uint8_t>(m->sub)) || !mx_msg_write_u32(&w, m->seq) ||
      !mx_msg_write_u16(&w, 0))
    return -1;
  uint64_t total = 0;
  if ((m->id == 421 || m->id == 418) && desc && desc->codec) {
    if (int32_t rc = desc->codec(ch, m, 1)) {
      MX_LOGE("[MSG] msg(%u) too big!", m->id);
      return rc;
    }
    total = static_cast<uint64_t>(p->write - p->start) + 1;
  } else {
    total = static_cast<uint64_t>(kMxUdtHeadSize) + mx_media_payload_len(m) + 1;
  }
  if (total > 0xFFFF || total > static_cast<uint64_t>(p->end - p->start)) {
    MX_LOGE("[MSG] msg(%u) too big!", m->id);
    return -1;
  }
  put_u16(p->start + 1, static_cast<uint32_t>(total));
  p->start[total - 1] = 0x03;
  p->write = p->start + total;
  return 0;
}

// A reader over the frame without its last byte.
bool frame_reader(mx_msg* m, mx_msg_reader* r) {
  if (!mx_msg_reader_init(r, mx_msg_pos(m)) || r->size < 1)
    return false;
  r->size -= 1;
  return true;
}

// Families 14 and 15 of the older binary frame, read by the decoder.
int32_t decode_binary(mx_msg* m, uint16_t family, uint32_t id) {
  uint32_t len = mx_msg_len(m);
  const uint8_t* d = mx_msg_data(m);
  bool response = family == 14;
  if (len <= (response ? 22u : 20u) || get_u16(d + 1) != len) {
    MX_LOGW("[CONNECTOR] msg too small %d seq=%u.", static_cast<int32_t>(len), d[0]);
    return -3;
  }
  mx_msg_reader r;
  if (!frame_reader(m, &r))
    return -3;
  uint8_t first = 0;
  uint16_t total = 0;
  uint16_t id16 = 0;
  uint32_t seq = 0;
  uint64_t account = 0;
  int32_t result = 0;
  uint32_t word = 0;
  const uint8_t* text = nullptr;
  uint16_t text_len = 0;
  bool ok = mx_msg_read_u8(&r, &first) && mx_msg_read_u16(&r, &total) &&
            mx_msg_read_u32(&r, &seq) && mx_msg_read_u16(&r, &id16) &&
            mx_msg_read_u64(&r, &account);
  if (ok && response) {
    ok = mx_msg_read_i32(&r, &result) && mx_msg_read_u16(&r, &text_len) &&
         mx_msg_read_bytes(&r, &text, text_len);
  } else if (ok) {
    ok = mx_msg_read_u32(&r, &word);
  }
  if (!ok) {
    MX_LOGW("[CONNECTOR] msg too small %d seq=%u.", static_cast<int32_t>(len), seq);
    return -3;
  }
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_bind(m, id, 0));
  if (!body)
    return -1;
  m->seq = seq;
  if (response) {
    m->flags |= MX_MSG_OWNS_TEXT;
    body->result = result;
    body->text =
        text_len ? mx_string_new_len(reinterpret_cast<const char*>(text), text_len) : nullptr;
    m->status = result;
  }
  // The descriptor's codec reads the body from here (the read position is past the head); the
  // closing byte is dropped from the readable bytes.
  mx_msg_pos(m)->write -= 1;
  return 0;
}

struct head_fields {
  uint32_t h = 0;
  uint32_t b = 0;
  wrapper_ptr head;
};

// Steps shared by the decoder and the TLS probe: checks the frame and parses its head.
int32_t decode_head(mx_msg* m, head_fields* out) {
  out->head.reset(mx_pb_message_new(kHeadId, 0));
  if (!out->head) {
    MX_LOGW("[MSG] create GroupVideoHead err.");
    return -1;
  }
  uint32_t len = mx_msg_len(m);
  const uint8_t* d = mx_msg_data(m);
  if (len < 9 || len > kMxFrameMax) {
    MX_LOGW("[MSG] msg too small %d.", static_cast<int32_t>(len));
    return -1;
  }
  out->h = get_u32(d + 1);
  out->b = get_u32(d + 5);
  // The lengths are 32-bit each: their sum is taken in 64 bits so it cannot wrap.
  if (out->h == 0 || out->b == 0 || 9ull + out->h + out->b > len - 1ull) {
    MX_LOGW("[MSG] msg too small %d:%d.", static_cast<int32_t>(out->h),
            static_cast<int32_t>(out->b));
    return -1;
  }
  if (mx_pb_message_decode_bytes(out->head.get(), d + 9, out->h) != 0 ||
      !mx_pb_message_get_message(out->head.get(), 2)) {
    MX_LOGI("[MSG] incorrect pb msg.");
    return -1;
  }
  return 0;
}

uint32_t field_u32(mx_pb_message* w, uint32_t n) {
  mx_pb_field* f = mx_pb_message_get_field(w, n);
  return f && f->value ? mx_variant_get_uint32(f->value) : 0;
}

int32_t decode_signalling(mx_msg* m) {
  head_fields hf;
  if (int32_t rc = decode_head(m, &hf))
    return rc;
  mx_pb_message* access = mx_pb_message_get_message(hf.head.get(), 2);
  uint32_t cmd = field_u32(access, 2);
  uint32_t field = mx_frame_request_field(cmd);
  uint32_t container_id = kBodyReqId;
  if (!field) {
    field = mx_frame_response_field(cmd);
    container_id = kBodyResId;
  }
  if (!field) {
    MX_LOGI("[MSG] unsupported pb msg[%d].", static_cast<int32_t>(cmd));
    return -1;
  }
  wrapper_ptr container(mx_pb_message_new(container_id, 0));
  if (!container)
    return -1;
  const uint8_t* d = mx_msg_data(m);
  if (mx_pb_message_decode_bytes(container.get(), d + 9 + hf.h, hf.b) != 0) {
    MX_LOGI("[MSG] deserialize pb msg err.");
    return -1;
  }
  mx_pb_message* body = mx_pb_message_bind(container.get(), field, m);
  if (!body)
    return -1;
  body->body.prefix.text = mx_pb_string_copy(mx_pb_message_get_field(access, 12));
  mx_pb_field* ret = mx_pb_message_get_field(access, 11);
  int32_t code = ret && ret->value ? mx_variant_get_int32(ret->value) : 0;
  body->body.prefix.result = code;
  m->flags |= MX_MSG_DECODED | MX_MSG_OWNS_TEXT;
  m->seq = field_u32(access, 1);
  m->family = 12;
  m->status = code;
  return 0;
}

}  // namespace

uint32_t mx_frame_request_field(uint32_t id) {
  for (const command& c : kCommands) {
    if (c.request == id)
      return c.field;
  }
  return 0;
}

uint32_t mx_frame_response_field(uint32_t id) {
  for (const command& c : kCommands) {
    if (c.response != 0 && c.response == id)
      return c.field;
  }
  return 0;
}

int32_t mx_frame_measure(const uint8_t* bytes, uint32_t n, uint32_t* out_length) {
  if (!bytes || n < 9 || !out_length)
    return -1;
  uint64_t total = 0;
  switch (bytes[0]) {
    case 0x02:
    case 0x05:
      total = get_u16(bytes + 1);
      break;
    case kSigOpen:
      total = static_cast<uint64_t>(get_u32(bytes + 1)) + get_u32(bytes + 5) + 10;
      break;
    default:
      MX_LOGE("[MSG] msg boundary err %d.", bytes[0]);
      return -1;
  }
  if (total > kMxFrameMax) {
    MX_LOGE("[MSG] msg too big %d.", static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total));
    return -1;
  }
  *out_length = static_cast<uint32_t>(total);
  return 0;
}

int32_t mx_frame_partial(mx_connection* /*c*/, mx_buffer* chain, uint32_t* /*skip*/) {
  if (mx_chain_length(chain) < kMxFrameMinRead)
    return 0;
  mx_string* head = mx_chain_copy(chain, 0, kMxFrameMinRead);
  if (!head)
    return -1;
  uint32_t length = 0;
  int32_t rc =
      mx_frame_measure(reinterpret_cast<const uint8_t*>(head->buf), kMxFrameMinRead, &length);
  uint8_t first = static_cast<uint8_t>(head->buf[0]);
  mx_string_free(head);
  if (rc != 0)
    return -1;
  if (length == 0 && first != kSigOpen) {
    MX_LOGE("msg size(%d) invalid!!!", static_cast<int32_t>(length));
    return -1;
  }
  return static_cast<int32_t>(length);
}

int32_t mx_frame_encode(mx_net_channel* ch, mx_msg* m, const mx_msg_desc* desc) {
  if (!m)
    return -1;
  switch (m->family) {
    case 11:
    case 12:
      return encode_signalling(m, desc);
    case 14:
      return encode_client_request(ch, m, desc);
    case 16:
      return encode_stream(m);
    case 17:
      return encode_udt(ch, m, desc);
    default:
      return 0;
  }
}

int32_t mx_frame_decode(mx_net_channel* /*ch*/, mx_msg* m) {
  if (!m)
    return -3;
  uint32_t len = mx_msg_len(m);
  const uint8_t* d = mx_msg_data(m);
  if (len == 0) {
    MX_LOGW("[CONNECTOR] msg too small %d seq=%u.", 0, 0u);
    return -3;
  }
  uint8_t first = d[0];
  if (first == 0x02) {
    if (len <= 8) {
      MX_LOGW("[CONNECTOR] msg too small %d seq=%u.", static_cast<int32_t>(len), first);
      return -3;
    }
    uint32_t id = get_u16(d + 7);
    uint16_t family = mx_msg_family_of(id);
    if (family == 14 || family == 15)
      return decode_binary(m, family, id);
    MX_LOGD("[AV_CONNECTOR] msg %d:%d not supported.", family, static_cast<int32_t>(id));
    return -1;
  }
  if (first == 0x05) {
    m->flags |= MX_MSG_DECODED;
    return 0;
  }
  if (first == kSigOpen)
    return decode_signalling(m);
  if (first >= 0x80 && first <= 0xBF) {
    m->flags |= MX_MSG_RAW | MX_MSG_DECODED;
    return 0;
  }
  return -3;
}

int32_t mx_frame_encode_report(mx_msg* m) {
  mx_pb_message* body = mx_pb_message_of(m);
  if (!body)
    return -1;
  wrapper_ptr head(mx_pb_message_new(kReportHeadId, 0));
  if (!head)
    return -1;
  mx_variant_set_int32(mx_pb_message_field(head.get(), 1), 1);  // MAVIX
  return write_pb_frame(m, head.get(), body) == 0 ? 0 : -1;
}

int32_t mx_frame_decode_report(mx_msg* m) {
  if (!m)
    return -1;
  drop_body(m);
  mx_pb_message* w = mx_pb_message_new(kReportId, 0);
  if (!w || !mx_pb_message_attach(w, m)) {
    mx_pb_message_free(w);
    return -1;
  }
  m->status = 0;
  m->flags |= MX_MSG_DECODED;
  return 0;
}

int32_t mx_frame_encode_app(mx_msg* m, const mx_msg_desc* desc) {
  if (!m || !desc || !desc->codec)
    return -1;
  mx_msg_body* body = body_of(m);
  const mx_av_head_info* info = body ? body->head_info : nullptr;
  const mx_string* key = info ? info->key : nullptr;
  int32_t k = key && key->len > 0 ? key->len : 0;
  if (k > 255)
    return -1;
  mx_msg_writer w;
  if (!mx_msg_writer_init(&w, mx_msg_pos(m)))
    return -1;
  bool ok = mx_msg_write_u16(&w, 0) && mx_msg_write_u16(&w, 462) && mx_msg_write_u16(&w, 1) &&
            mx_msg_write_u32(&w, 0) && mx_msg_write_u16(&w, static_cast<uint16_t>(m->id)) &&
            mx_msg_write_u64(&w, info ? info->account : 0);
  if (ok && k)
    ok = mx_msg_write_u8(&w, static_cast<uint8_t>(k)) &&
         mx_msg_write_bytes(&w, key->buf, static_cast<uint32_t>(k));
  else if (ok)
    ok = mx_msg_write_u8(&w, 0);
  ok = ok && mx_msg_write_u32(&w, info ? info->room_num : 0);
  if (!ok)
    return -1;
  if (int32_t rc = desc->codec(nullptr, m, 1))
    return rc;
  if (body)
    body->extra = reinterpret_cast<void*>(1);
  return 0;
}

int32_t mx_frame_decode_app(mx_msg* m) {
  if (!m)
    return -1;
  mx_msg_reader r;
  if (!mx_msg_reader_init(&r, mx_msg_pos(m)))
    return -1;
  uint16_t w16 = 0;
  uint32_t w32 = 0;
  uint16_t id = 0;
  int32_t result = 0;
  uint16_t text_len = 0;
  const uint8_t* text = nullptr;
  bool ok = mx_msg_read_u16(&r, &w16) && mx_msg_read_u16(&r, &w16) && mx_msg_read_u16(&r, &w16) &&
            mx_msg_read_u32(&r, &w32) && mx_msg_read_u16(&r, &id) && mx_msg_read_i32(&r, &result) &&
            mx_msg_read_u16(&r, &text_len) && mx_msg_read_bytes(&r, &text, text_len);
  if (!ok)
    return -1;
  drop_body(m);
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_bind(m, id, 0));
  if (!body)
    return -1;
  m->flags |= MX_MSG_OWNS_TEXT;
  body->result = result;
  body->text =
      text_len ? mx_string_new_len(reinterpret_cast<const char*>(text), text_len) : nullptr;
  m->status = result;
  return 0;
}

int32_t mx_frame_encode_pb_body(mx_msg* m) {
  mx_pb_message* body = mx_pb_message_of(m);
  mx_msg_writer w;
  if (!body || !mx_msg_writer_init(&w, mx_msg_pos(m)))
    return -1;
  return mx_pb_message_encode(body, &w) == 0 ? 0 : -1;
}

int32_t mx_frame_decode_putinfo(mx_msg* m) {
  if (!m)
    return -1;
  mx_pb_message* w = mx_pb_message_new(kMxAvPutinfoRspId, 0);
  if (!w) {
    MX_LOGW("[MSG] create putinfo::RspBody err.");
    return -1;
  }
  if (mx_pb_message_decode_bytes(w, mx_msg_data(m), mx_msg_len(m)) != 0 ||
      !mx_pb_message_get_field(w, 1)) {
    MX_LOGI("[MSG] incorrect pb msg.");
    mx_pb_message_free(w);
    return -1;
  }
  drop_body(m);
  if (!mx_pb_message_attach(w, m)) {
    mx_pb_message_free(w);
    return -1;
  }
  return 0;
}

int32_t mx_frame_tls_probe(mx_msg* m, bool* out_disable) {
  if (!m)
    return 0x10019;
  uint32_t len = mx_msg_len(m);
  if (len <= 8)
    return -114;
  const uint8_t* d = mx_msg_data(m);
  if (d[0] == 0x41)
    return -100;
  if (d[0] == 0x36)
    return 0x10019;
  if (d[0] != kSigOpen)
    return -114;
  if (m->id != 0 && m->id != 265 && m->id != 266)
    return -114;
  head_fields hf;
  if (decode_head(m, &hf) != 0)
    return -114;
  uint32_t cmd = field_u32(mx_pb_message_get_message(hf.head.get(), 2), 2);
  if (cmd == 266) {
    if (out_disable) {
      *out_disable = true;
      MX_LOGW("[MSG] diable ssl after 'CMD_C2S_CREATE_ROOM_AND_IN_RES'.");
    }
  } else if (cmd != 265) {
    return -114;
  }
  return static_cast<int32_t>(0x10000u | (9u + hf.h));
}

int32_t mx_frame_set_body_len(mx_msg* m, uint32_t n) {
  if (!m)
    return -1;
  if (mx_msg_len(m) >= 9 && mx_msg_data(m)[0] == kSigOpen)
    put_u32(mx_msg_data(m) + 5, n);
  return 0;
}

void mx_frame_tls_carrier(mx_msg* m, const mx_av_head_info* info) {
  if (!m)
    return;
  mx_msg_writer w;
  if (!mx_msg_writer_init(&w, mx_msg_pos(m)))
    return;
  if (info) {
    mx_msg_write_u8(&w, 0x36);
    mx_msg_write_u16(&w, 0);
    mx_msg_write_u32(&w, m->seq);
    mx_msg_write_u16(&w, 929);
    mx_msg_write_u64(&w, info->account);
    mx_msg_write_u32(&w, info->relation_id);
    mx_msg_write_u32(&w, info->location);
    return;
  }
  if (!mx_msg_write_u8(&w, 0x37))
    return;
  uint8_t* start = mx_msg_data(m);
  uint32_t total = mx_msg_len(m);
  if (total >= 3 && total <= 0xFFFF)
    put_u16(start + 1, total);
}
