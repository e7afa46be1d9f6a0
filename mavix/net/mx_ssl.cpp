#include "net/mx_ssl.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "core/mx_neighbours.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"

// Datagram sessions keep record boundaries: the session's writes fill the current datagram until
// it flushes (which it does at MTU size and at the end of a flight), reads take one datagram.
struct mx_ssl_dgram {
  std::string current;
  std::deque<std::string> out;
  std::deque<std::string> in;
};

namespace {

SSL_CTX* g_tls = nullptr;
SSL_CTX* g_dtls = nullptr;
EVP_PKEY* g_key = nullptr;
X509* g_cert = nullptr;
std::mutex g_mutex;
std::string g_ca_file;
std::atomic<int32_t> g_cleanups{0};
std::atomic<int32_t> g_teardowns{0};
BIO_METHOD* g_dgram_method = nullptr;

// TLS 1.2 and older: strong suites only; TLS 1.3 suites are set per session.
constexpr const char* kCipherList = "HIGH:!aNULL:!eNULL:!MD5:!RC4:!3DES";
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kCertName = "mavix-engine@localhost";

mx_ssl_dgram* dgram_of(BIO* b) {
  return static_cast<mx_ssl_dgram*>(BIO_get_data(b));
}

int dgram_write(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  dgram_of(b)->current.append(data, static_cast<size_t>(len));
  return len;
}

int dgram_read(BIO* b, char* buf, int len) {
  BIO_clear_retry_flags(b);
  mx_ssl_dgram* d = dgram_of(b);
  if (d->in.empty()) {
    BIO_set_retry_read(b);
    return -1;
  }
  std::string p = std::move(d->in.front());
  d->in.pop_front();
  int n = static_cast<int>(p.size()) < len ? static_cast<int>(p.size()) : len;
  memcpy(buf, p.data(), static_cast<size_t>(n));
  return n;
}

long dgram_ctrl(BIO* b, int cmd, long, void*) {
  mx_ssl_dgram* d = dgram_of(b);
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      if (!d->current.empty()) {
        d->out.push_back(std::move(d->current));
        d->current.clear();
      }
      return 1;
    case BIO_CTRL_PENDING:
      return d->in.empty() ? 0 : static_cast<long>(d->in.front().size());
    case BIO_CTRL_WPENDING:
      return static_cast<long>(d->current.size());
    default:
      return 0;
  }
}

int dgram_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* dgram_method() {
  if (!g_dgram_method) {
    g_dgram_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mx-dgram-mem");
    BIO_meth_set_write(g_dgram_method, dgram_write);
    BIO_meth_set_read(g_dgram_method, dgram_read);
    BIO_meth_set_ctrl(g_dgram_method, dgram_ctrl);
    BIO_meth_set_create(g_dgram_method, dgram_create);
  }
  return g_dgram_method;
}

std::string name_text(X509_NAME* n) {
  char buf[256] = {0};
  if (n)
    X509_NAME_oneline(n, buf, sizeof buf);
  return buf;
}

int verify_callback(int ok, X509_STORE_CTX* store) {
  if (ok)
    return 1;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  int err = X509_STORE_CTX_get_error(store);
  MX_LOGW("===>[SSL] callback with certificate at depth: %d, issuer: %s, subject: %s, err: %d : %s",
          X509_STORE_CTX_get_error_depth(store),
          name_text(cert ? X509_get_issuer_name(cert) : nullptr).c_str(),
          name_text(cert ? X509_get_subject_name(cert) : nullptr).c_str(), err,
          X509_verify_cert_error_string(err));
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto kind = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(SSL_get_app_data(ssl))) - 1;
  return kind == MX_SSL_LAN_PEER ? 1 : 0;
}

