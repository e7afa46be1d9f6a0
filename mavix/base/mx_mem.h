// Memory functions every part of the engine allocates with.
#pragma once

#include <cstddef>

void* mx_mem_alloc(size_t n);  // zero-filled, or null
void* mx_mem_dup(const void* source, size_t n);
// Releases a block from mx_mem_alloc or mx_mem_dup (null ignored); such blocks are never given
// to plain free, so the allocator under these functions can change.
void mx_mem_free(void* p);
void* mx_mem_alloc_aligned(size_t n, size_t alignment);
void mx_mem_free_aligned(void* p);
// A zero-filled block with an 8-byte header in front; returns the address after the header.
void* mx_mem_alloc_hdr(size_t n);
void mx_mem_free_hdr(void* p);

// The process allocator: the system allocator, counted. Start-up installs it as
// the allocation functions of libuv and jansson, so their memory shows in the
// engine's own count.
void* mx_mem_process_malloc(size_t n);
void* mx_mem_process_realloc(void* p, size_t n);
void* mx_mem_process_calloc(size_t count, size_t n);
void mx_mem_process_free(void* p);
// Blocks handed out by the process allocator so far (a new block of a realloc
// counts; its frees are not subtracted).
unsigned long long mx_mem_process_allocations();
// Installs the process allocator into libuv and jansson; true when both took it.
bool mx_mem_install_process_allocator();
