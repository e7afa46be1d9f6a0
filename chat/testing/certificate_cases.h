// The certificates every TLS client of the chat client is tried with: only a
// chain to a trusted CA whose subjectAltNames name the host is accepted; a
// common name alone never is.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct CertificateCase {
  const char* name;
  bool foreignCa;                  // signed by a CA the client does not trust
  std::string commonName;          // empty: the first of `names`
  std::vector<std::string> names;  // subjectAltNames
  bool accepted;
};

inline const std::vector<CertificateCase>& certificateCases() {
  static const std::vector<CertificateCase> cases = {
      {"subjectAltName names the host", false, "other.example", {"127.0.0.1"}, true},
      {"untrusted CA", true, "", {"localhost", "127.0.0.1"}, false},
      {"names another host", false, "", {"wrong.example"}, false},
      {"common name only, another subjectAltName", false, "127.0.0.1", {"other.example"}, false},
      {"common name only, no subjectAltName", false, "127.0.0.1", {}, false},
  };
  return cases;
}

}  // namespace testing_support