void info_callback(const SSL* ssl, int where, int ret) {
  const char* state = SSL_state_string_long(ssl);
  if (where & SSL_CB_LOOP) {
    MX_LOGD("%s", state);
  } else if (where & SSL_CB_ALERT) {
    MX_LOGI("===>[SSL]SSL3 alert %d - %s; %s : %s", ret, (where & SSL_CB_READ) ? "read" : "write",
            SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
  } else if (where & SSL_CB_EXIT) {
    if (ret == 0)
      MX_LOGW("===>[SSL]failed in %s", state);
    else if (ret < 0)
      MX_LOGD("===>[SSL]%s", state);
  }
}

bool make_key_and_certificate() {
  g_key = EVP_RSA_gen(2048);
  if (!g_key)
    return false;
  g_cert = X509_new();
  if (!g_cert)
    return false;
  // X.509 v3 is the version value 2.
  X509_set_version(g_cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(g_cert), mx_rand());
  X509_NAME* name = X509_get_subject_name(g_cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(kCertName), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"),
                             -1, -1, 0);
  X509_set_issuer_name(g_cert, name);
  X509_gmtime_adj(X509_getm_notBefore(g_cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(g_cert), 31536000L);
  X509_set_pubkey(g_cert, g_key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, g_cert, g_cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "CA:FALSE");
  if (!ext)
    return false;
  X509_add_ext(g_cert, ext, -1);
  X509_EXTENSION_free(ext);
  return X509_sign(g_cert, g_key, EVP_sha256()) > 0;
}

void load_trust(SSL_CTX* ctx) {
  SSL_CTX_set_default_verify_paths(ctx);
  if (!g_ca_file.empty() && SSL_CTX_load_verify_locations(ctx, g_ca_file.c_str(), nullptr) != 1) {
    MX_LOGE("[SSL] cannot load the CA file %s", g_ca_file.c_str());
    ERR_clear_error();
  }
}

SSL_CTX* make_context(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx)
    return nullptr;
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate(ctx, g_cert) != 1 || SSL_CTX_use_PrivateKey(ctx, g_key) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1 || SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_info_callback(ctx, info_callback);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_callback);
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU);
  SSL_CTX_set_verify_depth(ctx, 2);
  SSL_CTX_set_read_ahead(ctx, 1);
  load_trust(ctx);
  return ctx;
}

void cleanup_locked() {
  bool had = g_tls || g_dtls || g_key || g_cert;
  for (SSL_CTX** ctx : {&g_tls, &g_dtls}) {
    if (*ctx) {
      SSL_CTX_set_info_callback(*ctx, nullptr);
      SSL_CTX_free(*ctx);
      *ctx = nullptr;
    }
  }
  X509_free(g_cert);
  g_cert = nullptr;
  EVP_PKEY_free(g_key);
  g_key = nullptr;
  if (g_dgram_method) {
    BIO_meth_free(g_dgram_method);
    g_dgram_method = nullptr;
  }
  if (had) {
    ERR_clear_error();
    CONF_modules_unload(1);
    g_teardowns.fetch_add(1);
  }
}

int32_t setup_locked() {
  if (g_tls)
    return 0;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  bool made = make_key_and_certificate();
  MX_LOGE("create certifacate/key complete(%d)!", made ? 0 : -1);
  if (made) {
    g_tls = make_context(TLS_method());
    g_dtls = g_tls ? make_context(DTLS_method()) : nullptr;
  }
  if (!made || !g_tls || !g_dtls || !dgram_method()) {
    cleanup_locked();
    return MX_EFAIL;
  }
  return 0;
}

// Copies n bytes of a message's readable area at `from` into the output's write position.
bool put(mx_msg* out, const uint8_t* from, uint32_t n) {
  if (n > mx_msg_room(out))
    return false;
  memcpy(mx_msg_pos(out)->write, from, n);
  mx_msg_pos(out)->write += n;
  return true;
}

