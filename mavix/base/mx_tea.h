// The 16-round TEA cipher in the chained, salted and padded form the peer services speak.
#pragma once

#include <cstddef>
#include <cstdint>

size_t mx_tea_encrypted_len(size_t n);
void mx_tea_encrypt(const uint8_t* input,
                    size_t n,
                    const uint8_t key[16],
                    uint8_t* output,
                    size_t* output_len);
void mx_tea_encrypt_ticket(const uint8_t* input,
                           size_t n,
                           const uint8_t key[16],
                           uint8_t* output,
                           size_t* output_len);
// *capacity holds the output capacity on entry and the data length on success.
bool mx_tea_decrypt(const uint8_t* input,
                    size_t length,
                    const uint8_t key[16],
                    uint8_t* output,
                    size_t* capacity);
// One 8-byte block, L and R big-endian.
void mx_tea_block_encrypt(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]);
void mx_tea_block_decrypt(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]);
