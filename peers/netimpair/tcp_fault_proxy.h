// Starts the TCP fault proxy (tcpfault.py) for a test: its front port, and
// the faults it puts on the connections open at the moment (reset, silent
// drop, pause) or on the next ones (a new target port).
#pragma once

#include "peers/harness/line_control.h"
#include "peers/harness/peer_process.h"

#include <memory>
#include <string>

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

  int port() const { return process_->port(); }
  // Each answers the number of connections the fault met.
  int reset() { return count(control_.command({{"cmd", "reset"}})); }
  int drop() { return count(control_.command({{"cmd", "drop"}})); }
  int pause(int ms) { return count(control_.command({{"cmd", "pause"}, {"ms", ms}})); }
  void retarget(int port) { control_.command({{"cmd", "target"}, {"port", port}}); }
  int open() { return control_.command({{"cmd", "count"}}).value("open", -1); }

 private:
  static int count(const nlohmann::json& answer) { return answer.value("connections", 0); }
  std::unique_ptr<PeerProcess> process_;
  LineControl control_;
};

}  // namespace peers