bool is_ip_literal(const char* name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

// Ciphertext waiting to go out: bytes for a stream, datagrams for DTLS.
bool has_output(mx_ssl* s) {
  if (s->dgram)
    return !s->dgram->current.empty() || !s->dgram->out.empty();
  return BIO_ctrl_pending(s->network) > 0;
}

// Moves waiting ciphertext into the output, keeping `reserve` bytes free. Returns the count,
// 0 when nothing waits, -2 when more remains, MX_EFAIL on failure.
int32_t take_output(mx_ssl* s, mx_msg* out, uint32_t reserve) {
  uint32_t room = mx_msg_room(out);
  room = room > reserve ? room - reserve : 0;
  if (s->dgram) {
    mx_ssl_dgram* d = s->dgram;
    if (!d->current.empty()) {
      d->out.push_back(std::move(d->current));
      d->current.clear();
    }
    if (d->out.empty())
      return 0;
    // One datagram per message: its records must stay whole.
    const std::string& p = d->out.front();
    if (p.size() > room)
      return MX_EFAIL;
    put(out, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()));
    int32_t n = static_cast<int32_t>(p.size());
    d->out.pop_front();
    s->bytes_out += static_cast<uint64_t>(n);
    return d->out.empty() ? n : -2;
  }
  size_t waiting = BIO_ctrl_pending(s->network);
  if (waiting == 0)
    return 0;
  int n = BIO_read(s->network, mx_msg_pos(out)->write, static_cast<int>(room));
  if (n < 0)
    return MX_EFAIL;
  mx_msg_pos(out)->write += n;
  s->bytes_out += static_cast<uint64_t>(n);
  return static_cast<size_t>(n) < waiting ? -2 : n;
}

}  // namespace

int32_t mx_ssl_setup() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return setup_locked();
}

void mx_ssl_init() {
  mx_ssl_setup();
}

void mx_ssl_cleanup() {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Every call counts, also one that finds nothing left to free: a second
  // cleanup on a shutdown path must show.
  g_cleanups.fetch_add(1);
  cleanup_locked();
}

void mx_ssl_thread_cleanup() {
  OPENSSL_thread_stop();
}

bool mx_ssl_ready() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_tls && g_dtls;
}

int32_t mx_ssl_cleanup_count() {
  return g_cleanups.load();
}

int32_t mx_ssl_teardown_count() {
  return g_teardowns.load();
}

int32_t mx_ssl_set_ca_file(const char* path) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_ca_file = path ? path : "";
  for (SSL_CTX* ctx : {g_tls, g_dtls}) {
    if (!ctx)
      continue;
    // A new store drops an earlier file's trust.
    X509_STORE* store = X509_STORE_new();
    if (!store)
      return MX_EFAIL;
    SSL_CTX_set_cert_store(ctx, store);
    load_trust(ctx);
  }
  return 0;
}

mx_ssl* mx_ssl_new(bool server, bool datagram, const char* name) {
  return mx_ssl_new_kind(server, datagram, name, server ? MX_SSL_LAN_PEER : MX_SSL_ACCESS);
}

