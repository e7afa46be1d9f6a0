#include "plugins/video_coding/mx_rs_fec.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct GfTables {
  uint8_t log[256];
  uint8_t exp[510];
  uint8_t mul[256][256];  // whole products, so a row product is one lookup per byte
};

GfTables build_gf_tables() {
  GfTables t{};
  unsigned x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(x);
    t.exp[i + 255] = static_cast<uint8_t>(x);
    t.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    if (x & 0x100)
      x ^= 0x11D;
  }
  for (int a = 1; a < 256; ++a)
    for (int b = 1; b < 256; ++b)
      t.mul[a][b] = t.exp[t.log[a] + t.log[b]];
  return t;
}

// Built when the library loads; nothing encodes before that.
const GfTables kGf = build_gf_tables();

inline const GfTables& gf() {
  return kGf;
}

inline uint8_t gf_mul(uint8_t a, uint8_t b) {
  return kGf.mul[a][b];
}

uint8_t gf_div(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0)
    return 0;
  const GfTables& t = gf();
  int d = t.log[a] - t.log[b];
  if (d < 0)
    d += 255;
  return t.exp[d];
}

void rs_lay_out(RSFEC* c) {
  for (int j = 0; j < kMxRsFecMaxCount; ++j) {
    c->encode_rows[j] = c->encode + j * c->N;
    c->decode_rows[j] = c->decode + j * c->N;
    c->inverse_rows[j] = c->inverse + j * c->N;
  }
}

// Gauss-Jordan with row exchange: inverts the e x e matrix in a (destroyed) into inv.
bool rs_invert(uint8_t* const* a, uint8_t* const* inv, int e) {
  for (int r = 0; r < e; ++r) {
    memset(inv[r], 0, static_cast<size_t>(e));
    inv[r][r] = 1;
  }
  for (int c = 0; c < e; ++c) {
    int p = c;
    while (p < e && a[p][c] == 0)
      ++p;
    if (p == e)
      return false;
    if (p != c) {
      for (int k = 0; k < e; ++k) {
        uint8_t t = a[p][k];
        a[p][k] = a[c][k];
        a[c][k] = t;
        t = inv[p][k];
        inv[p][k] = inv[c][k];
        inv[c][k] = t;
      }
    }
    uint8_t scale = gf_div(1, a[c][c]);
    for (int k = 0; k < e; ++k) {
      a[c][k] = gf_mul(a[c][k], scale);
      inv[c][k] = gf_mul(inv[c][k], scale);
    }
    for (int r = 0; r < e; ++r) {
      uint8_t f = a[r][c];
      if (r == c || f == 0)
        continue;
      for (int k = 0; k < e; ++k) {
        a[r][k] ^= gf_mul(f, a[c][k]);
        inv[r][k] ^= gf_mul(f, inv[c][k]);
      }
    }
  }
  return true;
}

}  // namespace

uint8_t mx_rs_fec_mul(uint8_t a, uint8_t b) {
  return gf().mul[a][b];
}

namespace {

// The plain form: one lookup of the whole product per byte.
void rs_mul_add_plain(uint8_t* dst, const uint8_t* src, uint8_t c, int32_t n) {
  if (c == 0 || n <= 0)
    return;
  if (c == 1) {
    for (int32_t i = 0; i < n; ++i)
      dst[i] ^= src[i];
    return;
  }
  const uint8_t* t = kGf.mul[c];
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    dst[i] ^= t[src[i]];
    dst[i + 1] ^= t[src[i + 1]];
    dst[i + 2] ^= t[src[i + 2]];
    dst[i + 3] ^= t[src[i + 3]];
  }
  for (; i < n; ++i)
    dst[i] ^= t[src[i]];
}

#if defined(__x86_64__)
void rs_nibble_tables(uint8_t c, uint8_t lo[16], uint8_t hi[16]) {
  for (int i = 0; i < 16; ++i) {
    lo[i] = kGf.mul[c][i];
    hi[i] = kGf.mul[c][i << 4];
  }
}

