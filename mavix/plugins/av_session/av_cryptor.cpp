#include "plugins/av_session/av_cryptor.h"

#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "net/mx_ssl.h"
#include "plugins/av_common/av_pb_message.h"

namespace {

constexpr uint8_t kCarrierHead = 0x36, kCarrierEnd = 0x37;
constexpr uint32_t kCarrierHeadLen = 25;
constexpr uint16_t kCarrierCmd = 929;
constexpr uint8_t kSealHead = 'A', kSealEnd = 'B';

void cr_wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void cr_wr32(uint8_t* p, uint32_t v) {
  cr_wr16(p, static_cast<uint16_t>(v >> 16));
  cr_wr16(p + 2, static_cast<uint16_t>(v));
}
void cr_wr64(uint8_t* p, uint64_t v) {
  cr_wr32(p, static_cast<uint32_t>(v >> 32));
  cr_wr32(p + 4, static_cast<uint32_t>(v));
}

mx_av_cryptor_data* cr_data(mx_cryptor* k) {
  return k ? static_cast<mx_av_cryptor_data*>(k->data) : nullptr;
}

bool cr_is_carrier(mx_msg* m) {
  const uint8_t* d = mx_msg_data(m);
  const uint32_t n = mx_msg_len(m);
  return n > kCarrierHeadLen && d[0] == kCarrierHead && d[n - 1] == kCarrierEnd;
}

bool cr_is_media(const uint8_t* d, uint32_t n) {
  return n >= 8 && (d[0] >> 6) == 2;
}

// The carrier head at the output's write position; the length is patched when it closes.
bool cr_open_frame(mx_av_cryptor_data* d, mx_msg* out) {
  if (mx_msg_room(out) < kCarrierHeadLen + 1)
    return false;
  uint8_t* h = mx_msg_pos(out)->write;
  h[0] = kCarrierHead;
  cr_wr16(h + 1, 0);
  cr_wr32(h + 3, ++d->frame_seq);
  cr_wr16(h + 7, kCarrierCmd);
  cr_wr64(h + 9, d->head ? d->head->account : 0);
  cr_wr32(h + 17, d->head ? d->head->relation_id : 0);
  cr_wr32(h + 21, d->head ? d->head->location : 0);
  mx_msg_pos(out)->write += kCarrierHeadLen;
  return true;
}

void cr_close_frame(mx_msg* out, uint8_t* start) {
  *mx_msg_pos(out)->write++ = kCarrierEnd;
  cr_wr16(start + 1, static_cast<uint16_t>(mx_msg_pos(out)->write - start));
}

// A message that passes unchanged.
int32_t cr_copy(mx_msg* in, mx_msg* out) {
  const uint32_t n = mx_msg_len(in);
  if (mx_msg_room(out) < n)
    return MX_EFAIL;
  memcpy(mx_msg_pos(out)->write, mx_msg_data(in), n);
  mx_msg_pos(out)->write += n;
  return static_cast<int32_t>(n);
}

void cr_cache(mx_cryptor* k, mx_msg* in) {
  MX_LOGI("[SSL-CONN]cache earlier msg!");
  mx_msg_ref(in);
  mx_buffer* b = mx_msg_buffer(in);
  b->next = nullptr;
  mx_buffer** tail = &k->cached;
  while (*tail)
    tail = &(*tail)->next;
  *tail = b;
}

void cr_free(mx_cryptor* k) {
  if (mx_av_cryptor_data* d = cr_data(k)) {
    if (d->head) {
      mx_string_free(d->head->key);
      mx_mem_free(d->head);
    }
    mx_ssl_cipher_free(d->seal);
    mx_ssl_cipher_free(d->open);
    d->~mx_av_cryptor_data();
    mx_mem_free(d);
  }
  mx_mem_free(k);
}

}  // namespace

mx_av_cryptor_data* mx_av_cryptor_data_of(mx_cryptor* k) {
  return cr_data(k);
}

