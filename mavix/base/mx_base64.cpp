#include "base/mx_base64.h"

#include <cstdlib>

#include "base/mx_string.h"
#include "mavix/src/mavix_types.h"

int mx_base64_encode(const uint8_t* input, int64_t n, char* output, size_t* capacity) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (n < 0 || !capacity || (n > 0 && !input))
    return MX_EFAIL;
  size_t len = (static_cast<size_t>(n) + 2) / 3 * 4;
  if (!output || *capacity < len + 1)
    return MX_EFAIL;
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= static_cast<size_t>(n); i += 3) {
    uint32_t v = (uint32_t{input[i]} << 16) | (uint32_t{input[i + 1]} << 8) | input[i + 2];
    output[o++] = kAlphabet[v >> 18];
    output[o++] = kAlphabet[(v >> 12) & 63];
    output[o++] = kAlphabet[(v >> 6) & 63];
    output[o++] = kAlphabet[v & 63];
  }
  size_t rest = static_cast<size_t>(n) - i;
  if (rest) {
    uint32_t v = uint32_t{input[i]} << 16;
    if (rest == 2)
      v |= uint32_t{input[i + 1]} << 8;
    output[o++] = kAlphabet[v >> 18];
    output[o++] = kAlphabet[(v >> 12) & 63];
    output[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    output[o++] = '=';
  }
  output[o] = 0;
  *capacity = o;
  return 0;
}

char* mx_hex_encode(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  char* out = static_cast<char*>(malloc(2 * n + 1));
  if (!out)
    return nullptr;
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = 0;
  return out;
}

// Characters that are not hex digits count as 0 (callers only pass hex texts).
static uint8_t nibble(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

mx_string* mx_hex_decode(const char* text, size_t length) {
  size_t n = text ? length / 2 : 0;
  if (n > INT32_MAX / 2)
    return nullptr;
  mx_string* s = mx_string_new_cap(static_cast<int32_t>(n));
  if (!s)
    return nullptr;
  for (size_t i = 0; i < n; ++i) {
    char b = static_cast<char>((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
    mx_string_append_char(s, b);
  }
  return s;
}