mx_ssl* mx_ssl_new_kind(bool server, bool datagram, const char* name, mx_ssl_kind kind) {
  std::lock_guard<std::mutex> guard(g_mutex);
  SSL_CTX* ctx = datagram ? g_dtls : g_tls;
  if (!ctx)
    return nullptr;
  auto* s = static_cast<mx_ssl*>(mx_mem_alloc(sizeof(mx_ssl)));
  if (!s)
    return nullptr;
  s->ssl = SSL_new(ctx);
  bool ok = s->ssl != nullptr;
  if (ok && datagram) {
    s->dgram = new mx_ssl_dgram();
    s->internal = BIO_new(dgram_method());
    ok = s->internal != nullptr;
    if (ok)
      BIO_set_data(s->internal, s->dgram);
  } else if (ok) {
    ok = BIO_new_bio_pair(&s->internal, 0, &s->network, 0) == 1;
  }
  if (ok && datagram)
    ok = SSL_set_mtu(s->ssl, kMxSslDtlsMtu) > 0;
  if (ok) {
    SSL_set_app_data(s->ssl, reinterpret_cast<void*>(static_cast<uintptr_t>(kind) + 1));
    if (server) {
      SSL_set_accept_state(s->ssl);
    } else {
      if (name && *name) {
        if (!is_ip_literal(name))
          SSL_set_tlsext_host_name(s->ssl, name);
        // The peer's certificate must name the host (DNS or IP) that was asked for.
        if (kind == MX_SSL_ACCESS)
          ok = SSL_set1_host(s->ssl, name) == 1;
      }
      SSL_set_connect_state(s->ssl);
    }
  }
  if (ok)
    ok = SSL_set_ciphersuites(s->ssl, kTls13Suites) == 1;
  if (!ok) {
    if (s->ssl)
      SSL_free(s->ssl);
    if (s->internal)
      BIO_free(s->internal);  // not yet handed to the session
    if (s->network)
      BIO_free(s->network);
    delete s->dgram;
    mx_mem_free(s);
    ERR_clear_error();
    return nullptr;
  }
  if (server)
    s->flags |= MX_SSL_SERVER;
  SSL_set_bio(s->ssl, s->internal, s->internal);
  SSL_do_handshake(s->ssl);
  ERR_clear_error();
  return s;
}

void mx_ssl_free(mx_ssl* s) {
  if (!s)
    return;
  if (s->ssl) {
    SSL_shutdown(s->ssl);
    SSL_free(s->ssl);  // frees the internal end
  }
  if (s->network)
    BIO_free(s->network);
  delete s->dgram;
  ERR_clear_error();
  mx_mem_free(s);
}

int32_t mx_ssl_handshake(mx_ssl* s) {
  if (!s || !s->ssl)
    return MX_EFAIL;
  int r = SSL_do_handshake(s->ssl);
  if (r == 1) {
    s->flags |= MX_SSL_FINISHED;
    return 0;
  }
  int e = SSL_get_error(s->ssl, r);
  ERR_clear_error();
  return e == SSL_ERROR_WANT_READ ? -2 : MX_EFAIL;
}

bool mx_ssl_is_finished(const mx_ssl* s) {
  return s && (s->flags & MX_SSL_FINISHED);
}

int32_t mx_ssl_encrypt(mx_ssl* s, mx_msg* in, mx_msg* out, uint32_t split) {
  if (!s || !out)
    return MX_EFAIL;
  if (!in)
    return has_output(s) ? take_output(s, out, 0) : 0;
  uint32_t header = split & 0xFFFF;
  uint32_t trailer = split >> 16;
  uint32_t len = mx_msg_len(in);
  if (header + trailer > len)
    return MX_EFAIL;
  const uint8_t* data = mx_msg_data(in);
  if (!put(out, data, header))
    return MX_EFAIL;
  uint32_t body = len - header - trailer;
  if (body > 0 && SSL_write(s->ssl, data + header, static_cast<int>(body)) <= 0) {
    ERR_clear_error();
    return MX_EFAIL;
  }
  if (!has_output(s)) {
    MX_LOGE("===>[SSL]ssl write error, nothing to write.");
    return MX_EFAIL;
  }
  int32_t n = take_output(s, out, trailer);
  if (n == MX_EFAIL)
    return MX_EFAIL;
  put(out, data + len - trailer, trailer);
  return n;
}

