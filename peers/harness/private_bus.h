// A private D-Bus daemon for a test, and test peers started on it (python programs that take
// "--address <bus>" and print "ready" once their name is owned). Stopped when the object goes.
#pragma once

#include <memory>
#include <string>

#include "peers/harness/peer_process.h"

namespace peers {

class PrivateBus {
 public:
  PrivateBus();
  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }
  // Starts the python peer `script` on this bus; null when it did not become ready.
  std::unique_ptr<PeerProcess> startPeer(const std::string& script) const;

 private:
  std::unique_ptr<PeerProcess> daemon_;
  std::string address_;
};

}  // namespace peers
