#include "tools/update_signature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

bool UpdateSignature::verifyFile(const QString& path,
                                 const QByteArray& signature,
                                 const QByteArray& publicKeyPem,
                                 QString* why) {
  auto fail = [why](const QString& reason) {
    if (why)
      *why = reason;
    return false;
  };
  if (publicKeyPem.trimmed().isEmpty())
    return fail(QStringLiteral("no public key is set"));
  if (signature.isEmpty())
    return fail(QStringLiteral("the signature is empty"));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key)
    return fail(QStringLiteral("the public key cannot be read"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return fail(QStringLiteral("the file cannot be read"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return fail(QStringLiteral("the key cannot verify SHA-256 signatures"));
  for (;;) {
    const QByteArray chunk = file.read(1 << 20);
    if (chunk.isEmpty())
      break;
    if (EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(chunk.size())) != 1)
      return fail(QStringLiteral("the file cannot be digested"));
  }
  if (file.error() != QFileDevice::NoError)
    return fail(QStringLiteral("the file cannot be read"));
  if (EVP_DigestVerifyFinal(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size())) != 1)
    return fail(QStringLiteral("the signature does not match"));
  return true;
}
