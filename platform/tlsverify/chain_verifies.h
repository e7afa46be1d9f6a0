// Whether a certificate chain (leaf first, DER) verifies for a host against the
// certificates of one CA file: how the web engines let through a server of the
// configured CA (the test servers') that the engine's own store does not know.
// Header only; the user links OpenSSL's crypto library.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::tlsverify {

inline bool chainVerifies(const QList<QByteArray>& chainDer,
                          const QString& host,
                          const QString& caFile) {
  if (chainDer.isEmpty() || host.isEmpty() || caFile.isEmpty())
    return false;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), QFile::encodeName(caFile).constData()) != 1)
    return false;
  auto decode = [](const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &p, der.size());
  };
  std::unique_ptr<X509, decltype(&X509_free)> leaf(decode(chainDer.front()), &X509_free);
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> rest(
      sk_X509_new_null(), [](STACK_OF(X509) * st) { sk_X509_pop_free(st, X509_free); });
  if (!leaf || !rest)
    return false;
  for (int i = 1; i < chainDer.size(); ++i)
    if (X509* c = decode(chainDer[i]))
      sk_X509_push(rest.get(), c);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      &X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), rest.get()) != 1)
    return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  const QByteArray h = host.toUtf8();
  const bool set = QHostAddress(host).isNull()
                       ? X509_VERIFY_PARAM_set1_host(param, h.constData(), size_t(h.size())) == 1
                       : X509_VERIFY_PARAM_set1_ip_asc(param, h.constData()) == 1;
  return set && X509_verify_cert(ctx.get()) == 1;
}

}  // namespace platform::tlsverify
