// Memory functions every part of the engine allocates with.
#pragma once

#include <cstddef>

void* mx_mem_alloc(size_t n);  // zero-filled, or null
void* mx_mem_dup(const void* source, size_t n);
void* mx_mem_alloc_aligned(size_t n, size_t alignment);
void mx_mem_free_aligned(void* p);
// A zero-filled block with an 8-byte header in front; returns the address after the header.
void* mx_mem_alloc_hdr(size_t n);
void mx_mem_free_hdr(void* p);
