// Cuts arbitrary byte streams, in reads of arbitrary sizes, through the stream framing loop
// with a length-prefixed framing hook, and checks that every byte is accounted for.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/mx_string.h"
#include "core/mx_core.h"
#include "net/mx_connection.h"
#include "net/mx_framing.h"
#include "net/mx_msg.h"

namespace {

size_t g_delivered = 0;
size_t g_skipped = 0;

void deliver(mx_connection*, mx_msg* m) {
  uint32_t n = mx_msg_len(m);
  const uint8_t* d = mx_msg_data(m);
  // Each message is one whole frame: a 2-byte length and that many bytes.
  if (n < 2 || static_cast<uint32_t>((d[0] << 8 | d[1]) + 2) != n)
    __builtin_trap();
  g_delivered += n;
  mx_msg_unref(m);
}

// 0xFF bytes between frames are noise; a length of 0xFFFE marks a broken stream.
int32_t framing(mx_connection*, mx_buffer* chain, uint32_t* skip) {
  uint32_t have = mx_chain_length(chain);
  mx_string* s = mx_chain_copy(chain, 0, have);
  uint32_t i = 0;
  while (i < have && static_cast<uint8_t>(s->buf[i]) == 0xFF)
    ++i;
  *skip = i;
  g_skipped += i;
  int32_t rt = 0;
  if (have - i >= 2) {
    uint32_t len = static_cast<uint8_t>(s->buf[i]) << 8 | static_cast<uint8_t>(s->buf[i + 1]);
    rt = len == 0xFFFE ? -1 : static_cast<int32_t>(len + 2);
  }
  mx_string_free(s);
  return rt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mx_core_setup(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  uint8_t step_seed = data[0];
  mx_connection c{};
  c.partial = framing;
  c.msg_min = data[1] % 4;
  c.msg_size = (data[1] & 0x80) ? 64 : 0;
  data += 2;
  size -= 2;
  g_delivered = g_skipped = 0;
  mx_buffer* pool = nullptr;
  size_t at = 0;
  bool failed = false;
  while (at < size && !failed) {
    // Read sizes from 1 to 64 bytes, varied by position.
    size_t n = 1 + ((step_seed + at * 7) % 64);
    if (n > size - at)
      n = size - at;
    size_t done = 0;
    while (done < n) {
      uint32_t room = 0;
      uint8_t* area = mx_conn_read_area(&c, &pool, &room);
      if (!area)
        __builtin_trap();
      uint32_t take = room < n - done ? room : static_cast<uint32_t>(n - done);
      memcpy(area, data + at + done, take);
      mx_conn_read_commit(&c, take);
      done += take;
    }
    at += n;
    failed = mx_conn_frame(&c, deliver) != 0;
  }
  if (!failed && g_delivered + g_skipped + mx_chain_length(c.queue.raw) != size)
    __builtin_trap();
  mx_msg_queue_clear(&c.queue);
  while (pool) {
    mx_buffer* b = pool;
    pool = b->next;
    mx_core_buffer_recycle(b);
  }
  return 0;
}
