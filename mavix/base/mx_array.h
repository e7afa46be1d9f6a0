// Dynamic array of fixed-size elements; bytes beyond the count are kept zero.
#pragma once

#include <cstdint>

struct mx_array {
  uint8_t* buf;
  uint32_t count;
  uint32_t cap;  // bytes: 0 or a power of two of at least 8
  uint32_t esize;
};

mx_array* mx_array_new(uint32_t element_size, uint32_t initial_elements);
void mx_array_free(mx_array* a);
uint32_t mx_array_capacity(const mx_array* a);
uint32_t mx_array_element_size(const mx_array* a);
// Both return null when memory runs out.
mx_array* mx_array_append(mx_array* a, const void* source, uint32_t n);
mx_array* mx_array_resize(mx_array* a, uint32_t n);
void* mx_array_at(const mx_array* a, uint32_t i);
mx_array* mx_array_remove_at(mx_array* a, uint32_t i);
mx_array* mx_array_remove_range(mx_array* a, uint32_t start, uint32_t n);
