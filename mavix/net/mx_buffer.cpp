#include "net/mx_buffer.h"

#include "base/mx_mem.h"

mx_buffer* mx_buffer_new(size_t size) {
  auto* b = static_cast<mx_buffer*>(mx_mem_alloc(sizeof(mx_buffer) + size));
  if (!b)
    return nullptr;
  mx_buffer_reset(b, size);
  return b;
}

void mx_buffer_reset(mx_buffer* b, size_t size) {
  b->next = nullptr;
  b->pos = &b->p;
  b->p.start = b->data;
  b->p.read = b->data;
  b->p.write = b->data;
  b->p.end = b->data + size;
}

void mx_buffer_free(mx_buffer* b) {
  mx_mem_free(b);
}
