// One DNS-SD registration on the loopback interface only, through the Avahi daemon, whose
// advertised host name resolves to 127.0.0.1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vosk {

class LocalMdnsService {
 public:
  LocalMdnsService();
  ~LocalMdnsService();
  LocalMdnsService(const LocalMdnsService&) = delete;
  LocalMdnsService& operator=(const LocalMdnsService&) = delete;

  // Registers with the TXT record collected so far; false when the daemon refused it.
  bool publish(const std::string& type, const std::string& name, std::uint16_t port);
  // Sets one key (a key set again replaces its value). A pair longer than a TXT string holds is
  // refused and logged.
  bool addTXTRecord(const std::string& key, const std::string& value);
  bool addTXTRecord(const std::string& key, long long value);
  // Withdraws the registration.
  void suppress();

  bool isPublished() const;
  // The daemon has announced the registration (it has passed its name probing).
  bool isEstablished() const;
  std::vector<std::pair<std::string, std::string>> txtRecord() const;

  struct Impl;  // the daemon connection (public only for its callbacks)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vosk
