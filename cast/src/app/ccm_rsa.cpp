#include "app/ccm_rsa.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <regex>

namespace lumora::app {

namespace {

const std::regex& HeaderExpression() {
  static const std::regex e("-----BEGIN (RSA )?(PUBLIC|PRIVATE) KEY-----");
  return e;
}
const std::regex& FooterExpression() {
  static const std::regex e("-----END (RSA )?(PUBLIC|PRIVATE) KEY-----");
  return e;
}

std::string LastError() {
  const unsigned long e = ERR_get_error();
  char text[256] = {0};
  ERR_error_string_n(e, text, sizeof text);
  return e ? std::string(text) : std::string("rsa operation failed");
}

enum class Form { rsaPublic, x509Public, rsaPrivate };

EVP_PKEY* Import(const std::string& der, Form form) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = p + der.size();
  EVP_PKEY* key = nullptr;
  switch (form) {
    case Form::rsaPublic:
      key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
      break;
    case Form::x509Public:
      key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
      if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
      }
      break;
    case Form::rsaPrivate:
      key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
      break;
  }
  // Exactly one key: nothing may follow it.
  if (key && p != end) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  ERR_clear_error();
  return key;
}

EVP_PKEY* Load(const std::string& pem, const char* header, const char* footer, Form form) {
  if (!CCMKeyLoader::verifyHeader(header, footer, pem))
    return nullptr;
  std::optional<std::string> der =
      CCMBase64::dataFromBase64String(CCMKeyLoader::strippedPEMKey(pem));
  if (!der || der->empty())
    return nullptr;
  return Import(*der, form);
}

enum class Op { encrypt, decrypt, sign, recover };

std::optional<std::string> Run(const std::string& data, EVP_PKEY* key, Op op, std::string* error) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  int ok = ctx ? 1 : 0;
  if (ok) {
    switch (op) {
      case Op::encrypt:
        ok = EVP_PKEY_encrypt_init(ctx.get());
        break;
      case Op::decrypt:
        ok = EVP_PKEY_decrypt_init(ctx.get());
        break;
      case Op::sign:
        ok = EVP_PKEY_sign_init(ctx.get());
        break;
      case Op::recover:
        ok = EVP_PKEY_verify_recover_init(ctx.get());
        break;
    }
  }
  if (ok > 0)
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t out_len = 0;
  auto step = [&](unsigned char* out) {
    switch (op) {
      case Op::encrypt:
        return EVP_PKEY_encrypt(ctx.get(), out, &out_len, in, data.size());
      case Op::decrypt:
        return EVP_PKEY_decrypt(ctx.get(), out, &out_len, in, data.size());
      case Op::sign:
        return EVP_PKEY_sign(ctx.get(), out, &out_len, in, data.size());
      case Op::recover:
        return EVP_PKEY_verify_recover(ctx.get(), out, &out_len, in, data.size());
    }
    return 0;
  };
  if (ok > 0)
    ok = step(nullptr);
  std::string out;
  if (ok > 0) {
    out.resize(out_len);
    ok = step(reinterpret_cast<unsigned char*>(out.data()));
  }
  if (ok <= 0) {
    if (error)
      *error = LastError();
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(out_len);
  return out;
}

}  // namespace

CCMKey::CCMKey(EVP_PKEY* key) : key_(key) {}
CCMKey::~CCMKey() {
  EVP_PKEY_free(key_);
}

bool CCMKeyLoader::verifyHeader(const std::string& header,
                                const std::string& footer,
                                const std::string& pem) {
  std::smatch h, f;
  const bool has_header = std::regex_search(pem, h, HeaderExpression());
  const bool has_footer = std::regex_search(pem, f, FooterExpression());
  if (!has_header && !has_footer)
    return true;
  if (has_header != has_footer)
    return false;
  return h.str(0) == header && f.str(0) == footer;
}

std::string CCMKeyLoader::strippedPEMKey(const std::string& pem) {
  std::string s = std::regex_replace(pem, HeaderExpression(), "");
  s = std::regex_replace(s, FooterExpression(), "");
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\n')
      out.push_back(c);
  return out;
}

std::unique_ptr<CCMPublicKey> CCMKeyLoader::loadRSAPEMPublicKey(const std::string& pem) {
  EVP_PKEY* k =
      Load(pem, "-----BEGIN RSA PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----", Form::rsaPublic);
  return k ? std::make_unique<CCMPublicKey>(k) : nullptr;
}

std::unique_ptr<CCMPublicKey> CCMKeyLoader::loadX509PEMPublicKey(const std::string& pem) {
  EVP_PKEY* k =
      Load(pem, "-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", Form::x509Public);
  return k ? std::make_unique<CCMPublicKey>(k) : nullptr;
}

std::unique_ptr<CCMPrivateKey> CCMKeyLoader::loadRSAPEMPrivateKey(const std::string& pem) {
  EVP_PKEY* k = Load(pem, "-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----",
                     Form::rsaPrivate);
  return k ? std::make_unique<CCMPrivateKey>(k) : nullptr;
}

std::optional<std::string> CCMCryptor::encryptData(const std::string& data,
                                                   const CCMPublicKey& key,
                                                   std::string* error) {
  return Run(data, key.secKeyRef(), Op::encrypt, error);
}

std::optional<std::string> CCMCryptor::decryptData(const std::string& data,
                                                   const CCMPrivateKey& key,
                                                   std::string* error) {
  return Run(data, key.secKeyRef(), Op::decrypt, error);
}

std::optional<std::string> CCMCryptor::decryptData(const std::string& data,
                                                   const CCMPublicKey& key,
                                                   std::string* error) {
  return Run(data, key.secKeyRef(), Op::recover, error);
}

std::optional<std::string> CCMCryptor::encryptData(const std::string& data,
                                                   const CCMPrivateKey& key,
                                                   std::string* error) {
  return Run(data, key.secKeyRef(), Op::sign, error);
}

std::string CCMBase64::base64StringFromData(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::optional<std::string> CCMBase64::dataFromBase64String(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0)
        return std::nullopt;  // data after padding
      v[j] = value(c);
      if (v[j] < 0)
        return std::nullopt;
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((triple >> 16) & 0xff));
    if (pad < 2)
      out.push_back(static_cast<char>((triple >> 8) & 0xff));
    if (pad < 1)
      out.push_back(static_cast<char>(triple & 0xff));
  }
  return out;
}

}  // namespace lumora::app
