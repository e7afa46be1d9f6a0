// Makes, at test time, a throw-away certificate authority and a server
// certificate signed by it, so every TLS test verifies a real chain.
#pragma once

#include <string>
#include <vector>

namespace peers {

struct TestCertificates {
  std::string caCertPath;      // PEM, the CA a client must trust
  std::string serverCertPath;  // PEM, the leaf followed by nothing else
  std::string serverKeyPath;   // PEM, the leaf's private key (unencrypted)
  std::string caPem;
  std::string serverCertPem;
  std::string serverKeyPem;
};

// Writes ca.pem, server.pem and server.key into `dir` (created when missing).
// `names` become the leaf's subjectAltNames: entries that parse as IPv4/IPv6
// addresses are IP names, the rest DNS names. Each call makes a new CA, so two
// calls give two mutually untrusted sets. Throws std::runtime_error on failure.
TestCertificates makeTestCertificates(const std::string& dir,
                                      const std::vector<std::string>& names = {"localhost",
                                                                               "127.0.0.1"});

// The same with the leaf's common name given apart from its subjectAltNames;
// an empty `names` gives a leaf without the extension.
TestCertificates makeTestCertificatesNamed(const std::string& dir,
                                           const std::string& commonName,
                                           const std::vector<std::string>& names);

// The certificate table every TLS client is tried with: only "good" may pass.
//   good         from the trusted CA, subjectAltNames localhost and 127.0.0.1
//   untrusted    the same names from a CA the client does not trust
//   expired      from the trusted CA, valid until yesterday
//   not-yet      from the trusted CA, valid from tomorrow
//   self-signed  the good names on a leaf that signs itself
//   wrong-name   subjectAltNames other.example and 10.9.8.7
//   cn-only      the host as the common name, no subjectAltName at all
//   cn-not-san   the host as the common name, subjectAltName other.example only
struct CertificateCase {
  const char* name;
  bool accepted;
};
const std::vector<CertificateCase>& certificateTable();

struct CertificateTable {
  std::string caCertPath;  // the CA the client trusts
  std::string dir;
  std::string certPath(const std::string& name) const { return dir + "/" + name + "/server.pem"; }
  std::string keyPath(const std::string& name) const { return dir + "/" + name + "/server.key"; }
};

// Writes the trusted CA as `dir`/ca.pem and every case's server.pem and server.key into
// `dir`/<case>. `host` is the name the client connects to, which the common-name cases carry.
// Throws std::runtime_error on failure.
CertificateTable writeCertificateTable(const std::string& dir,
                                       const std::string& host = "127.0.0.1");

// What a test server serves and what its client trusts, made under `dir`: a trusted set; with
// `foreignCa` a server certificate from a CA the client does not trust; else with a
// `certificateCase` that case of the table (for 127.0.0.1), the client trusting the table's CA.
struct ServerCertificates {
  TestCertificates trusted;  // its caCertPath is the CA the client trusts
  TestCertificates served;   // its serverCertPath and serverKeyPath are what the server serves
};
ServerCertificates makeServerCertificates(const std::string& dir,
                                          bool foreignCa = false,
                                          const std::string& certificateCase = "");

}  // namespace peers
