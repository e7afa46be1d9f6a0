// C-string helpers and the engine's growable byte string.
#pragma once

#include <cstdint>

char* mx_strdup(const char* text);
bool mx_str_empty(const char* text);
bool mx_str_equal(const char* a, const char* b);
int mx_str_compare(const char* a, const char* b);

// A capacity of 0 marks a borrowed buffer (a view), never freed or grown.
struct mx_string {
  char* buf;
  int32_t len;
  int32_t cap;
};

mx_string* mx_string_new(const char* text);
mx_string* mx_string_new_cap(int32_t n);
mx_string* mx_string_new_len(const char* bytes, int32_t n);
void mx_string_view(mx_string* s, const char* text);
void mx_string_free(mx_string* s);
char* mx_string_detach(mx_string* s);
mx_string* mx_string_insert(mx_string* s, int32_t position, const char* bytes, int32_t n);
mx_string* mx_string_append(mx_string* s, const char* bytes, int32_t n);
mx_string* mx_string_append_cstr(mx_string* s, const char* text);
mx_string* mx_string_append_char(mx_string* s, char c);
mx_string* mx_string_assign(mx_string* s, const char* bytes, int32_t n);
mx_string* mx_string_clear(mx_string* s);
mx_string* mx_string_replace_char(mx_string* s, char from, char to);
mx_string* mx_string_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
mx_string* mx_string_append_format(mx_string* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
mx_string* mx_string_join_path(const char* a, const char* b);
bool mx_string_equal(const void* a, const void* b);  // takes mx_string pointers
uint32_t mx_string_hash(const void* s);              // takes an mx_string pointer
