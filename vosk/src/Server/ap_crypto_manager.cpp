#include "vosk/src/Server/ap_crypto_manager.h"

#include "vosk/src/log.h"

namespace vosk {

APCryptoManager& APCryptoManager::shareInstance() {
  static APCryptoManager m;
  return m;
}

void APCryptoManager::setSharedSecret(std::string secret) {
  std::lock_guard<std::mutex> lock(mu_);
  sharedSecret_ = std::move(secret);
}

std::string APCryptoManager::sharedSecret() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sharedSecret_;
}

// The sender's stream keys are secrets: the log line shows only their length.
void APCryptoManager::setClientRSAKey(std::string key) {
  log("LAAudioCrypto set OrignalEkey : <%zu bytes>", key.size());
  std::lock_guard<std::mutex> lock(mu_);
  clientRSAKey_ = std::move(key);
}

std::string APCryptoManager::clientRSAKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clientRSAKey_;
}

void APCryptoManager::setClientRSAIV(std::string iv) {
  log("LAAudioCrypto set OrignalEiv : <%zu bytes>", iv.size());
  std::lock_guard<std::mutex> lock(mu_);
  clientRSAIV_ = std::move(iv);
}

std::string APCryptoManager::clientRSAIV() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clientRSAIV_;
}

void APCryptoManager::setVideostreamID(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  videostreamID_ = id;
}

std::uint64_t APCryptoManager::videostreamID() const {
  std::lock_guard<std::mutex> lock(mu_);
  return videostreamID_;
}

std::pair<std::string, std::string> APCryptoManager::videoKeyAndIV() const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string id = std::to_string(videostreamID_);
  const std::string secret16 = sharedSecret_.substr(0, 16);
  return {crypto::deriveKey16("AirPlayStreamKey" + id, secret16),
          crypto::deriveKey16("AirPlayStreamIV" + id, secret16)};
}

void APCryptoManager::createVideoCryptor() {
  auto [key, iv] = videoKeyAndIV();
  auto cryptor = crypto::CtrStream::create(key, iv);
  std::lock_guard<std::mutex> lock(mu_);
  videoCryptor_ = std::move(cryptor);
}

bool APCryptoManager::hasVideoCryptor() const {
  std::lock_guard<std::mutex> lock(mu_);
  return videoCryptor_ != nullptr;
}

}  // namespace vosk
