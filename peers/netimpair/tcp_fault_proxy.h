// Starts the TCP fault proxy (tcpfault.py) for a test: its front port, and
// the faults it puts on the connections open at the moment (reset, silent
// drop, pause) or on the next ones (a new target port).
#pragma once

#include "peers/harness/line_control.h"
#include "peers/harness/peer_process.h"

#include <memory>
#include <string>
#include <vector>

#include "suite_test_path.h"

namespace peers {

class TcpFaultProxy {
 public:
  explicit TcpFaultProxy(int targetPort, double maxSeconds = 3600) {
    PeerProcess::Options po;
    po.argv = {"/usr/bin/python3",
               "-B",
               std::string(SUITE_SOURCE_DIR) + "/peers/netimpair/tcpfault.py",
               "--target-port",
               std::to_string(targetPort),
               "--max-seconds",
               std::to_string(maxSeconds)};
    process_ = PeerProcess::start(po);
    control_.setPort(printedPort(process_->output(), "CONTROL"));
    if (!control_.port())
      throw std::runtime_error("the fault proxy printed no control port");
  }

  // The connections a fault met, each also by the local port of the proxy's
  // connection to the target: the port the server behind it sees the client
  // come from, whether or not the server has answered that connection yet.
  struct Met {
    int connections = 0;
    std::vector<int> targetSidePorts;
  };

  int port() const { return process_->port(); }
  PeerProcess& process() { return *process_; }  // what it printed: every fault, in order
  Met reset() { return met(control_.command({{"cmd", "reset"}})); }
  Met drop() { return met(control_.command({{"cmd", "drop"}})); }
  Met pause(int ms) { return met(control_.command({{"cmd", "pause"}, {"ms", ms}})); }
  void retarget(int port) { control_.command({{"cmd", "target"}, {"port", port}}); }
  int open() { return control_.command({{"cmd", "count"}}).value("open", -1); }

 private:
  static Met met(const nlohmann::json& answer) {
    Met m;
    m.connections = answer.value("connections", 0);
    if (const auto ports = answer.find("ports"); ports != answer.end() && ports->is_array())
      for (const auto& p : *ports)
        m.targetSidePorts.push_back(p.get<int>());
    return m;
  }
  std::unique_ptr<PeerProcess> process_;
  LineControl control_;
};

}  // namespace peers
