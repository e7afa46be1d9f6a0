#include "peers/harness/private_bus.h"

namespace peers {

PrivateBus::PrivateBus() {
  PeerProcess::Options o;
  o.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
  o.waitForPort = false;
  daemon_ = PeerProcess::start(o);
  if (!daemon_->waitForOutput("unix:", std::chrono::seconds(10)))
    return;
  for (const std::string& line : daemon_->output())
    if (line.rfind("unix:", 0) == 0)
      address_ = line;
}

std::unique_ptr<PeerProcess> PrivateBus::startPeer(const std::string& script) const {
  if (address_.empty())
    return nullptr;
  PeerProcess::Options p;
  p.argv = {"/usr/bin/python3", script, "--address", address_};
  p.waitForPort = false;
  std::unique_ptr<PeerProcess> peer = PeerProcess::start(p);
  if (!peer->waitForOutput("ready", std::chrono::seconds(30)))
    return nullptr;
  return peer;
}

}  // namespace peers
