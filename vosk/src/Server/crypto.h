// The pairing's primitives over OpenSSL: Ed25519 signatures, X25519 agreement, SHA-512 and an
// AES-128 counter-mode stream whose counter runs on across calls.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vosk::crypto {

using Key32 = std::array<std::uint8_t, 32>;

// An Ed25519 key pair from 32 random bytes.
struct EdKeyPair {
  Key32 seed{};
  Key32 publicKey{};
  static std::optional<EdKeyPair> generate();
  static std::optional<EdKeyPair> fromSeed(const Key32& seed);
  // 64-byte signature, empty on failure.
  std::string sign(const std::string& message) const;
};
bool edVerify(const Key32& publicKey, const std::string& message, const std::string& signature);

struct CurveKeyPair {
  Key32 privateKey{};
  Key32 publicKey{};
  static std::optional<CurveKeyPair> generate();
  static std::optional<CurveKeyPair> fromPrivate(const Key32& privateKey);
};
std::optional<Key32> x25519(const Key32& privateKey, const Key32& peerPublic);

std::string sha512(const std::string& data);
// The first 16 bytes of SHA-512 over `label` followed by `secret`.
std::string deriveKey16(const std::string& label, const std::string& secret);

bool randomBytes(std::uint8_t* out, std::size_t n);

// AES-128-CTR with a big-endian counter; encrypting and decrypting are the same operation.
class CtrStream {
 public:
  static std::unique_ptr<CtrStream> create(const std::string& key16, const std::string& iv16);
  ~CtrStream();
  CtrStream(const CtrStream&) = delete;
  CtrStream& operator=(const CtrStream&) = delete;
  std::optional<std::string> apply(const std::string& in);

 private:
  CtrStream() = default;
  void* ctx_ = nullptr;
};

std::string toHex(const std::uint8_t* bytes, std::size_t n);

}  // namespace vosk::crypto