mx_cryptor* mx_av_cryptor_new(void* owner, const mx_av_head_info* head) {
  auto* k = static_cast<mx_cryptor*>(mx_mem_alloc(sizeof(mx_cryptor)));
  void* mem = mx_mem_alloc(sizeof(mx_av_cryptor_data));
  if (!k || !mem) {
    mx_mem_free(k);
    mx_mem_free(mem);
    return nullptr;
  }
  new (&k->ref) std::atomic<uint64_t>(1);
  auto* d = new (mem) mx_av_cryptor_data();
  d->state.store("");
  if (head) {
    // Its own copy: the frames it writes keep the values of the connection they belong to.
    d->head = static_cast<mx_av_head_info*>(mx_mem_alloc(sizeof(mx_av_head_info)));
    if (d->head) {
      d->head->relation_id = head->relation_id;
      d->head->room_num = head->room_num;
      d->head->account = head->account;
      d->head->location = head->location;
      d->head->key = head->key ? mx_string_new_len(head->key->buf, head->key->len) : nullptr;
    }
  }
  k->owner = owner;
  k->data = d;
  k->free_fn = cr_free;
  k->flush = mx_av_cryptor_flush;
  k->connect = mx_av_cryptor_connect;
  k->encode = mx_av_cryptor_encode;
  k->decode = mx_av_cryptor_decode;
  return k;
}

int32_t mx_av_cryptor_negotiate(mx_cryptor* k,
                                int32_t type,
                                const uint8_t* key,
                                uint32_t key_len,
                                const uint8_t* salt,
                                uint32_t salt_len) {
  mx_av_cryptor_data* d = cr_data(k);
  if (!d)
    return 0;
  const char* name = type == 2 ? "chacha20" : type == 1 ? "aes-128-gcm" : nullptr;
  int32_t chosen = 0;
  if (name && key && key_len && salt && salt_len) {
    mx_string* k_text =
        mx_string_new_len(reinterpret_cast<const char*>(key), static_cast<int32_t>(key_len));
    mx_string* iv =
        mx_string_new_len(reinterpret_cast<const char*>(salt), static_cast<int32_t>(salt_len));
    // Without a tag both ciphers are one keystream laid over the bytes, so opening runs the
    // same keystream forwards (a GCM decryption would refuse to finish without its tag).
    d->seal = mx_ssl_cipher_new(name, k_text, iv, 1);
    d->open = mx_ssl_cipher_new(name, k_text, iv, 1);
    memset(k_text->buf, 0, static_cast<size_t>(k_text->len));
    mx_string_free(k_text);
    mx_string_free(iv);
    if (d->open)
      chosen = type;
  }
  if (!chosen)
    d->state.store("ssl-off");
  k->further = d->open ? d : nullptr;  // cached messages are read once the channel is ready
  d->negotiated.store(true);
  d->off.store(true, std::memory_order_release);
  return chosen;
}

int32_t mx_av_cryptor_flush(mx_cryptor* k, mx_msg* out) {
  mx_av_cryptor_data* d = cr_data(k);
  auto* ssl = k ? static_cast<mx_ssl*>(k->session) : nullptr;
  if (!d || !ssl || !out)
    return MX_EFAIL;
  uint8_t* start = mx_msg_pos(out)->write;
  if (!cr_open_frame(d, out))
    return MX_EFAIL;
  int32_t rt = mx_ssl_encrypt(ssl, nullptr, out, 0);
  if (rt == 0 || rt == MX_EFAIL) {
    mx_msg_pos(out)->write = start;  // nothing written: the frame stays empty
    if (rt == 0)
      --d->frame_seq;
    return rt;
  }
  cr_close_frame(out, start);
  return rt;
}

int32_t mx_av_cryptor_connect(mx_cryptor* k, mx_msg* in) {
  auto* ssl = k ? static_cast<mx_ssl*>(k->session) : nullptr;
  if (!ssl || !in)
    return MX_EFAIL;
  if (!cr_is_carrier(in)) {
    MX_LOGW("[SSL-CONN]connect failed(%d)!", MX_EUNSUPPORTED);
    return MX_EUNSUPPORTED;
  }
  return mx_ssl_decrypt(ssl, in, nullptr, mx_ssl_split(kCarrierHeadLen, 1));
}

