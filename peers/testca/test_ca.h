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

}  // namespace peers
