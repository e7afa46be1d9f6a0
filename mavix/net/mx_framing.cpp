#include "net/mx_framing.h"

#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"

namespace {

mx_buffer* chain_tail(mx_buffer* b) {
  while (b && b->next)
    b = b->next;
  return b;
}

}  // namespace

uint8_t* mx_conn_read_area(mx_connection* c, mx_buffer** pool, uint32_t* len) {
  mx_buffer* tail = chain_tail(c->queue.raw);
  uint32_t free_bytes = tail ? static_cast<uint32_t>(tail->p.end - tail->p.write) : 0;
  if (!tail || free_bytes == 0 || free_bytes <= c->msg_min) {
    mx_msg* m = c->msg_size ? mx_msg_new(c->msg_size) : mx_msg_from_pool(pool);
    if (!m)
      return nullptr;
    mx_buffer* b = mx_msg_buffer(m);
    if (tail)
      tail->next = b;
    else
      c->queue.raw = b;
    tail = b;
  }
  *len = static_cast<uint32_t>(tail->p.end - tail->p.write);
  return tail->p.write;
}

void mx_conn_read_commit(mx_connection* c, uint32_t n) {
  mx_buffer* tail = chain_tail(c->queue.raw);
  if (tail)
    tail->p.write += n;
}

int32_t mx_conn_frame(mx_connection* c, void (*deliver)(mx_connection* c, mx_msg* m)) {
  mx_msg_queue* q = &c->queue;
  while (q->raw) {
    uint32_t have = mx_chain_length(q->raw);
    if (have == 0) {
      // Only empty buffers left: keep the last one for the next read.
      if (!q->raw->next)
        return 0;
      mx_buffer* b = q->raw;
      q->raw = b->next;
      b->next = nullptr;
      mx_msg_unref(mx_buffer_msg(b));
      continue;
    }
    if (c->msg_min && have < c->msg_min)
      return 0;
    uint32_t n = 0;
    if (q->expected) {
      if (have < q->expected)
        return 0;
      n = q->expected;
    } else if (c->partial) {
      uint32_t skip = 0;
      int32_t rt = c->partial(c, q->raw, &skip);
      if (skip) {
        // Discarded even when the hook waits for more.
        if (mx_chain_drop(&q->raw, skip > have ? have : skip) != 0)
          return MX_EFAIL;
        have = mx_chain_length(q->raw);
      }
      if (rt < 0) {
        q->expected = 0;
        return MX_EFAIL;
      }
      if (rt == 0)
        return 0;
      if (have < static_cast<uint32_t>(rt)) {
        q->expected = static_cast<uint32_t>(rt);
        return 0;
      }
      n = static_cast<uint32_t>(rt);
    } else {
      n = have;
    }
    q->expected = 0;
    mx_msg* m = mx_msg_cut(&q->raw, n);
    if (!m)
      return MX_EFAIL;
    deliver(c, m);
  }
  return 0;
}
