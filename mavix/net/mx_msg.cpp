#include "net/mx_msg.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/mx_list.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_map.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_tree.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t (*)()> g_window_clock{nullptr};

constexpr int64_t kWindowUs = 10'000'000;
constexpr uint32_t kWindowSweepCount = 4096;
constexpr int kPoolRefill = 16;

int64_t window_now() {
  auto fn = g_window_clock.load(std::memory_order_acquire);
  return fn ? fn() : mx_time_now_us();
}

mx_msg* place_header(mx_buffer* b) {
  auto* m = new (b->p.start) mx_msg();
  b->p.start += kMxMsgHeaderSize;
  b->p.read = b->p.start;
  b->p.write = b->p.start;
  m->refcount.store(1, std::memory_order_relaxed);
  g_live.fetch_add(1, std::memory_order_relaxed);
  return m;
}

mx_msg_family* family_entry(uint16_t family) {
  mx_core* c = mx_core_get();
  if (!c || family < 1 || family > 31)
    return nullptr;
  return static_cast<mx_msg_family*>(c->registry[family]);
}

void* id_key(uint32_t id) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

struct window_entry {
  int64_t arrival_us;
  uint64_t w0;  // id, sub
  uint64_t w1;  // server-initiated bit, seq
};

int window_compare(const void* a, const void* b) {
  auto* x = static_cast<const window_entry*>(a);
  auto* y = static_cast<const window_entry*>(b);
  if (x->w0 != y->w0)
    return x->w0 < y->w0 ? -1 : 1;
  if (x->w1 != y->w1)
    return x->w1 < y->w1 ? -1 : 1;
  return 0;
}

window_entry window_key(const mx_msg* m) {
  window_entry k;
  k.arrival_us = 0;
  k.w0 = (static_cast<uint64_t>(m->id) << 32) | m->sub;
  k.w1 = (static_cast<uint64_t>((m->flags & MX_MSG_SERVER) ? 1 : 0) << 32) | m->seq;
  return k;
}

struct sweep_ctx {
  mx_msg_seq_state* state;
  int64_t before;
};

bool collect_old(void* key, void*, void* user) {
  auto* ctx = static_cast<sweep_ctx*>(user);
  if (static_cast<window_entry*>(key)->arrival_us < ctx->before)
    ctx->state->sweep = mx_slist_prepend(ctx->state->sweep, key);
  return false;
}

// Reads n big-endian bytes; false (offset at the size) when fewer remain.
bool read_be(mx_msg_reader* r, int n, uint64_t* out) {
  if (!r || r->size - static_cast<int32_t>(r->offset) < n) {
    if (r)
      r->offset = static_cast<uint32_t>(r->size);
    return false;
  }
  uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | r->data[r->offset + i];
  r->offset += n;
  *r->pos += n;
  *out = v;
  return true;
}

bool write_be(mx_msg_writer* w, int n, uint64_t v) {
  if (!w || w->length + n > w->room)
    return false;
  for (int i = n - 1; i >= 0; --i) {
    w->data[w->length + i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  w->length += n;
  *w->pos += n;
  return true;
}

}  // namespace

mx_buffer* mx_msg_buffer(const mx_msg* m) {
  // The header sits at the buffer's data area, header positions moved past it.
  return reinterpret_cast<mx_buffer*>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(m)) -
                                      offsetof(mx_buffer, data));
}

mx_buffer_pos* mx_msg_pos(mx_msg* m) {
  return m ? mx_msg_buffer(m)->pos : nullptr;
}

mx_msg* mx_buffer_msg(mx_buffer* b) {
  return b ? reinterpret_cast<mx_msg*>(b->data) : nullptr;
}

uint8_t* mx_msg_data(mx_msg* m) {
  return mx_msg_buffer(m)->p.read;
}

uint32_t mx_msg_len(const mx_msg* m) {
  const mx_buffer* b = mx_msg_buffer(m);
  return static_cast<uint32_t>(b->p.write - b->p.read);
}

uint32_t mx_msg_room(const mx_msg* m) {
  const mx_buffer* b = mx_msg_buffer(m);
  return static_cast<uint32_t>(b->p.end - b->p.write);
}

