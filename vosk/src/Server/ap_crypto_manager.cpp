#include "vosk/src/Server/ap_crypto_manager.h"

#include "vosk/src/log.h"

namespace vosk {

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

namespace {

std::pair<std::string, std::string> streamKeyAndIV(std::uint64_t id, const std::string& secret) {
  const std::string text = std::to_string(id);
  const std::string secret16 = secret.substr(0, 16);
  return {crypto::deriveKey16("AirPlayStreamKey" + text, secret16),
          crypto::deriveKey16("AirPlayStreamIV" + text, secret16)};
}

}  // namespace

std::pair<std::string, std::string> APCryptoManager::videoKeyAndIV() const {
  std::lock_guard<std::mutex> lock(mu_);
  return streamKeyAndIV(videostreamID_, sharedSecret_);
}

void APCryptoManager::createVideoCryptor(const std::string& sharedSecret) {
  // Secret and cryptor change together: two connections' SETUPs never mix their keys.
  std::lock_guard<std::mutex> lock(mu_);
  sharedSecret_ = sharedSecret;
  auto [key, iv] = streamKeyAndIV(videostreamID_, sharedSecret_);
  videoCryptor_ = crypto::CtrStream::create(key, iv);
}

bool APCryptoManager::hasVideoCryptor() const {
  std::lock_guard<std::mutex> lock(mu_);
  return videoCryptor_ != nullptr;
}

}  // namespace vosk
