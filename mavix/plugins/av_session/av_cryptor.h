// The access connection's cryptor (UDP with "preference.ssl-connection"): DTLS carried in
// 0x36 frames until the room is entered, then media sealed with the cipher the access server
// chose. The wire is the access server's: one key and one IV (the salt) for every packet and
// no tag, so sealed media has no integrity and reuses one keystream; after entry the signalling
// travels unencrypted.
#pragma once

#include <atomic>
#include <cstdint>

struct mx_av_head_info;
struct mx_cryptor;
struct mx_msg;
struct mx_ssl_cipher;
struct mx_string;

struct mx_av_cryptor_data {
  mx_av_head_info* head;  // the cryptor's own copy
  mx_ssl_cipher* seal;
  mx_ssl_cipher* open;
  std::atomic<bool> off;         // the secure channel is switched off (room entered)
  std::atomic<bool> negotiated;  // the create-room reply was seen
  std::atomic<const char*> state;
  std::atomic<uint64_t> sealed_in, open_failed;
  uint32_t frame_seq;
};

// A cryptor with a copy of the head info (account, relation id, location of its frames).
mx_cryptor* mx_av_cryptor_new(void* owner, const mx_av_head_info* head);
mx_av_cryptor_data* mx_av_cryptor_data_of(mx_cryptor* k);
// The create-room reply's cipher (1 AES-128-GCM, 2 ChaCha20): the sealing and opening
// contexts, then the switch. The cipher type, or 0 without one (state "ssl-off" or an
// unsupported cipher).
int32_t mx_av_cryptor_negotiate(mx_cryptor* k,
                                int32_t type,
                                const uint8_t* key,
                                uint32_t key_len,
                                const uint8_t* salt,
                                uint32_t salt_len);
// The four operations (network thread), exposed for their tests.
int32_t mx_av_cryptor_flush(mx_cryptor* k, mx_msg* out);
int32_t mx_av_cryptor_connect(mx_cryptor* k, mx_msg* in);
int32_t mx_av_cryptor_encode(mx_cryptor* k, mx_msg* in, mx_msg* out);
int32_t mx_av_cryptor_decode(mx_cryptor* k, mx_msg* in, mx_msg* out);