// Products of the two nibbles looked up sixteen (thirty-two) bytes at a time: c * v is
// c * (v & 15) ^ c * (v & 240).
__attribute__((target("ssse3"))) void rs_mul_add_ssse3(uint8_t* dst,
                                                       const uint8_t* src,
                                                       uint8_t c,
                                                       int32_t n) {
  if (c == 0 || n <= 0)
    return;
  alignas(16) uint8_t lo[16], hi[16];
  rs_nibble_tables(c, lo, hi);
  const __m128i tlo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i thi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  const __m128i mask = _mm_set1_epi8(0x0f);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i p =
        c == 1 ? v
               : _mm_xor_si128(_mm_shuffle_epi8(tlo, _mm_and_si128(v, mask)),
                               _mm_shuffle_epi8(thi, _mm_and_si128(_mm_srli_epi64(v, 4), mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(d, p));
  }
  rs_mul_add_plain(dst + i, src + i, c, n - i);
}

__attribute__((target("avx2"))) void rs_mul_add_avx2(uint8_t* dst,
                                                     const uint8_t* src,
                                                     uint8_t c,
                                                     int32_t n) {
  if (c == 0 || n <= 0)
    return;
  alignas(16) uint8_t lo[16], hi[16];
  rs_nibble_tables(c, lo, hi);
  const __m256i tlo =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo)));
  const __m256i thi =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)));
  const __m256i mask = _mm256_set1_epi8(0x0f);
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i p =
        c == 1 ? v
               : _mm256_xor_si256(
                     _mm256_shuffle_epi8(tlo, _mm256_and_si256(v, mask)),
                     _mm256_shuffle_epi8(thi, _mm256_and_si256(_mm256_srli_epi64(v, 4), mask)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(d, p));
  }
  rs_mul_add_plain(dst + i, src + i, c, n - i);
}
#endif

struct RsKernel {
  const char* name;
  mx_rs_fec_mul_add_fn fn;
};

// The kernels this processor runs, plain form first; the last is the one in use.
struct RsKernels {
  RsKernel list[3];
  int count = 0;
  RsKernels() {
    list[count++] = {"plain", rs_mul_add_plain};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3"))
      list[count++] = {"ssse3", rs_mul_add_ssse3};
    if (__builtin_cpu_supports("avx2"))
      list[count++] = {"avx2", rs_mul_add_avx2};
#endif
  }
};

const RsKernels kKernels;
const mx_rs_fec_mul_add_fn kMulAdd = kKernels.list[kKernels.count - 1].fn;

}  // namespace

void mx_rs_fec_mul_add(uint8_t* dst, const uint8_t* src, uint8_t c, int32_t n) {
  if (n < 32)
    rs_mul_add_plain(dst, src, c, n);  // too short to pay for the nibble tables
  else
    kMulAdd(dst, src, c, n);
}

int32_t mx_rs_fec_kernel_count() {
  return kKernels.count;
}

mx_rs_fec_mul_add_fn mx_rs_fec_kernel(int32_t index, const char** name) {
  if (index < 0 || index >= kKernels.count)
    return nullptr;
  if (name)
    *name = kKernels.list[index].name;
  return kKernels.list[index].fn;
}

RSFEC* mx_rs_fec_new() {
  auto* c = static_cast<RSFEC*>(calloc(1, sizeof(RSFEC)));
  if (c)
    memset(c->lost, 0xff, sizeof c->lost);
  return c;
}

void mx_rs_fec_select_matrix(RSFEC* coder, int32_t kind) {
  if (coder)
    coder->matrix_kind = static_cast<uint8_t>(kind);
}

void mx_rs_fec_free(RSFEC* coder) {
  free(coder);
}

bool SetNM(RSFEC* coder, int32_t n, int32_t m) {
  if (!coder)
    return false;
  coder->set_up = 1;
  if (n < 1 || n > kMxRsFecMaxCount || m < 1 || m > kMxRsFecMaxCount)
    return false;
  coder->N = static_cast<uint8_t>(n);
  coder->M = static_cast<uint8_t>(m);
  rs_lay_out(coder);
  for (int k = 0; k < n; ++k)
    coder->encode_rows[0][k] = 1;
  for (int j = 1; j < m; ++j)
    for (int k = 0; k < n; ++k)
      coder->encode_rows[j][k] = gf_mul(coder->encode_rows[j - 1][k], static_cast<uint8_t>(k + 1));
  return true;
}

