#include "peers/testca/test_ca.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace peers {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test CA: ") + what);
}

PKey makeKey() {
  // P-256 keys are quick to make, so every test run can have fresh ones.
  PKey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "bad extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

Cert makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "random serial");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Suite test peers"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  (void)issuerKey;
  return cert;
}

std::string toPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string toPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

void writeFile(const std::string& path, const std::string& text, bool secret) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  check(out.good(), "cannot write certificate file");
  out << text;
  out.close();
  if (secret)
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

bool isIp(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& dir,
                                      const std::vector<std::string>& names) {
  return makeTestCertificatesNamed(dir, names.empty() ? "localhost" : names.front(), names);
}

TestCertificates makeTestCertificatesNamed(const std::string& dir,
                                           const std::string& cn,
                                           const std::vector<std::string>& names) {
  std::filesystem::create_directories(dir);

  PKey caKey = makeKey();
  Cert ca = makeCert(caKey.get(), "Suite Test CA", nullptr, nullptr);
  addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

  PKey leafKey = makeKey();
  Cert leaf = makeCert(leafKey.get(), cn, ca.get(), caKey.get());
  addExt(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExt(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  addExt(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) {
    std::string san;
    for (const auto& n : names) {
      if (!san.empty())
        san += ",";
      san += (isIp(n) ? "IP:" : "DNS:") + n;
    }
    addExt(leaf.get(), ca.get(), NID_subject_alt_name, san.c_str());
  }
  check(X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0, "sign leaf");

  TestCertificates out;
  out.caPem = toPem(ca.get());
  out.serverCertPem = toPem(leaf.get());
  out.serverKeyPem = toPem(leafKey.get());
  const std::filesystem::path base(dir);
  out.caCertPath = (base / "ca.pem").string();
  out.serverCertPath = (base / "server.pem").string();
  out.serverKeyPath = (base / "server.key").string();
  writeFile(out.caCertPath, out.caPem, false);
  writeFile(out.serverCertPath, out.serverCertPem, false);
  writeFile(out.serverKeyPath, out.serverKeyPem, true);
  return out;
}

}  // namespace peers
