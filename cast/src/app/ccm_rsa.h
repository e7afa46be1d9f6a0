// RSA with PEM-armoured keys over OpenSSL: the key loader (PKCS #1 "RSA PUBLIC KEY", X.509
// "PUBLIC KEY" and PKCS #1 "RSA PRIVATE KEY"), the cryptor's four directions with PKCS #1
// version 1.5 padding, and a strict Base64. The casting app's one use is the ticket of the
// company-authorisation request: the inner JSON encrypted with the server's X.509 public key.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace lumora::app {

// One OpenSSL key; public and private keys are distinct types so a caller cannot mix them.
class CCMKey {
 public:
  explicit CCMKey(EVP_PKEY* key);
  ~CCMKey();
  CCMKey(const CCMKey&) = delete;
  CCMKey& operator=(const CCMKey&) = delete;
  EVP_PKEY* secKeyRef() const { return key_; }

 private:
  EVP_PKEY* key_;
};
class CCMPublicKey : public CCMKey {
  using CCMKey::CCMKey;
};
class CCMPrivateKey : public CCMKey {
  using CCMKey::CCMKey;
};

class CCMKeyLoader {
 public:
  // Nothing when the armour does not match, the body is not Base64 or the key does not decode
  // as exactly one key of that form. A body without any armour is taken as it stands.
  static std::unique_ptr<CCMPublicKey> loadRSAPEMPublicKey(const std::string& pem);
  static std::unique_ptr<CCMPublicKey> loadX509PEMPublicKey(const std::string& pem);
  static std::unique_ptr<CCMPrivateKey> loadRSAPEMPrivateKey(const std::string& pem);
  // The armour check and the stripping (header and footer lines and line feeds removed;
  // carriage returns, blanks and tabs stay), exposed for the tests.
  static bool verifyHeader(const std::string& header,
                           const std::string& footer,
                           const std::string& pem);
  static std::string strippedPEMKey(const std::string& pem);
};

// Each direction answers the resulting bytes, or nothing (with the OpenSSL error text in
// `error` when given). The input goes to RSA as one block; longer input fails.
class CCMCryptor {
 public:
  static std::optional<std::string> encryptData(const std::string& data,
                                                const CCMPublicKey& key,
                                                std::string* error = nullptr);
  static std::optional<std::string> decryptData(const std::string& data,
                                                const CCMPrivateKey& key,
                                                std::string* error = nullptr);
  // The "raw" directions: decrypting what the private key encrypted, and that encryption.
  static std::optional<std::string> decryptData(const std::string& data,
                                                const CCMPublicKey& key,
                                                std::string* error = nullptr);
  static std::optional<std::string> encryptData(const std::string& data,
                                                const CCMPrivateKey& key,
                                                std::string* error = nullptr);
};

class CCMBase64 {
 public:
  // Standard alphabet, padded, no line breaks.
  static std::string base64StringFromData(const std::string& data);
  // Nothing for any character outside the alphabet, a length that is not a multiple of 4 or
  // padding anywhere but at the end.
  static std::optional<std::string> dataFromBase64String(const std::string& text);
};

}  // namespace lumora::app
