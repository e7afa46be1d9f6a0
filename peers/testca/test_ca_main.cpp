// peers-testca <dir> [name...]: writes ca.pem, server.pem and server.key for
// peers written in other languages; prints the three paths, one per line.
#include "peers/testca/test_ca.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <dir> [subject-alt-name...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i)
    names.emplace_back(argv[i]);
  if (names.empty())
    names = {"localhost", "127.0.0.1"};
  try {
    auto certs = peers::makeTestCertificates(argv[1], names);
    std::printf("%s\n%s\n%s\n", certs.caCertPath.c_str(), certs.serverCertPath.c_str(),
                certs.serverKeyPath.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
