#include "plugins/av_protos/int_msgs.h"

#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "net/mx_msg.h"

namespace {

bool reader_of(mx_msg* m, mx_msg_reader* r) {
  return m->body && mx_msg_reader_init(r, mx_msg_pos(m));
}

bool writer_of(mx_msg* m, mx_msg_writer* w) {
  return m->body && mx_msg_writer_init(w, mx_msg_pos(m));
}

mx_int_entry* new_entry(mx_int_entry*** tail) {
  auto* e = static_cast<mx_int_entry*>(mx_mem_alloc(sizeof(mx_int_entry)));
  if (!e)
    return nullptr;
  *e = mx_int_entry{};
  **tail = e;
  *tail = &e->next;
  return e;
}

// A text of an 8-bit length.
bool read_text8(mx_msg_reader* r, mx_string** out) {
  uint8_t n = 0;
  const uint8_t* bytes = nullptr;
  if (!mx_msg_read_u8(r, &n) || !mx_msg_read_bytes(r, &bytes, n))
    return false;
  *out = mx_string_new_len(reinterpret_cast<const char*>(bytes), n);
  return *out != nullptr;
}

uint32_t mapped(uint32_t v) {
  switch ((v >> 8) & 0xFF) {
    case 0x02:
      return 2;
    case 0x04:
      return 3;
    case 0x08:
      return 1;
    case 0x10:
      return 4;
    default:
      return 0;
  }
}

int32_t read_record(mx_msg_reader* r, mx_sc64_record* rec) {
  uint16_t t = rec->type;
  bool ok = true;
  switch (t) {
    case 13:
    case 19:
    case 20:
      return 0;
    case 1:
    case 3:
    case 4:
    case 5:
    case 14:
    case 17:
      ok = mx_msg_read_u64(r, &rec->account) && mx_msg_read_u8(r, &rec->byte) &&
           mx_msg_read_u32(r, &rec->a);
      break;
    case 2:
      ok = mx_msg_read_u64(r, &rec->account) && read_text8(r, &rec->text);
      break;
    case 6:
      ok = mx_msg_read_u64(r, &rec->account) && mx_msg_read_u8(r, &rec->byte);
      break;
    case 9:
      ok = mx_msg_read_u64(r, &rec->account) && mx_msg_read_u8(r, &rec->byte) &&
           read_text8(r, &rec->text) && mx_msg_read_u32(r, &rec->a);
      break;
    case 12: {
      uint32_t a = 0, b = 0;
      ok = mx_msg_read_u64(r, &rec->account) && mx_msg_read_u32(r, &a) && mx_msg_read_u32(r, &b) &&
           mx_msg_read_u32(r, &rec->c);
      rec->a = mapped(a);
      rec->b = mapped(b);
      break;
    }
    case 16: {
      ok = mx_msg_read_u64(r, &rec->account) && mx_msg_read_u8(r, &rec->byte) &&
           mx_msg_read_u16(r, &rec->count);
      if (ok && rec->count) {
        rec->values = static_cast<uint64_t*>(mx_mem_alloc(sizeof(uint64_t) * rec->count));
        ok = rec->values != nullptr;
        for (uint16_t i = 0; ok && i < rec->count; ++i)
          ok = mx_msg_read_u64(r, &rec->values[i]);
      }
      ok = ok && mx_msg_read_u32(r, &rec->a);
      break;
    }
    case 18:
      ok = mx_msg_read_u64(r, &rec->account) && mx_msg_read_u32(r, &rec->a);
      break;
    case 22:
      ok = mx_msg_read_u64(r, &rec->account) && mx_msg_read_u32(r, &rec->a) &&
           mx_msg_read_u32(r, &rec->b);
      break;
    default:
      return -1;
  }
  return ok ? 0 : -1;
}

int32_t decode_sc64(mx_msg* m) {
  auto* b = static_cast<mx_sc64_req*>(m->body);
  mx_msg_reader r;
  if (!reader_of(m, &r) || !mx_msg_read_u16(&r, &b->type) || !mx_msg_read_u16(&r, &b->presence))
    return -1;
  if (b->presence != 0) {
    b->record = static_cast<mx_sc64_record*>(mx_mem_alloc(sizeof(mx_sc64_record)));
    if (!b->record)
      return -1;
    *b->record = mx_sc64_record{};
    b->record->type = b->type;
    if (read_record(&r, b->record) != 0)
      return -1;
  }
  uint16_t n = 0;
  const uint8_t* text = nullptr;
  if (!mx_msg_read_u16(&r, &n) || !mx_msg_read_bytes(&r, &text, n))
    return -1;
  if (n) {
    if (!b->text)
      b->text = mx_string_new_cap(n);
    if (!b->text || !mx_string_append(b->text, reinterpret_cast<const char*>(text), n))
      return -1;
  }
  return 0;
}

int32_t decode_list(mx_msg* m, uint16_t family_id) {
  auto* b = static_cast<mx_int_list*>(m->body);
  mx_msg_reader r;
  uint16_t count = 0;
  if (!reader_of(m, &r) || !mx_msg_read_u16(&r, &count))
    return -1;
  if (family_id == 25 && !mx_msg_read_u32(&r, &b->head_value))
    return -1;
  mx_int_entry** tail = &b->entries;
  for (uint16_t i = 0; i < count; ++i) {
    mx_int_entry* e = new_entry(&tail);
    if (!e)
      return -1;
    bool ok = family_id == 25
                  ? mx_msg_read_u16(&r, &e->word_a) && mx_msg_read_u64(&r, &e->account) &&
                        mx_msg_read_u8(&r, &e->byte_a) && mx_msg_read_u8(&r, &e->byte_b) &&
                        mx_msg_read_u32(&r, &e->value)
                  : mx_msg_read_u64(&r, &e->account) && mx_msg_read_u16(&r, &e->word_a) &&
                        mx_msg_read_u32(&r, &e->value);
    if (!ok)
      return -1;
  }
  return mx_msg_read_u32(&r, &b->closing) ? 0 : -1;
}

int32_t encode_cs13(mx_msg* m) {
  auto* b = static_cast<mx_int_list*>(m->body);
  mx_msg_writer w;
  if (!writer_of(m, &w))
    return -1;
  uint32_t n = 0;
  for (mx_int_entry* e = b->entries; e; e = e->next)
    ++n;
  auto count = static_cast<uint16_t>(n);
  if (!mx_msg_write_u16(&w, count))
    return -1;
  uint16_t i = 0;
  for (mx_int_entry* e = b->entries; e && i < count; e = e->next, ++i) {
    if (!mx_msg_write_u64(&w, e->account) || !mx_msg_write_u16(&w, e->word_a) ||
        !mx_msg_write_u16(&w, e->word_b) || !mx_msg_write_u8(&w, e->byte_a) ||
        !mx_msg_write_u32(&w, e->value))
      return -1;
  }
  return mx_msg_write_u32(&w, b->closing) ? 0 : -1;
}

int32_t write_value(mx_msg* m) {
  mx_msg_writer w;
  return writer_of(m, &w) && mx_msg_write_u32(&w, static_cast<mx_int_value*>(m->body)->value) ? 0
                                                                                              : -1;
}

int32_t read_value(mx_msg* m) {
  mx_msg_reader r;
  return reader_of(m, &r) && mx_msg_read_u32(&r, &static_cast<mx_int_value*>(m->body)->value) ? 0
                                                                                              : -1;
}

void int_msgs_free_entries(mx_int_entry* e) {
  while (e) {
    mx_int_entry* next = e->next;
    mx_mem_free(e);
    e = next;
  }
}

}  // namespace