mx_msg* mx_msg_alloc() {
  mx_buffer* b = mx_core_buffer_alloc();
  return b ? place_header(b) : nullptr;
}

mx_msg* mx_msg_new(uint32_t payload_size) {
  mx_buffer* b = mx_buffer_new(static_cast<size_t>(kMxMsgHeaderSize) + payload_size);
  if (!b)
    return nullptr;
  mx_msg* m = place_header(b);
  m->flags |= MX_MSG_NO_CACHE;
  return m;
}

mx_msg* mx_msg_clone(const mx_msg* src) {
  if (!src)
    return nullptr;
  const mx_buffer* sb = mx_msg_buffer(src);
  mx_msg* m = nullptr;
  if (src->flags & MX_MSG_NO_CACHE)
    m = mx_msg_new(static_cast<uint32_t>(sb->p.end - sb->p.start));
  else
    m = mx_msg_alloc();
  if (!m)
    return nullptr;
  m->family = src->family;
  m->id = src->id;
  m->sub = src->sub;
  m->sender = src->sender;
  m->rsp_id = src->rsp_id;
  m->rsp_sub = src->rsp_sub;
  m->seq = src->seq;
  m->aux = src->aux;
  m->name = src->name;
  constexpr uint32_t kCopied =
      MX_MSG_RAW | MX_MSG_ENCODED | MX_MSG_DECODED | MX_MSG_SERVER | MX_MSG_OWNS_TEXT;
  m->flags |= src->flags & kCopied;
  size_t n = static_cast<size_t>(sb->p.write - sb->p.start);
  mx_buffer* b = mx_msg_buffer(m);
  memcpy(b->p.start, sb->p.start, n);
  b->p.write = b->p.start + n;
  b->p.read = b->p.start + (sb->p.read - sb->p.start);
  return m;
}

void mx_msg_ref(mx_msg* m) {
  if (m)
    m->refcount.fetch_add(1, std::memory_order_relaxed);
}

