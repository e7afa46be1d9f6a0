#include "plugins/av_protos/media_msgs.h"

#include <cstring>

#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "net/mx_msg.h"

namespace {

template <typename T>
void* media_body_new(mx_msg* m, const mx_msg_desc*) {
  auto* b = static_cast<T*>(mx_mem_alloc(sizeof(T)));
  if (!b)
    return nullptr;
  memset(static_cast<void*>(b), 0, sizeof(T));
  // Media bodies travel raw: their creator wrote the payload.
  m->flags |= MX_MSG_RAW;
  return b;
}

void media_release(mx_msg* m) {
  if (!m || !m->body)
    return;
  if (m->id == 418)
    mx_string_free(static_cast<mx_udt_ack_body*>(m->body)->seqs);
  if (m->id == 421 || m->id == 422) {
    mx_int_entry* e = static_cast<mx_udt_list_body*>(m->body)->entries;
    while (e) {
      mx_int_entry* next = e->next;
      mx_mem_free(e);
      e = next;
    }
  }
  mx_msg_body_release(m);
}

}  // namespace

uint32_t mx_media_payload_len(const mx_msg* m) {
  if (!m || !m->body)
    return 0;
  switch (m->id) {
    case 23:
    case 24:
    case 417:
    case 420:
    case 424:
    case 500: {
      auto* b = static_cast<const mx_stream_body*>(m->body);
      return m->sub == 1 ? b->audio_len : b->video_len;
    }
    default:
      return 0;
  }
}

int32_t mx_media_msg_codec(void* /*channel*/, mx_msg* m, int32_t encode) {
  if (!m || !m->body || encode != 1)
    return 0;
  mx_msg_writer w;
  if (!mx_msg_writer_init(&w, mx_msg_pos(m)))
    return -1;
  switch (m->id) {
    case 418: {
      auto* b = static_cast<mx_udt_ack_body*>(m->body);
      uint32_t n = b->seqs && b->seqs->len > 0 ? static_cast<uint32_t>(b->seqs->len) : 0;
      return mx_msg_write_u16(&w, b->word_a) && mx_msg_write_u16(&w, b->word_b) &&
                     mx_msg_write_bytes(&w, n ? b->seqs->buf : nullptr, n)
                 ? 0
                 : -1;
    }
    case 421:
    case 422: {
      auto* b = static_cast<mx_udt_list_body*>(m->body);
      uint16_t count = 0;
      for (mx_int_entry* e = b->entries; e; e = e->next)
        ++count;
      if (!mx_msg_write_u16(&w, count))
        return -1;
      for (mx_int_entry* e = b->entries; e; e = e->next) {
        if (!mx_msg_write_u64(&w, e->account) || !mx_msg_write_u8(&w, e->byte_a) ||
            !mx_msg_write_u32(&w, e->value))
          return -1;
      }
      return mx_msg_write_u32(&w, b->closing) ? 0 : -1;
    }
    case 425:
    case 426: {
      auto* b = static_cast<mx_udt_pair_body*>(m->body);
      return mx_msg_write_u32(&w, b->a) && mx_msg_write_u32(&w, b->b) ? 0 : -1;
    }
    default:
      return 0;
  }
}

#define MX_MEDIA_ROW(name, id, type) \
  { name, id, 0, sizeof(type), media_body_new<type>, media_release, mx_media_msg_codec, nullptr, 0 }

mx_msg_desc kMxStreamRows[3] = {
    MX_MEDIA_ROW("stream.in", 24, mx_stream_body),
    MX_MEDIA_ROW("stream.out", 23, mx_stream_body),
    {},
};

mx_msg_desc kMxUdtRows[10] = {
    MX_MEDIA_ROW("udt.stream.out.v2", 417, mx_stream_body),
    MX_MEDIA_ROW("udt.stream.out.ack.v2", 418, mx_udt_ack_body),
    MX_MEDIA_ROW("udt.stream.in.v2", 420, mx_stream_body),
    MX_MEDIA_ROW("udt.stream.in.req.c2s.v2", 421, mx_udt_list_body),
    MX_MEDIA_ROW("udt.stream.in.rsp.c2s.v2", 422, mx_udt_list_body),
    MX_MEDIA_ROW("udt.stream.in.resend.v2", 424, mx_stream_body),
    MX_MEDIA_ROW("udt.stream.out.empty.v2", 425, mx_udt_pair_body),
    MX_MEDIA_ROW("udt.stream.out.empty.ack.v2", 426, mx_udt_pair_body),
    MX_MEDIA_ROW("udt.stream.in.v2.webrtc", 500, mx_stream_body),
    {},
};

#undef MX_MEDIA_ROW