int32_t mx_int_codec(void* /*channel*/, mx_msg* m, int32_t encode) {
  if (!m || !m->body)
    return -1;
  if (encode == 1) {
    switch (m->id) {
      case 17:
      case 123:
      case 125: {
        auto* b = static_cast<mx_int_pair*>(m->body);
        mx_msg_writer w;
        return writer_of(m, &w) && mx_msg_write_u32(&w, b->a) && mx_msg_write_u32(&w, b->b) ? 0
                                                                                            : -1;
      }
      case 19:
        return encode_cs13(m);
      case 37: {
        auto* b = static_cast<mx_int_flag_value*>(m->body);
        mx_msg_writer w;
        return writer_of(m, &w) && mx_msg_write_u8(&w, b->flag) && mx_msg_write_u32(&w, b->value)
                   ? 0
                   : -1;
      }
      case 26:
      case 101:
      case 46:
        return write_value(m);
      default:
        return 0;
    }
  }
  switch (m->id) {
    case 18:
    case 20:
    case 124:
    case 126:
    case 127:
      return read_value(m);
    case 38: {
      auto* b = static_cast<mx_int_pair*>(m->body);
      mx_msg_reader r;
      return reader_of(m, &r) && mx_msg_read_u32(&r, &b->a) && mx_msg_read_u32(&r, &b->b) ? 0 : -1;
    }
    case 25:
    case 45:
      return decode_list(m, static_cast<uint16_t>(m->id));
    case 100:
      return decode_sc64(m);
    default:
      return 0;
  }
}

