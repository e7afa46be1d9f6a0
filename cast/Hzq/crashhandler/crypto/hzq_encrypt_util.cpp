#include "crypto/hzq_encrypt_util.h"

#include <openssl/evp.h>

#include <memory>

#include "util/hzq_log.h"

namespace {

// Single DES is three-key DES with one key thrice; that form lives in OpenSSL's default
// provider, so no legacy provider is needed.
std::optional<std::vector<char>> runDes(const std::vector<char>& data,
                                        const std::string& keyText,
                                        bool encrypt) {
  if (keyText.size() < 8) {
    hzq::logError("DES key text shorter than 8 bytes refused");
    return std::nullopt;
  }
  unsigned char key[24];
  unsigned char iv[8];
  for (int i = 0; i < 24; ++i)
    key[i] = static_cast<unsigned char>(keyText[i % 8]);
  for (int i = 0; i < 8; ++i)
    iv[i] = static_cast<unsigned char>(keyText[i]);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key, iv, encrypt) != 1)
    return std::nullopt;
  std::vector<char> out((data.size() + 8) & ~size_t{7}, '\0');
  int len1 = 0, len2 = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len1,
                       reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1)
    return std::nullopt;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len1, &len2) !=
      1)
    return std::nullopt;
  out.resize(static_cast<size_t>(len1 + len2));
  return out;
}

}  // namespace

HzqEncrypt* HzqEncryptUtil::getEncrypt(int kind) {
  if (kind != kDes) {
    hzq::logError("unsupported enc type");
    return nullptr;
  }
  static DESHzqEncryptUtil worker;
  return &worker;
}

std::optional<std::vector<char>> HzqEncryptUtil::enCryptDES(const std::vector<char>& data,
                                                            const std::string& key) {
  return runDes(data, key, true);
}

std::optional<std::vector<char>> HzqEncryptUtil::deCryptDES(const std::vector<char>& data,
                                                            const std::string& key) {
  return runDes(data, key, false);
}

std::string HzqEncryptUtil::MD5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1)
    return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::optional<std::vector<char>> DESHzqEncryptUtil::encrypt(const std::vector<char>& data,
                                                            const std::string& key) {
  return HzqEncryptUtil::enCryptDES(data, key);
}

std::optional<std::vector<char>> DESHzqEncryptUtil::decrypt(const std::vector<char>& data,
                                                            const std::string& key) {
  return HzqEncryptUtil::deCryptDES(data, key);
}
