// The object behind the exported functions: sets the manager up for the host and starts it.
// It is the manager's delegate and answers none of its operations.
#pragma once

#include <memory>
#include <string>

#include "vosk/src/Server/ap_server_manager.h"

namespace vosk {

class VacantAirPlayServer : public APServerManagerDelegate,
                            public std::enable_shared_from_this<VacantAirPlayServer> {
 public:
  explicit VacantAirPlayServer(APServerManager& manager) : serverMgr_(manager) {}
  bool star(const std::string& name);
  void stop();

  bool answers(Op) const override { return false; }
  void perform(Op) override {}

 private:
  APServerManager& serverMgr_;
};

}  // namespace vosk
