#include "base/mx_tea.h"

#include <cstring>
#include <vector>

#include "base/mx_time.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 16;  // what the peers speak, not the textbook 32

uint32_t load_be(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void store_be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct Key {
  uint32_t k[4];
  explicit Key(const uint8_t* key) {
    for (int i = 0; i < 4; ++i)
      k[i] = load_be(key + 4 * i);
  }
};

void encipher(const Key& key, const uint8_t in[8], uint8_t out[8]) {
  uint32_t l = load_be(in), r = load_be(in + 4), sum = 0;
  for (int i = 0; i < kRounds; ++i) {
    sum += kDelta;
    l += ((r << 4) + key.k[0]) ^ (r + sum) ^ ((r >> 5) + key.k[1]);
    r += ((l << 4) + key.k[2]) ^ (l + sum) ^ ((l >> 5) + key.k[3]);
  }
  store_be(out, l);
  store_be(out + 4, r);
}

void decipher(const Key& key, const uint8_t in[8], uint8_t out[8]) {
  uint32_t l = load_be(in), r = load_be(in + 4);
  uint32_t sum = kDelta * kRounds;
  for (int i = 0; i < kRounds; ++i) {
    r -= ((l << 4) + key.k[2]) ^ (l + sum) ^ ((l >> 5) + key.k[3]);
    l -= ((r << 4) + key.k[0]) ^ (r + sum) ^ ((r >> 5) + key.k[1]);
    sum -= kDelta;
  }
  store_be(out, l);
  store_be(out + 4, r);
}

// head (random, low 3 bits = padding length), padding, 2 salt bytes, data, 7 zero bytes.
std::vector<uint8_t> plain_stream(const uint8_t* input, size_t n) {
  size_t pad = (8 - (n + 10) % 8) % 8;
  std::vector<uint8_t> s(mx_tea_encrypted_len(n), 0);
  s[0] = static_cast<uint8_t>((mx_rand() & 0xF8) | pad);
  for (size_t i = 1; i < 1 + pad + 2; ++i)
    s[i] = static_cast<uint8_t>(mx_rand());
  if (n)
    memcpy(s.data() + 1 + pad + 2, input, n);
  return s;
}

void xor8(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 8; ++i)
    out[i] = a[i] ^ b[i];
}

}  // namespace

size_t mx_tea_encrypted_len(size_t n) {
  return (n + 10 + 7) / 8 * 8;
}

void mx_tea_encrypt(const uint8_t* input,
                    size_t n,
                    const uint8_t key[16],
                    uint8_t* output,
                    size_t* output_len) {
  Key k(key);
  std::vector<uint8_t> p = plain_stream(input, n);
  uint8_t prev_c[8] = {0}, prev_x[8] = {0}, x[8], e[8];
  for (size_t off = 0; off < p.size(); off += 8) {
    xor8(x, p.data() + off, prev_c);
    encipher(k, x, e);
    xor8(output + off, e, prev_x);
    memcpy(prev_c, output + off, 8);
    memcpy(prev_x, x, 8);
  }
  if (output_len)
    *output_len = p.size();
}

void mx_tea_encrypt_ticket(const uint8_t* input,
                           size_t n,
                           const uint8_t key[16],
                           uint8_t* output,
                           size_t* output_len) {
  Key k(key);
  std::vector<uint8_t> p = plain_stream(input, n);
  uint8_t prev_c[8] = {0}, x[8];
  for (size_t off = 0; off < p.size(); off += 8) {
    xor8(x, p.data() + off, prev_c);
    encipher(k, x, output + off);
    memcpy(prev_c, output + off, 8);
  }
  if (output_len)
    *output_len = p.size();
}

bool mx_tea_decrypt(const uint8_t* input,
                    size_t length,
                    const uint8_t key[16],
                    uint8_t* output,
                    size_t* capacity) {
  if (!input || !key || !capacity || length < 16 || length % 8 != 0)
    return false;
  Key k(key);
  std::vector<uint8_t> plain(length);
  uint8_t d[8], prev_d[8], t[8];
  decipher(k, input, d);
  size_t pad = d[0] & 7;
  if (length < pad + 10)
    return false;
  size_t data_len = length - pad - 10;
  if (data_len > *capacity)
    return false;
  memcpy(plain.data(), d, 8);
  memcpy(prev_d, d, 8);
  for (size_t off = 8; off < length; off += 8) {
    xor8(t, input + off, prev_d);
    decipher(k, t, d);
    xor8(plain.data() + off, d, input + off - 8);
    memcpy(prev_d, d, 8);
  }
  for (size_t i = length - 7; i < length; ++i)
    if (plain[i] != 0)
      return false;
  if (data_len && output)
    memcpy(output, plain.data() + 1 + pad + 2, data_len);
  *capacity = data_len;
  return true;
}

void mx_tea_block_encrypt(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]) {
  encipher(Key(key), in, out);
}

void mx_tea_block_decrypt(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]) {
  decipher(Key(key), in, out);
}
