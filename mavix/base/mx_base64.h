// Standard Base64 and upper-case hex.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_string;

// *capacity holds the output capacity on entry and the text length on success.
int mx_base64_encode(const uint8_t* input, int64_t n, char* output, size_t* capacity);
char* mx_hex_encode(const uint8_t* bytes, size_t n);  // free with free()
mx_string* mx_hex_decode(const char* text, size_t length);
