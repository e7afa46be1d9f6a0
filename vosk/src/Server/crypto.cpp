#include "vosk/src/Server/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vosk::crypto {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

bool rawPublic(EVP_PKEY* key, Key32& out) {
  std::size_t len = out.size();
  return EVP_PKEY_get_raw_public_key(key, out.data(), &len) == 1 && len == out.size();
}

}  // namespace

bool randomBytes(std::uint8_t* out, std::size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

std::optional<EdKeyPair> EdKeyPair::fromSeed(const Key32& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  EdKeyPair pair;
  pair.seed = seed;
  if (!key || !rawPublic(key.get(), pair.publicKey))
    return std::nullopt;
  return pair;
}

std::optional<EdKeyPair> EdKeyPair::generate() {
  Key32 seed;
  if (!randomBytes(seed.data(), seed.size()))
    return std::nullopt;
  return fromSeed(seed);
}

std::string EdKeyPair::sign(const std::string& message) const {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  const bool ok =
      key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
      len == 64;
  EVP_MD_CTX_free(ctx);
  return ok ? sig : std::string();
}

bool edVerify(const Key32& publicKey, const std::string& message, const std::string& signature) {
  if (signature.size() != 64)
    return false;
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::optional<CurveKeyPair> CurveKeyPair::fromPrivate(const Key32& privateKey) {
  Pkey key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  CurveKeyPair pair;
  pair.privateKey = privateKey;
  if (!key || !rawPublic(key.get(), pair.publicKey))
    return std::nullopt;
  return pair;
}

std::optional<CurveKeyPair> CurveKeyPair::generate() {
  Key32 priv;
  if (!randomBytes(priv.data(), priv.size()))
    return std::nullopt;
  return fromPrivate(priv);
}

std::optional<Key32> x25519(const Key32& privateKey, const Key32& peerPublic) {
  Pkey priv(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  Pkey peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!priv || !peer)
    return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv.get(), nullptr);
  Key32 out;
  std::size_t len = out.size();
  // A low-order peer key gives an all-zero secret, which OpenSSL refuses: the step fails.
  const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_PKEY_CTX_free(ctx);
  if (!ok)
    return std::nullopt;
  return out;
}

std::string sha512(const std::string& data) {
  std::string out(64, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
             EVP_sha512(), nullptr);
  return out;
}

std::string deriveKey16(const std::string& label, const std::string& secret) {
  return sha512(label + secret).substr(0, 16);
}

std::unique_ptr<CtrStream> CtrStream::create(const std::string& key16, const std::string& iv16) {
  if (key16.size() != 16 || iv16.size() != 16)
    return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx)
    return nullptr;
  if (EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr,
                         reinterpret_cast<const unsigned char*>(key16.data()),
                         reinterpret_cast<const unsigned char*>(iv16.data())) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  std::unique_ptr<CtrStream> s(new CtrStream());
  s->ctx_ = ctx;
  return s;
}

CtrStream::~CtrStream() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
}

std::optional<std::string> CtrStream::apply(const std::string& in) {
  std::string out(in.size(), '\0');
  int len = 0;
  if (EVP_EncryptUpdate(
          static_cast<EVP_CIPHER_CTX*>(ctx_), reinterpret_cast<unsigned char*>(out.data()), &len,
          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
      static_cast<std::size_t>(len) != in.size())
    return std::nullopt;
  return out;
}

std::string toHex(const std::uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace vosk::crypto