int32_t mx_ssl_decrypt(mx_ssl* s, mx_msg* in, mx_msg* out, uint32_t split) {
  if (!s)
    return MX_EFAIL;
  uint32_t header = split & 0xFFFF;
  uint32_t trailer = split >> 16;
  if (in) {
    uint32_t len = mx_msg_len(in);
    if (header + trailer > len)
      return MX_EFAIL;
    const uint8_t* data = mx_msg_data(in) + header;
    uint32_t body = len - header - trailer;
    if (s->dgram) {
      s->dgram->in.emplace_back(reinterpret_cast<const char*>(data), body);
    } else if (body > 0 &&
               BIO_write(s->network, data, static_cast<int>(body)) != static_cast<int>(body)) {
      return MX_EFAIL;
    }
    s->bytes_in += body;
  }
  if (!(s->flags & MX_SSL_FINISHED)) {
    if (SSL_in_init(s->ssl)) {
      MX_LOGD("[SSL]ssl need read/write.");
      return -2;
    }
    s->flags |= MX_SSL_FINISHED;
    MX_LOGI("[SSL]ssl connected.");
  }
  if (!out)
    return 0;
  if (in && !put(out, mx_msg_data(in), header))
    return MX_EFAIL;
  uint32_t room = mx_msg_room(out);
  if (room <= trailer)
    return -2;
  int n = SSL_read(s->ssl, mx_msg_pos(out)->write, static_cast<int>(room - trailer));
  if (n <= 0) {
    int e = SSL_get_error(s->ssl, n);
    ERR_clear_error();
    // A protocol failure or the peer's close is an end, not a wait for more bytes.
    return (e == SSL_ERROR_NONE || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
            e == SSL_ERROR_WANT_X509_LOOKUP)
               ? -2
               : MX_EFAIL;
  }
  mx_msg_pos(out)->write += n;
  if (in)
    put(out, mx_msg_data(in) + mx_msg_len(in) - trailer, trailer);
  return n;
}

// Cipher utility.

mx_ssl_cipher* mx_ssl_cipher_new(const char* name,
                                 const mx_string* key,
                                 const mx_string* iv,
                                 int32_t encrypt) {
  const EVP_CIPHER* cipher = name ? EVP_get_cipherbyname(name) : nullptr;
  if (!cipher)
    return nullptr;
  auto* c = static_cast<mx_ssl_cipher*>(mx_mem_alloc(sizeof(mx_ssl_cipher)));
  if (!c)
    return nullptr;
  c->cipher = cipher;
  c->ctx = EVP_CIPHER_CTX_new();
  c->key = key ? mx_string_new_len(key->buf, key->len) : mx_string_new("");
  c->iv = iv ? mx_string_new_len(iv->buf, iv->len) : mx_string_new("");
  c->encrypt = encrypt ? 1 : 0;
  if (!c->ctx || !c->key || !c->iv) {
    mx_ssl_cipher_free(c);
    return nullptr;
  }
  return c;
}

int32_t mx_ssl_cipher_run(mx_ssl_cipher* c,
                          const uint8_t* in,
                          int32_t len,
                          uint8_t* out,
                          int32_t* out_len) {
  if (!c || !out || !out_len || len < 0 || (len && !in))
    return MX_EFAIL;
  EVP_CIPHER_CTX_reset(c->ctx);
  int n = 0, fin = 0;
  // Key and IV lengths must match the cipher's, or OpenSSL would read past them.
  bool ok = c->key->len == EVP_CIPHER_get_key_length(c->cipher) &&
            c->iv->len >= EVP_CIPHER_get_iv_length(c->cipher) &&
            EVP_CipherInit_ex(
                c->ctx, c->cipher, nullptr, reinterpret_cast<const unsigned char*>(c->key->buf),
                reinterpret_cast<const unsigned char*>(c->iv->buf), c->encrypt) == 1 &&
            EVP_CipherUpdate(c->ctx, out, &n, in, len) == 1 &&
            EVP_CipherFinal_ex(c->ctx, out + n, &fin) == 1;
  if (!ok) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    EVP_CIPHER_CTX_reset(c->ctx);
    MX_LOGE("OpenSSL failed(%d): %s.", MX_EFAIL, text);
    return MX_EFAIL;
  }
  *out_len = n + fin;
  EVP_CIPHER_CTX_reset(c->ctx);
  return 0;
}

void mx_ssl_cipher_free(mx_ssl_cipher* c) {
  if (!c)
    return;
  EVP_CIPHER_CTX_free(c->ctx);
  mx_string_free(c->key);
  mx_string_free(c->iv);
  mx_mem_free(c);
}