bool EncodeFEC(RSFEC* coder, int32_t length, uint8_t* const* data, uint8_t* const* parity) {
  if (!coder || !data || !parity || !coder->set_up || coder->N == 0 || length < 0)
    return false;
  for (int k = 0; k < coder->N; ++k)
    if (!data[k])
      return false;
  for (int j = 0; j < coder->M; ++j)
    if (!parity[j])
      return false;
  for (int j = 0; j < coder->M; ++j)
    memset(parity[j], 0, static_cast<size_t>(length));
  if (length > kMxRsFecMaxLength)
    return false;
  for (int j = 0; j < coder->M; ++j)
    for (int k = 0; k < coder->N; ++k)
      mx_rs_fec_mul_add(parity[j], data[k], coder->encode_rows[j][k], length);
  return true;
}

bool RecoveryFEC(RSFEC* coder,
                 int32_t r,
                 const int32_t* data_positions,
                 int32_t f,
                 const int32_t* parity_indices,
                 int32_t length,
                 uint8_t* const* data,
                 uint8_t* const* parity) {
  if (!coder || !coder->set_up || coder->N == 0 || !data || r < 0 || f < 0)
    return false;
  const int n = coder->N;
  if (r > n || r + f < n || (r > 0 && !data_positions) || length < 0 || length > kMxRsFecMaxLength)
    return false;
  // The received positions, strictly ascending inside the group, and the lost ones.
  bool received[kMxRsFecMaxCount] = {};
  for (int i = 0; i < r; ++i) {
    int32_t pos = data_positions[i];
    if (pos < 0 || pos >= n || (i > 0 && pos <= data_positions[i - 1]))
      return false;
    received[pos] = true;
  }
  for (int k = 0; k < n; ++k)
    if (!data[k])
      return false;
  const int e = n - r;
  if (e == 0)
    return true;
  if (!parity || !parity_indices)
    return false;
  for (int j = 0; j < f; ++j)
    if (parity_indices[j] < 0 || parity_indices[j] >= coder->M || !parity[parity_indices[j]])
      return false;
  int lost_count = 0;
  for (int k = 0; k < kMxRsFecMaxCount; ++k)
    coder->lost[k] = -1;
  for (int k = 0; k < n; ++k)
    if (!received[k])
      coder->lost[lost_count++] = k;

  // Choose, in the order given, e parity rows whose columns at the lost positions are
  // independent: each candidate is reduced against the rows kept so far (kept in echelon form
  // in the inverse storage) and kept when something is left.
  uint8_t* const* basis = coder->inverse_rows;
  int pivot_col[kMxRsFecMaxCount];
  int chosen[kMxRsFecMaxCount];
  int kept = 0;
  uint8_t v[kMxRsFecMaxCount];
  for (int j = 0; j < f && kept < e; ++j) {
    const uint8_t* row = coder->encode_rows[parity_indices[j]];
    for (int a = 0; a < e; ++a)
      v[a] = row[coder->lost[a]];
    for (int b = 0; b < kept; ++b) {
      uint8_t s = v[pivot_col[b]];
      if (s == 0)
        continue;
      for (int a = 0; a < e; ++a)
        v[a] ^= gf_mul(s, basis[b][a]);
    }
    int p = 0;
    while (p < e && v[p] == 0)
      ++p;
    if (p == e)
      continue;
    uint8_t scale = gf_div(1, v[p]);
    for (int a = 0; a < e; ++a)
      basis[kept][a] = gf_mul(v[a], scale);
    pivot_col[kept] = p;
    chosen[kept++] = parity_indices[j];
  }
  if (kept < e)
    return false;

  // The square system of the chosen rows over the lost positions, and its inverse.
  for (int b = 0; b < e; ++b)
    for (int a = 0; a < e; ++a)
      coder->decode_rows[b][a] = coder->encode_rows[chosen[b]][coder->lost[a]];
  if (!rs_invert(coder->decode_rows, coder->inverse_rows, e))
    return false;

  // lost = inverse * (chosen parity - their rows over the received data): each lost package is
  // a combination of the chosen parity packages and the received data packages.
  for (int a = 0; a < e; ++a) {
    uint8_t* out = data[coder->lost[a]];
    const uint8_t* inv = coder->inverse_rows[a];
    memset(out, 0, static_cast<size_t>(length));
    for (int b = 0; b < e; ++b)
      mx_rs_fec_mul_add(out, parity[chosen[b]], inv[b], length);
    for (int k = 0; k < n; ++k) {
      if (!received[k])
        continue;
      uint8_t c = 0;
      for (int b = 0; b < e; ++b)
        c ^= gf_mul(inv[b], coder->encode_rows[chosen[b]][k]);
      mx_rs_fec_mul_add(out, data[k], c, length);
    }
  }
  return true;
}
