// One sender's key material that outlives one control request: its pairing's shared secret,
// its stream keys of its last stream setup, and its mirroring stream's decryptor. Each paired
// control connection has its own (APRTSPService), so one sender never replaces another's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vosk/src/Server/crypto.h"

namespace vosk {

class APCryptoManager {
 public:
  void setSharedSecret(std::string secret);
  std::string sharedSecret() const;
  void setClientRSAKey(std::string key);
  std::string clientRSAKey() const;
  void setClientRSAIV(std::string iv);
  std::string clientRSAIV() const;
  void setVideostreamID(std::uint64_t id);
  std::uint64_t videostreamID() const;
  // Takes the pairing secret of the connection that set the stream up and derives the
  // mirroring stream's AES-128-CTR decryptor from the stream id and that secret.
  void createVideoCryptor(const std::string& sharedSecret);
  bool hasVideoCryptor() const;
  // The key and IV createVideoCryptor derives (16 bytes each).
  std::pair<std::string, std::string> videoKeyAndIV() const;

 private:
  mutable std::mutex mu_;
  std::string sharedSecret_, clientRSAKey_, clientRSAIV_;
  std::uint64_t videostreamID_ = 0;
  std::unique_ptr<crypto::CtrStream> videoCryptor_;
};

}  // namespace vosk
