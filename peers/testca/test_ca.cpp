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

constexpr long kDay = 60L * 60 * 24;

// Valid from `notBefore` to `notAfter` seconds from now.
Cert makeCert(EVP_PKEY* key,
              const std::string& cn,
              X509* issuer,
              long notBefore = -3600,
              long notAfter = 30 * kDay) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "random serial");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Suite test peers"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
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

Cert makeCa(EVP_PKEY* key, const char* cn = "Suite Test CA") {
  Cert ca = makeCert(key, cn, nullptr);
  addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), key, EVP_sha256()) > 0, "sign CA");
  return ca;
}

struct LeafSpec {
  std::string commonName;
  std::vector<std::string> names;  // subjectAltNames; none when empty
  long notBefore = -3600;
  long notAfter = 30 * kDay;
};

// A server certificate signed by `issuer`, or by its own key when `issuer` is null.
Cert makeLeaf(EVP_PKEY* key, const LeafSpec& spec, X509* issuer, EVP_PKEY* issuerKey) {
  Cert leaf = makeCert(key, spec.commonName, issuer, spec.notBefore, spec.notAfter);
  X509* signer = issuer ? issuer : leaf.get();
  addExt(leaf.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
  addExt(leaf.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExt(leaf.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
  if (issuer)
    addExt(leaf.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (!spec.names.empty()) {
    std::string san;
    for (const auto& n : spec.names) {
      if (!san.empty())
        san += ",";
      san += (isIp(n) ? "IP:" : "DNS:") + n;
    }
    addExt(leaf.get(), signer, NID_subject_alt_name, san.c_str());
  }
  check(X509_sign(leaf.get(), issuer ? issuerKey : key, EVP_sha256()) > 0, "sign leaf");
  return leaf;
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
  Cert ca = makeCa(caKey.get());
  PKey leafKey = makeKey();
  Cert leaf = makeLeaf(leafKey.get(), {cn, names}, ca.get(), caKey.get());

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

const std::vector<CertificateCase>& certificateTable() {
  static const std::vector<CertificateCase> cases = {
      {"good", true},         {"untrusted", false},  {"expired", false}, {"not-yet", false},
      {"self-signed", false}, {"wrong-name", false}, {"cn-only", false}, {"cn-not-san", false},
  };
  return cases;
}

CertificateTable writeCertificateTable(const std::string& dir, const std::string& host) {
  std::filesystem::create_directories(dir);
  PKey caKey = makeKey();
  Cert ca = makeCa(caKey.get());
  PKey otherKey = makeKey();
  Cert other = makeCa(otherKey.get(), "Suite Untrusted CA");
  const std::vector<std::string> names = {"localhost", "127.0.0.1"};
  struct Made {
    const char* name;
    LeafSpec spec;
    X509* issuer;  // null: the leaf signs itself
    EVP_PKEY* issuerKey;
  } made[] = {
      {"good", {"server", names}, ca.get(), caKey.get()},
      {"untrusted", {"server", names}, other.get(), otherKey.get()},
      {"expired", {"server", names, -10 * kDay, -kDay}, ca.get(), caKey.get()},
      {"not-yet", {"server", names, kDay, 10 * kDay}, ca.get(), caKey.get()},
      {"self-signed", {host, names}, nullptr, nullptr},
      {"wrong-name", {"server", {"other.example", "10.9.8.7"}}, ca.get(), caKey.get()},
      {"cn-only", {host, {}}, ca.get(), caKey.get()},
      {"cn-not-san", {host, {"other.example"}}, ca.get(), caKey.get()},
  };
  CertificateTable out;
  out.dir = dir;
  out.caCertPath = dir + "/ca.pem";
  writeFile(out.caCertPath, toPem(ca.get()), false);
  for (const Made& m : made) {
    PKey key = makeKey();
    Cert leaf = makeLeaf(key.get(), m.spec, m.issuer, m.issuerKey);
    std::filesystem::create_directories(dir + "/" + m.name);
    writeFile(out.certPath(m.name), toPem(leaf.get()), false);
    writeFile(out.keyPath(m.name), toPem(key.get()), true);
  }
  return out;
}

ServerCertificates makeServerCertificates(const std::string& dir,
                                          bool foreignCa,
                                          const std::string& certificateCase) {
  ServerCertificates out;
  out.trusted = makeTestCertificates(dir + "/trusted");
  out.served = out.trusted;
  if (foreignCa) {
    out.served = makeTestCertificates(dir + "/served");
  } else if (!certificateCase.empty()) {
    const CertificateTable table = writeCertificateTable(dir + "/table");
    check(std::filesystem::exists(table.certPath(certificateCase)), "no such certificate case");
    out.served.serverCertPath = table.certPath(certificateCase);
    out.served.serverKeyPath = table.keyPath(certificateCase);
    out.trusted.caCertPath = table.caCertPath;
  }
  return out;
}

}  // namespace peers
