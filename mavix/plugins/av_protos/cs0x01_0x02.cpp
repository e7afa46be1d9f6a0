#include "plugins/av_protos/cs0x01_0x02.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "net/mx_msg.h"

namespace {

bool tlv(mx_msg_writer* w, uint16_t type, const void* value, uint16_t n, uint16_t* count) {
  ++*count;
  return mx_msg_write_u16(w, type) && mx_msg_write_u16(w, n) && mx_msg_write_bytes(w, value, n);
}

bool tlv_u8(mx_msg_writer* w, uint16_t type, uint8_t v, uint16_t* count) {
  return tlv(w, type, &v, 1, count);
}

bool tlv_u32(mx_msg_writer* w, uint16_t type, uint32_t v, uint16_t* count) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return tlv(w, type, b, 4, count);
}

bool has(const mx_string* s) {
  return s && s->buf && s->len > 0;
}

bool tlv_text(mx_msg_writer* w, uint16_t type, const mx_string* s, uint16_t* count) {
  if (s->len > 0xFFFF)
    return false;
  return tlv(w, type, s->buf, static_cast<uint16_t>(s->len), count);
}

int32_t encode_request(mx_msg* m) {
  auto* r = static_cast<mx_cs0102_req*>(m->body);
  if (!r)
    return -1;
  mx_msg_writer w;
  if (!mx_msg_writer_init(&w, mx_msg_pos(m)))
    return -1;
  r->nonce = static_cast<uint32_t>(rand());
  uint16_t n = 0;
  bool ok = mx_msg_write_u16(&w, static_cast<uint16_t>(r->service_type)) &&
            mx_msg_write_u32(&w, r->nonce);
  uint32_t count_at = w.length;
  ok = ok && mx_msg_write_u16(&w, 0) && tlv_u8(&w, 1, 1, &n);
  if (ok && (r->account_type == 5 || r->account_type == 12))
    ok = tlv_u32(&w, 2, r->relation_id, &n);
  if (ok && r->account_type == 7)
    ok = tlv_u32(&w, 3, r->relation_id, &n);
  ok = ok && tlv_u8(&w, 4, static_cast<uint8_t>(r->account_type), &n) && tlv_u8(&w, 5, 1, &n);
  if (ok && r->app_id != 0)
    ok = tlv_u32(&w, 11, r->app_id, &n);
  if (ok) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
      b[i] = static_cast<uint8_t>(r->auth_bits >> (56 - 8 * i));
    MX_LOGD("req->auth_bits(%llu)auth_bits(%llu)", static_cast<unsigned long long>(r->auth_bits),
            static_cast<unsigned long long>(__builtin_bswap64(r->auth_bits)));
    ok = tlv(&w, 12, b, 8, &n) && tlv_u8(&w, 14, 0, &n);
  }
  if (ok && has(r->auth_buffer)) {
    MX_LOGD("auth_buffer len(%u)", static_cast<uint32_t>(r->auth_buffer->len));
    ok = tlv_text(&w, 15, r->auth_buffer, &n);
  }
  ok = ok && tlv_u8(&w, 21, r->room_info_flag, &n) && tlv_u32(&w, 22, r->client_version, &n);
  if (ok && has(r->text))
    ok = tlv_text(&w, 29, r->text, &n);
  ok = ok && tlv_u8(&w, 34, static_cast<uint8_t>(r->encrypt_type), &n);
  if (ok && r->encrypt_type == 2 && has(r->business_id))
    ok = tlv_text(&w, 35, r->business_id, &n);
  if (ok && has(r->extra)) {
    ok = mx_msg_write_bytes(&w, r->extra->buf, static_cast<uint32_t>(r->extra->len));
    ++n;
  }
  ok = ok && mx_msg_write_u32(&w, r->trailer);
  if (!ok)
    return -1;
  w.data[count_at] = static_cast<uint8_t>(n >> 8);
  w.data[count_at + 1] = static_cast<uint8_t>(n);
  return 0;
}

int32_t decode_reply(mx_msg* m) {
  auto* r = static_cast<mx_cs0102_rsp*>(m->body);
  mx_msg_reader rd;
  if (!r || !mx_msg_reader_init(&rd, mx_msg_pos(m)))
    return -1;
  uint8_t k = 0;
  const uint8_t* key = nullptr;
  if (!mx_msg_read_u8(&rd, &k) || !mx_msg_read_bytes(&rd, &key, k))
    return -1;
  r->key = k ? mx_string_new_len(reinterpret_cast<const char*>(key), k) : nullptr;
  uint8_t count = 0;
  if (!mx_msg_read_u8(&rd, &r->byte_a) || !mx_msg_read_u8(&rd, &r->byte_b) ||
      !mx_msg_read_u16(&rd, &r->word_a) || !mx_msg_read_u16(&rd, &r->word_b) ||
      !mx_msg_read_u8(&rd, &count))
    return -1;
  mx_access_point** tail = &r->points;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* addr = nullptr;
    uint16_t port = 0;
    uint8_t type = 0;
    if (!mx_msg_read_bytes(&rd, &addr, 4) || !mx_msg_read_u16(&rd, &port) ||
        !mx_msg_read_u8(&rd, &type))
      return -1;
    auto* p = static_cast<mx_access_point*>(mx_mem_alloc(sizeof(mx_access_point)));
    if (!p)
      return -1;
    p->next = nullptr;
    memcpy(&p->address, addr, 4);
    p->port = port;
    p->type = type;
    *tail = p;
    tail = &p->next;
  }
  return mx_msg_read_u32(&rd, &r->trailing) ? 0 : -1;
}

}  // namespace

int32_t mx_cs0102_codec(void* /*channel*/, mx_msg* m, int32_t encode) {
  if (!m)
    return -1;
  if (encode == 1 && m->id == 1)
    return encode_request(m);
  if (encode == 0 && m->id == 2)
    return decode_reply(m);
  return 0;
}

void mx_cs0102_req_release(mx_msg* m) {
  if (auto* r = m ? static_cast<mx_cs0102_req*>(m->body) : nullptr) {
    mx_string_free(r->extra);
    mx_string_free(r->auth_buffer);
    mx_string_free(r->business_id);
    mx_string_free(r->text);
  }
  mx_msg_body_release(m);
}

void mx_cs0102_rsp_release(mx_msg* m) {
  if (auto* r = m ? static_cast<mx_cs0102_rsp*>(m->body) : nullptr) {
    mx_string_free(r->key);
    while (r->points) {
      mx_access_point* next = r->points->next;
      mx_mem_free(r->points);
      r->points = next;
    }
  }
  mx_msg_body_release(m);
}

mx_msg_desc kMxCs0102Rows[3] = {
    {"app.cs0x01_0x02.req", 1, 2, sizeof(mx_cs0102_req), nullptr, mx_cs0102_req_release,
     mx_cs0102_codec, nullptr, 0},
    {"app.cs0x01_0x02.rsp", 2, 0, sizeof(mx_cs0102_rsp), nullptr, mx_cs0102_rsp_release,
     mx_cs0102_codec, nullptr, 0},
    {},
};
