// The erasure code behind the video FEC packages: over GF(2^8) (polynomial 0x11D, generator 2),
// parity package j of a group of N data packages is, byte by byte, the sum over k of
// (k + 1)^j * d_k. The packet writer encodes with it when a group has two or more parity
// packages; the frame package rebuilds lost data packages with it. One coder per owner, sized
// once for the largest group, so setting up, encoding and recovering never allocate. Logs
// nothing: the callers do.
#pragma once

#include <cstdint>

constexpr int kMxRsFecMaxCount = 200;    // data or parity packages per group
constexpr int kMxRsFecMaxLength = 2048;  // bytes per package

struct RSFEC {
  uint8_t N;
  uint8_t M;
  uint8_t* encode_rows[kMxRsFecMaxCount];
  uint8_t encode[kMxRsFecMaxCount * kMxRsFecMaxCount];
  // Working space of a recovery: the rows of the parity packages chosen to solve for the lost
  // positions, and their inverse.
  uint8_t* decode_rows[kMxRsFecMaxCount];
  uint8_t decode[kMxRsFecMaxCount * kMxRsFecMaxCount];
  uint8_t* inverse_rows[kMxRsFecMaxCount];
  uint8_t inverse[kMxRsFecMaxCount * kMxRsFecMaxCount];
  int32_t lost[kMxRsFecMaxCount];  // positions being rebuilt, -1 where unused
  uint8_t set_up;
  uint8_t matrix_kind;  // always 0: the power matrix
};

RSFEC* mx_rs_fec_new();
void mx_rs_fec_select_matrix(RSFEC* coder, int32_t kind);
void mx_rs_fec_free(RSFEC* coder);  // null accepted

// 1 <= N <= 200, 1 <= M <= 200; false (only the set-up mark changed) otherwise.
bool SetNM(RSFEC* coder, int32_t n, int32_t m);
// parity[j] = sum over k of encode[j][k] * data[k], L bytes each. False for a null array or
// reference, a coder not set up, or L outside 0..2048 (the parity is zeroed first).
bool EncodeFEC(RSFEC* coder, int32_t length, uint8_t* const* data, uint8_t* const* parity);
// Rebuilds in place the data packages missing from `data_positions` (r of them, ascending),
// from the f parity packages whose indices `parity_indices` lists. Every data reference points
// at L bytes, received or not. When the first parity packages leave the lost positions
// unsolvable, the others are tried. False, with no buffer touched, when no set of the received
// packages determines the lost ones, an index is out of range or L is outside 0..2048.
bool RecoveryFEC(RSFEC* coder,
                 int32_t r,
                 const int32_t* data_positions,
                 int32_t f,
                 const int32_t* parity_indices,
                 int32_t length,
                 uint8_t* const* data,
                 uint8_t* const* parity);

// dst ^= c * src over n bytes (c = 1: plain XOR). The single-parity groups use it with c = 1.
// The fastest kernel the processor runs, chosen once.
void mx_rs_fec_mul_add(uint8_t* dst, const uint8_t* src, uint8_t c, int32_t n);
using mx_rs_fec_mul_add_fn = void (*)(uint8_t* dst, const uint8_t* src, uint8_t c, int32_t n);
// The kernels of this processor, the plain form at index 0 (tests compare them).
int32_t mx_rs_fec_kernel_count();
mx_rs_fec_mul_add_fn mx_rs_fec_kernel(int32_t index, const char** name);
uint8_t mx_rs_fec_mul(uint8_t a, uint8_t b);
