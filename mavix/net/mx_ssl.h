// TLS and DTLS sessions over memory, on the engine's own connections: the contexts, key and
// certificate made once at start-up, sessions whose ciphertext travels in engine messages, and
// a symmetric cipher by name for the media protection.
#pragma once

#include <cstdint>

struct mx_msg;
struct mx_string;
struct ssl_st;
struct bio_st;
struct evp_cipher_st;
struct evp_cipher_ctx_st;
struct mx_ssl_dgram;

enum : uint8_t {
  MX_SSL_FINISHED = 0x1,
  MX_SSL_SERVER = 0x4,
};

// Who the peer is decides how its certificate is judged.
enum mx_ssl_kind : int32_t {
  // An access server: the chain must verify against the trusted roots and match the name.
  MX_SSL_ACCESS = 0,
  // Another engine on the LAN relay: it shows the certificate it made for itself at start-up,
  // which is accepted after the verification log line.
  MX_SSL_LAN_PEER = 1,
};

struct mx_ssl {
  ssl_st* ssl;
  bio_st* internal;     // the session's end
  bio_st* network;      // the application's end (stream sessions)
  mx_ssl_dgram* dgram;  // datagram sessions: records keep their boundaries
  uint64_t bytes_in;
  uint64_t bytes_out;
  uint8_t flags;
};

constexpr uint32_t kMxSslDtlsMtu = 1472;

// The split argument: low 16 bits clear header bytes, high 16 bits clear trailer bytes.
constexpr uint32_t mx_ssl_split(uint16_t header, uint16_t trailer) {
  return header | (static_cast<uint32_t>(trailer) << 16);
}

// 0, or MX_EFAIL (-1) after cleaning up; returns 0 at once when already set up.
int32_t mx_ssl_setup();
void mx_ssl_init();
void mx_ssl_cleanup();
void mx_ssl_thread_cleanup();
bool mx_ssl_ready();
// Times mx_ssl_cleanup was called, whether or not there was anything left to free.
int32_t mx_ssl_cleanup_count();
// Times a cleanup found contexts and freed them.
int32_t mx_ssl_teardown_count();
// Extra trust for access-server certificates, beside the system roots (a PEM file); applies to
// the contexts made from now on and to the current ones. Null or "" drops it.
int32_t mx_ssl_set_ca_file(const char* path);

mx_ssl* mx_ssl_new(bool server, bool datagram, const char* name);
mx_ssl* mx_ssl_new_kind(bool server, bool datagram, const char* name, mx_ssl_kind kind);
void mx_ssl_free(mx_ssl* s);
int32_t mx_ssl_handshake(mx_ssl* s);
bool mx_ssl_is_finished(const mx_ssl* s);
int32_t mx_ssl_encrypt(mx_ssl* s, mx_msg* in, mx_msg* out, uint32_t split);
int32_t mx_ssl_decrypt(mx_ssl* s, mx_msg* in, mx_msg* out, uint32_t split);

struct mx_ssl_cipher {
  const evp_cipher_st* cipher;
  evp_cipher_ctx_st* ctx;
  mx_string* key;
  mx_string* iv;
  int32_t encrypt;
};

mx_ssl_cipher* mx_ssl_cipher_new(const char* name,
                                 const mx_string* key,
                                 const mx_string* iv,
                                 int32_t encrypt);
int32_t mx_ssl_cipher_run(mx_ssl_cipher* c,
                          const uint8_t* in,
                          int32_t len,
                          uint8_t* out,
                          int32_t* out_len);
void mx_ssl_cipher_free(mx_ssl_cipher* c);