void mx_int_release(mx_msg* m) {
  if (!m || !m->body)
    return;
  switch (m->id) {
    case 19:
    case 25:
    case 45:
      int_msgs_free_entries(static_cast<mx_int_list*>(m->body)->entries);
      break;
    case 100: {
      auto* b = static_cast<mx_sc64_req*>(m->body);
      if (b->record) {
        mx_string_free(b->record->text);
        mx_mem_free(b->record->values);
        mx_mem_free(b->record);
      }
      mx_string_free(b->text);
      break;
    }
    default:
      break;
  }
  mx_msg_body_release(m);
}

#define MX_INT_ROW(name, id, rsp, type, server) \
  { name, id, rsp, sizeof(type), nullptr, mx_int_release, mx_int_codec, nullptr, server }

mx_msg_desc kMxIntClientRows[11] = {
    MX_INT_ROW("int.cs0x11_0x12.req", 17, 18, mx_int_pair, 0),
    MX_INT_ROW("int.cs0x11_0x12.rsp", 18, 0, mx_int_value, 0),
    MX_INT_ROW("int.cs0x13_0x14.req", 19, 20, mx_int_list, 0),
    MX_INT_ROW("int.cs0x13_0x14.rsp", 20, 0, mx_int_value, 0),
    MX_INT_ROW("int.cs0x25_0x26.req", 37, 38, mx_int_flag_value, 0),
    MX_INT_ROW("int.cs0x25_0x26.rsp", 38, 0, mx_int_pair, 0),
    MX_INT_ROW("int.cs0x7b_0x7c.req", 123, 124, mx_int_pair, 0),
    MX_INT_ROW("int.cs0x7b_0x7c.rsp", 124, 0, mx_int_value, 0),
    MX_INT_ROW("int.cs0x7d_0x7e.req", 125, 126, mx_int_pair, 0),
    MX_INT_ROW("int.cs0x7d_0x7e.rsp", 126, 0, mx_int_value, 0),
    {},
};

mx_msg_desc kMxIntServerRows[8] = {
    MX_INT_ROW("int.sc0x19.req", 25, 26, mx_int_list, 1),
    MX_INT_ROW("int.sc0x19.rsp", 26, 0, mx_int_value, 1),
    MX_INT_ROW("int.sc0x64.req", 100, 101, mx_sc64_req, 1),
    MX_INT_ROW("int.sc0x64.rsp", 101, 0, mx_int_value, 1),
    MX_INT_ROW("int.sc0x2d.req", 45, 46, mx_int_list, 1),
    MX_INT_ROW("int.sc0x2d.rsp", 46, 0, mx_int_value, 1),
    MX_INT_ROW("int.sc0x7f.req", 127, 0, mx_int_value, 1),
    {},
};

#undef MX_INT_ROW
