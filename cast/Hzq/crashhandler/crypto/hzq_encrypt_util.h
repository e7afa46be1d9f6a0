// Payload cipher of the crash module: DES-CBC whose key is also the IV, and MD5 digests.
#pragma once

#include <optional>
#include <string>
#include <vector>

class HzqEncrypt {
 public:
  virtual ~HzqEncrypt() = default;
  virtual std::optional<std::vector<char>> encrypt(const std::vector<char>& data,
                                                   const std::string& key) = 0;
  virtual std::optional<std::vector<char>> decrypt(const std::vector<char>& data,
                                                   const std::string& key) = 0;
};

class DESHzqEncryptUtil : public HzqEncrypt {
 public:
  std::optional<std::vector<char>> encrypt(const std::vector<char>& data,
                                           const std::string& key) override;
  std::optional<std::vector<char>> decrypt(const std::vector<char>& data,
                                           const std::string& key) override;
};

class HzqEncryptUtil {
 public:
  static constexpr int kDes = 1;
  static HzqEncrypt* getEncrypt(int kind);

  // The first 8 bytes of the key text are key and IV; a shorter key text is refused.
  static std::optional<std::vector<char>> enCryptDES(const std::vector<char>& data,
                                                     const std::string& key);
  static std::optional<std::vector<char>> deCryptDES(const std::vector<char>& data,
                                                     const std::string& key);
  // 32 upper-case hexadecimal digits.
  static std::string MD5(const std::string& text);
};
