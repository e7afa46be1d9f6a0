// The attach-data pool of a codec: per-item owner data that an adaptor keeps while a frame or
// packet is inside its coder, with the release function that frees whatever is left at the end.
#pragma once

#include <cstdint>

struct mx_codec_attach_pool;

mx_codec_attach_pool* mx_codec_attach_pool_new(uint64_t capacity);
// -113 when the pool is full or out of memory.
int32_t mx_codec_attach_pool_put(mx_codec_attach_pool* pool, void* data, void (*release)(void*));
// Takes `data` back out without releasing it; false when it is not in the pool.
bool mx_codec_attach_pool_take(mx_codec_attach_pool* pool, void* data);
uint64_t mx_codec_attach_pool_count(mx_codec_attach_pool* pool);
mx_codec_attach_pool* mx_codec_attach_pool_ref(mx_codec_attach_pool* pool);
// Drops a reference; the last one releases the entries still in the pool.
void mx_codec_attach_pool_release(mx_codec_attach_pool* pool);