int32_t mx_av_cryptor_encode(mx_cryptor* k, mx_msg* in, mx_msg* out) {
  mx_av_cryptor_data* d = cr_data(k);
  if (!d || !in || !out)
    return MX_EFAIL;
  const uint8_t* bytes = mx_msg_data(in);
  const uint32_t n = mx_msg_len(in);
  if (!d->off.load(std::memory_order_acquire)) {
    auto* ssl = static_cast<mx_ssl*>(k->session);
    if (!ssl || !n) {
      MX_LOGW("[SSL-CONN]ignore unsupported msg!");
      return MX_EUNSUPPORTED;
    }
    uint8_t* start = mx_msg_pos(out)->write;
    if (!cr_open_frame(d, out))
      return MX_EFAIL;
    int32_t rt = mx_ssl_encrypt(ssl, in, out, mx_ssl_split(0, 0));
    if (rt < 0 || mx_msg_room(out) < 1) {
      MX_LOGW("ssl write error(%d)!", rt);
      mx_msg_pos(out)->write = start;
      return MX_EFAIL;
    }
    cr_close_frame(out, start);
    return static_cast<int32_t>(mx_msg_pos(out)->write - start);
  }
  if (!cr_is_media(bytes, n))
    return cr_copy(in, out);
  if (!d->seal) {
    if (!d->negotiated.load())
      return MX_EUNSUPPORTED;
    d->state.store("ssl-error");
    return MX_EFAIL;
  }
  if (mx_msg_room(out) < n + 2 + 32)
    return MX_EFAIL;
  uint8_t* w = mx_msg_pos(out)->write;
  w[0] = kSealHead;
  int32_t sealed = 0;
  if (mx_ssl_cipher_run(d->seal, bytes, static_cast<int32_t>(n), w + 1, &sealed) != 0) {
    d->state.store("ssl-error");
    return MX_EFAIL;
  }
  w[1 + sealed] = kSealEnd;
  mx_msg_pos(out)->write += sealed + 2;
  return sealed + 2;
}

int32_t mx_av_cryptor_decode(mx_cryptor* k, mx_msg* in, mx_msg* out) {
  mx_av_cryptor_data* d = cr_data(k);
  if (!d || !in || !out)
    return MX_EFAIL;
  const uint8_t* bytes = mx_msg_data(in);
  const uint32_t n = mx_msg_len(in);
  auto* ssl = static_cast<mx_ssl*>(k->session);
  const bool off = d->off.load(std::memory_order_acquire);
  // DTLS records still on their way when the room's reply switched the channel are read too.
  if (cr_is_carrier(in) && ssl) {
    if (mx_ssl_decrypt(ssl, in, nullptr, mx_ssl_split(kCarrierHeadLen, 1)) < 0)
      return MX_EFAIL;
    return mx_ssl_decrypt(ssl, nullptr, out, 0);
  }
  if (!off) {
    cr_cache(k, in);  // read once the room's reply has switched the channel
    return MX_EPENDING;
  }
  if (n == 0 || bytes[0] != kSealHead)
    return cr_copy(in, out);
  if (n <= 8) {
    MX_LOGW("[CONNECTOR] msg too small %d seq=%u.", static_cast<int>(n), in->seq);
    return MX_EINVAL;
  }
  if (!d->open) {
    d->state.store("ssl-invalid");
    return MX_EUNSUPPORTED;
  }
  d->sealed_in.fetch_add(1);
  int32_t opened = 0;
  if (bytes[n - 1] != kSealEnd || mx_msg_room(out) < n ||
      mx_ssl_cipher_run(d->open, bytes + 1, static_cast<int32_t>(n - 2), mx_msg_pos(out)->write,
                        &opened) != 0) {
    d->open_failed.fetch_add(1);
    d->state.store("ssl-error");
    return MX_EFAIL;
  }
  mx_msg_pos(out)->write += opened;
  return opened;
}