void mx_msg_unref(mx_msg* m) {
  if (!m || m->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  if (m->body) {
    const mx_msg_desc* d = mx_msg_get_desc(m->family, m->id);
    if (d && d->release)
      d->release(m);
    else
      mx_mem_free(m->body);
    m->body = nullptr;
  }
  if (m->request) {
    mx_msg* r = m->request;
    m->request = nullptr;
    mx_msg_unref(r);
  }
  g_live.fetch_sub(1, std::memory_order_relaxed);
  bool own = m->flags & MX_MSG_NO_CACHE;
  mx_buffer* b = mx_msg_buffer(m);
  m->~mx_msg();
  if (own)
    mx_buffer_free(b);
  else
    mx_core_buffer_recycle(b);
}

mx_msg* mx_msg_from_pool(mx_buffer** pool) {
  if (!pool)
    return nullptr;
  if (!*pool)
    *pool = mx_core_buffer_alloc_list(kPoolRefill);
  mx_buffer* b = *pool;
  if (!b)
    return nullptr;
  *pool = b->next;
  mx_buffer_reset(b, kMxCoreBufferSize);
  return place_header(b);
}

int64_t mx_msg_live_count() {
  return g_live.load(std::memory_order_relaxed);
}

void mx_msg_set_flags(mx_msg* m, uint32_t flags) {
  if (m)
    m->flags |= flags;
}

uint32_t mx_msg_seq(const mx_msg* m) {
  return m ? m->seq : 0;
}

// Registry.

int32_t mx_msg_register(uint16_t family,
                        uint32_t first_id,
                        int32_t count,
                        const mx_msg_desc* table) {
  mx_core* c = mx_core_get();
  if (family < 1 || family > 31 || !c)
    return MX_EINVAL;
  auto* e = static_cast<mx_msg_family*>(c->registry[family]);
  if (!e) {
    // One block, so the core's clean-up frees it as it stands.
    e = static_cast<mx_msg_family*>(mx_mem_alloc(sizeof(mx_msg_family)));
    if (!e)
      return MX_ENOMEM;
    e->first_id = first_id;
    c->registry[family] = e;
  }
  for (int32_t i = 0; table && i < count && table[i].id != 0; ++i) {
    uint32_t id = table[i].id;
    if (id < e->first_id || id - e->first_id >= kMxMsgFamilySlots)
      continue;
    e->slots[id - e->first_id] = &table[i];
    mx_map_set(c->registry_ids, id_key(id),
               reinterpret_cast<void*>(static_cast<uintptr_t>(family)));
  }
  return 0;
}

int32_t mx_msg_set_family_state(uint16_t family, mx_msg_seq_state* state) {
  if (family < 1 || family > 31 || !state)
    return MX_EINVAL;
  mx_msg_family* e = family_entry(family);
  if (!e)
    return MX_ENOTFOUND;
  if (e->state != state)
    mx_msg_seq_state_free(e->state);
  e->state = state;
  return 0;
}

mx_msg_seq_state* mx_msg_family_state(uint16_t family) {
  mx_msg_family* e = family_entry(family);
  return e ? e->state : nullptr;
}

const mx_msg_desc* mx_msg_get_desc(uint16_t family, uint32_t id) {
  mx_msg_family* e = family_entry(family);
  if (!e || id < e->first_id || id - e->first_id >= kMxMsgFamilySlots)
    return nullptr;
  return e->slots[id - e->first_id];
}

uint16_t mx_msg_family_of(uint32_t id) {
  mx_core* c = mx_core_get();
  if (!c)
    return 0;
  return static_cast<uint16_t>(
      reinterpret_cast<uintptr_t>(mx_map_get(c->registry_ids, id_key(id))));
}

void mx_msg_family_free(mx_msg_family* entry) {
  mx_mem_free(entry);
}

mx_msg_seq_state* mx_msg_seq_state_new() {
  auto* s = static_cast<mx_msg_seq_state*>(mx_mem_alloc(sizeof(mx_msg_seq_state)));
  if (!s)
    return nullptr;
  s->counter = static_cast<uint32_t>(mx_rand());
  s->random = static_cast<uint16_t>(mx_rand());
  s->window = mx_tree_new(window_compare, free, nullptr);
  if (!s->window) {
    mx_mem_free(s);
    return nullptr;
  }
  return s;
}

void mx_msg_seq_state_free(mx_msg_seq_state* s) {
  if (!s)
    return;
  mx_tree_free(s->window);
  mx_slist_free(s->sweep);
  mx_mem_free(s);
}

uint32_t mx_msg_seq_next(mx_msg* m) {
  mx_msg_seq_state* s = m ? mx_msg_family_state(m->family) : nullptr;
  return s ? ++s->counter : 0;
}

bool mx_msg_seen(mx_msg_seq_state* s, const mx_msg* m) {
  if (!s || !m)
    return false;
  window_entry k = window_key(m);
  return mx_tree_find(s->window, &k) != nullptr;
}

bool mx_msg_mark_seen(mx_msg_seq_state* s, const mx_msg* m) {
  if (!s || !m)
    return true;
  if (mx_msg_seen(s, m))
    return false;
  int64_t now = window_now();
  auto* e = static_cast<window_entry*>(malloc(sizeof(window_entry)));
  if (!e)
    return true;
  *e = window_key(m);
  e->arrival_us = now;
  if (!mx_tree_insert(s->window, e, e))
    free(e);
  if (now - s->last_sweep_us > kWindowUs || mx_tree_count(s->window) >= kWindowSweepCount) {
    s->last_sweep_us = now;
    sweep_ctx ctx{s, now - kWindowUs};
    mx_tree_foreach(s->window, collect_old, &ctx);
    while (s->sweep) {
      void* key = s->sweep->data;
      s->sweep = mx_slist_pop_front(s->sweep);
      mx_tree_remove(s->window, key);
    }
  }
  return true;
}

void mx_msg_window_clock_set(int64_t (*now_us)()) {
  g_window_clock.store(now_us, std::memory_order_release);
}

// Reader.

bool mx_msg_reader_init(mx_msg_reader* r, mx_buffer_pos* pos) {
  if (!r || !pos)
    return false;
  r->data = pos->read;
  r->pos = &pos->read;
  r->offset = 0;
  r->size = static_cast<int32_t>(pos->write - pos->read);
  return true;
}

bool mx_msg_read_u8(mx_msg_reader* r, uint8_t* out) {
  uint64_t v;
  if (!read_be(r, 1, &v))
    return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

bool mx_msg_read_u16(mx_msg_reader* r, uint16_t* out) {
  uint64_t v = 0;
  bool ok = read_be(r, 2, &v);
  *out = ok ? static_cast<uint16_t>(v) : 0;
  return ok;
}

bool mx_msg_read_u24(mx_msg_reader* r, uint32_t* out) {
  uint64_t v;
  if (!read_be(r, 3, &v))
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool mx_msg_read_u32(mx_msg_reader* r, uint32_t* out) {
  uint64_t v = 0;
  bool ok = read_be(r, 4, &v);
  *out = ok ? static_cast<uint32_t>(v) : 0;
  return ok;
}

bool mx_msg_read_u64(mx_msg_reader* r, uint64_t* out) {
  uint64_t v = 0;
  bool ok = read_be(r, 8, &v);
  *out = ok ? v : 0;
  return ok;
}

bool mx_msg_read_i32(mx_msg_reader* r, int32_t* out) {
  uint64_t v = 0;
  bool ok = read_be(r, 4, &v);
  *out = ok ? static_cast<int32_t>(static_cast<uint32_t>(v)) : 0;
  return ok;
}

bool mx_msg_read_i64(mx_msg_reader* r, int64_t* out) {
  uint64_t v = 0;
  bool ok = read_be(r, 8, &v);
  *out = ok ? static_cast<int64_t>(v) : 0;
  return ok;
}

bool mx_msg_read_bytes(mx_msg_reader* r, const uint8_t** out, int32_t n) {
  if (!r || n < 0 || r->size - static_cast<int32_t>(r->offset) < n) {
    if (r)
      r->offset = static_cast<uint32_t>(r->size);
    if (out)
      *out = nullptr;
    return false;
  }
  if (out)
    *out = r->data + r->offset;
  r->offset += n;
  *r->pos += n;
  return true;
}

bool mx_msg_reader_skip(mx_msg_reader* r, int32_t n) {
  return mx_msg_read_bytes(r, nullptr, n);
}

int32_t mx_msg_reader_pos(const mx_msg_reader* r) {
  if (!r || static_cast<int32_t>(r->offset) >= r->size)
    return -1;
  return static_cast<int32_t>(r->offset);
}

// Writer.

bool mx_msg_writer_init(mx_msg_writer* w, mx_buffer_pos* pos) {
  if (!w || !pos)
    return false;
  w->data = pos->write;
  w->pos = &pos->write;
  w->base = static_cast<uint32_t>(pos->write - pos->read);
  w->room = static_cast<uint32_t>(pos->end - pos->write);
  w->length = 0;
  return true;
}

uint32_t mx_msg_writer_len(const mx_msg_writer* w) {
  return w ? w->length : 0;
}

uint32_t mx_msg_writer_pos(const mx_msg_writer* w) {
  return mx_msg_writer_len(w);
}

uint8_t* mx_msg_writer_data(const mx_msg_writer* w) {
  return w ? w->data : nullptr;
}

bool mx_msg_writer_advance(mx_msg_writer* w, uint32_t n) {
  if (!w || w->length + static_cast<uint64_t>(n) > w->room)
    return false;
  w->length += n;
  *w->pos += n;
  return true;
}

bool mx_msg_write_skip(mx_msg_writer* w, uint32_t n) {
  return mx_msg_writer_advance(w, n);
}

bool mx_msg_write_u8(mx_msg_writer* w, uint8_t v) {
  return write_be(w, 1, v);
}
bool mx_msg_write_u16(mx_msg_writer* w, uint16_t v) {
  return write_be(w, 2, v);
}
bool mx_msg_write_u24(mx_msg_writer* w, uint32_t v) {
  return write_be(w, 3, v & 0xFFFFFF);
}
bool mx_msg_write_u32(mx_msg_writer* w, uint32_t v) {
  return write_be(w, 4, v);
}
bool mx_msg_write_u64(mx_msg_writer* w, uint64_t v) {
  return write_be(w, 8, v);
}
bool mx_msg_write_i32(mx_msg_writer* w, int32_t v) {
  return write_be(w, 4, static_cast<uint32_t>(v));
}
bool mx_msg_write_i64(mx_msg_writer* w, int64_t v) {
  return write_be(w, 8, static_cast<uint64_t>(v));
}

bool mx_msg_write_bytes(mx_msg_writer* w, const void* data, uint32_t n) {
  if (!w || (n && !data) || w->length + static_cast<uint64_t>(n) > w->room)
    return false;
  if (n)
    memcpy(w->data + w->length, data, n);
  w->length += n;
  *w->pos += n;
  return true;
}

bool mx_msg_write_lbytes(mx_msg_writer* w, const mx_string* text) {
  if (!w || !text || text->len < 0 || text->len > 0xFFFF)
    return false;
  if (w->length + 2ull + text->len > w->room)
    return false;
  write_be(w, 2, static_cast<uint16_t>(text->len));
  return mx_msg_write_bytes(w, text->buf, static_cast<uint32_t>(text->len));
}

bool mx_msg_write_buffer(mx_msg_writer* w, const mx_buffer* b) {
  if (!b)
    return false;
  return mx_msg_write_bytes(w, b->p.read, static_cast<uint32_t>(b->p.write - b->p.read));
}

uint32_t mx_msg_write_pad(mx_msg_writer* w, uint32_t unit, uint8_t fill) {
  if (!w || unit == 0)
    return 0;
  uint32_t r = (w->length + w->base) % unit;
  if (r == 0)
    return 0;
  uint32_t target = w->length + unit - r;
  if (target > w->room)
    target = w->room;
  if (target <= w->length)
    return 0;
  uint32_t n = target - w->length;
  memset(w->data + w->length, fill, n);
  w->length = target;
  *w->pos += n;
  return n;
}

// Chains.

uint32_t mx_chain_length(const mx_buffer* chain) {
  uint64_t n = 0;
  for (const mx_buffer* b = chain; b; b = b->next)
    n += static_cast<uint64_t>(b->p.write - b->p.read);
  return static_cast<uint32_t>(n);
}

mx_string* mx_chain_copy(const mx_buffer* chain, uint32_t offset, uint32_t n) {
  if (n == 0 || static_cast<uint64_t>(offset) + n > mx_chain_length(chain))
    return nullptr;
  mx_string* s = mx_string_new_cap(static_cast<int32_t>(n));
  if (!s)
    return nullptr;
  for (const mx_buffer* b = chain; b && n; b = b->next) {
    uint32_t have = static_cast<uint32_t>(b->p.write - b->p.read);
    if (offset >= have) {
      offset -= have;
      continue;
    }
    uint32_t take = have - offset < n ? have - offset : n;
    mx_string_append(s, reinterpret_cast<const char*>(b->p.read + offset),
                     static_cast<int32_t>(take));
    n -= take;
    offset = 0;
  }
  return s;
}

int32_t mx_chain_drop(mx_buffer** chain, uint32_t n) {
  if (!chain || mx_chain_length(*chain) < n)
    return MX_EFAIL;
  while (n && *chain) {
    mx_buffer* b = *chain;
    uint32_t have = static_cast<uint32_t>(b->p.write - b->p.read);
    if (have > n) {
      b->p.read += n;
      return 0;
    }
    n -= have;
    *chain = b->next;
    b->next = nullptr;
    mx_msg_unref(mx_buffer_msg(b));
  }
  return 0;
}

mx_msg* mx_msg_cut(mx_buffer** chain, uint32_t n) {
  if (!chain)
    return nullptr;
  mx_msg* m = n > static_cast<uint32_t>(kMxMsgCacheRoom) ? mx_msg_new(n) : mx_msg_alloc();
  if (!m)
    return nullptr;
  mx_msg_writer w;
  mx_msg_writer_init(&w, mx_msg_pos(m));
  while (n > 0 && *chain) {
    mx_buffer* b = *chain;
    uint32_t have = static_cast<uint32_t>(b->p.write - b->p.read);
    if (have > n) {
      mx_msg_write_bytes(&w, b->p.read, n);
      b->p.read += n;
      break;
    }
    mx_msg_write_bytes(&w, b->p.read, have);
    n -= have;
    *chain = b->next;
    b->next = nullptr;
    mx_msg_unref(mx_buffer_msg(b));
  }
  return m;
}

void mx_chain_free(mx_buffer* chain) {
  while (chain) {
    mx_buffer* next = chain->next;
    chain->next = nullptr;
    mx_msg_unref(mx_buffer_msg(chain));
    chain = next;
  }
}

// Queue.

namespace {

void list_append(mx_buffer** head, mx_buffer** tail, mx_msg* m) {
  mx_buffer* b = mx_msg_buffer(m);
  b->next = nullptr;
  if (*tail)
    (*tail)->next = b;
  else
    *head = b;
  *tail = b;
}

void list_release(mx_buffer* b) {
  while (b) {
    mx_buffer* next = b->next;
    b->next = nullptr;
    mx_msg* m = mx_buffer_msg(b);
    m->queued = 0;
    mx_msg_unref(m);
    b = next;
  }
}

void msg_lock(mx_lock* l) {
  if (l)
    mx_lock_lock(l);
}
void msg_unlock(mx_lock* l) {
  if (l)
    mx_lock_unlock(l);
}

}  // namespace

mx_msg* mx_msg_next(mx_msg* m) {
  return m ? mx_buffer_msg(mx_msg_buffer(m)->next) : nullptr;
}

bool mx_msg_queue_push(mx_msg_queue* q, mx_msg* m) {
  if (!q || !m)
    return false;
  msg_lock(q->wr_lock);
  // Two senders may hand over one message at once: it is queued once. Appended again it would
  // end the list at itself, and what was queued after it would be lost unsent.
  if (m->queued) {
    msg_unlock(q->wr_lock);
    return false;
  }
  mx_msg_ref(m);
  if (q->pending > kMxMsgQueueDropAbove) {
    MX_LOGW("too many pending messages(%d), skip some!", static_cast<int>(q->pending));
    while (q->pending > kMxMsgQueueDropTo && q->head) {
      mx_buffer* b = q->head;
      q->head = b->next;
      if (!q->head)
        q->tail = nullptr;
      b->next = nullptr;
      mx_msg* old = mx_buffer_msg(b);
      old->queued = 0;
      ++q->dropped;
      --q->pending;
      mx_msg_unref(old);
    }
  }
  ++q->pending;
  m->queued = 1;
  bool was_empty;
  if ((m->flags & MX_MSG_URGENT) && !(q->flags & MX_MSG_QUEUE_SINGLE_LIST)) {
    was_empty = q->urgent_head == nullptr;
    list_append(&q->urgent_head, &q->urgent_tail, m);
    ++q->urgent;
  } else {
    was_empty = q->head == nullptr;
    list_append(&q->head, &q->tail, m);
  }
  msg_unlock(q->wr_lock);
  return was_empty;
}

bool mx_msg_queue_commit(mx_msg_queue* q) {
  if (!q)
    return false;
  msg_lock(q->rd_lock);
  bool was_empty = q->received_head == nullptr;
  mx_msg* m = q->current;
  q->current = nullptr;
  if (m) {
    if (q->flags & MX_MSG_QUEUE_DROP_RECEIVED)
      mx_msg_unref(m);
    else
      list_append(&q->received_head, &q->received_tail, m);
  }
  msg_unlock(q->rd_lock);
  return was_empty;
}

mx_msg* mx_msg_queue_take_received(mx_msg_queue* q) {
  if (!q)
    return nullptr;
  msg_lock(q->rd_lock);
  mx_buffer* b = q->received_head;
  q->received_head = q->received_tail = nullptr;
  msg_unlock(q->rd_lock);
  return mx_buffer_msg(b);
}

void mx_msg_queue_clear(mx_msg_queue* q) {
  if (!q)
    return;
  msg_lock(q->wr_lock);
  list_release(q->head);
  list_release(q->inflight);
  list_release(q->urgent_head);
  mx_chain_free(q->raw);
  q->head = q->tail = q->inflight = q->urgent_head = q->urgent_tail = nullptr;
  q->raw = nullptr;
  q->pending = q->urgent = q->dropped = 0;
  q->expected = 0;
  msg_unlock(q->wr_lock);
  msg_lock(q->rd_lock);
  list_release(q->received_head);
  q->received_head = q->received_tail = nullptr;
  mx_msg* cur = q->current;
  q->current = nullptr;
  msg_unlock(q->rd_lock);
  mx_msg_unref(cur);
}
