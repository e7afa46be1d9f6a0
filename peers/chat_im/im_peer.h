// Starts the local IM test server (chat_im_server.py) for a test: fresh
// certificates, its IM port, and a control connection through which the test
// changes its behaviour, pushes frames and reads what it received.
#pragma once

#include "peers/harness/line_control.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "suite_test_path.h"

#ifndef SUITE_SOURCE_DIR
#error "im_peer.h is for tests (SUITE_SOURCE_DIR)"
#endif

namespace peers {

class ImPeer {
 public:
  struct Options {
    // The server's certificate comes from a CA the client does not trust.
    bool foreignCa = false;
    // Otherwise, when set, the server serves this case of the shared certificate
    // table (peers/testca) for 127.0.0.1, and the client trusts the table's CA.
    std::string certificateCase;
    std::string rsaKeyPath;  // private key for the password login's RSA form
    nlohmann::json settings = nlohmann::json::object();
    // Where the server writes its groups' members after every change (the
    // REST peer's groupsFile reads it); empty: nowhere.
    std::string groupsFile;
    // Where the server writes the session key of every bind (the REST peer's sessionsFile
    // reads it); empty: nowhere.
    std::string sessionsFile;
    // The demo data set's groups are served (the REST peer's demo answers for them).
    bool demo = false;
    // Where the port is kept: a server started again on it listens where the last one did.
    std::string portFile;
  };

  ImPeer() : ImPeer(Options{}) {}
  explicit ImPeer(Options options) : dir_("chat-im") {
    const ServerCertificates certs =
        makeServerCertificates(dir_.path(), options.foreignCa, options.certificateCase);
    trusted_ = certs.trusted;
    const TestCertificates& served = certs.served;
    argv_ = {"/usr/bin/python3",
             std::string(SUITE_SOURCE_DIR) + "/peers/chat_im/chat_im_server.py",
             "--cert",
             served.serverCertPath,
             "--key",
             served.serverKeyPath,
             "--proto",
             std::string(SUITE_SOURCE_DIR) + "/chat/network/message.proto",
             "--settings",
             options.settings.dump()};
    if (!options.rsaKeyPath.empty()) {
      argv_.push_back("--rsa-key");
      argv_.push_back(options.rsaKeyPath);
    }
    if (!options.groupsFile.empty()) {
      argv_.push_back("--groups-file");
      argv_.push_back(options.groupsFile);
    }
    if (!options.sessionsFile.empty()) {
      argv_.push_back("--sessions-file");
      argv_.push_back(options.sessionsFile);
    }
    if (options.demo) {
      argv_.push_back("--demo");
      argv_.push_back(std::string(SUITE_SOURCE_DIR) + "/peers/demo/demo_data.json");
    }
    if (!options.portFile.empty()) {
      argv_.push_back("--port-file");
      argv_.push_back(options.portFile);
    }
    start();
  }

  // The server stopped and started again with its certificates and first
  // settings: every connection ends, it listens on a new port, and what it
  // changed since (settings, groups) is gone as a real restart loses it.
  // What the earlier runs printed stays readable.
  void restart() {
    process_->stop();
    const auto lines = process_->output();
    past_.insert(past_.end(), lines.begin(), lines.end());
    start();
  }

  int port() const { return process_->port(); }
  const std::string& caFile() const { return trusted_.caCertPath; }
  PeerProcess& process() { return *process_; }

  // One control command; throws when the server says it failed.
  nlohmann::json command(const nlohmann::json& cmd) { return control_.command(cmd); }
  void set(const nlohmann::json& settings) {
    auto cmd = settings;
    cmd["cmd"] = "set";
    command(cmd);
  }

  // Frames received from clients ("RECV" lines), oldest first.
  std::vector<nlohmann::json> received() const { return linesOf("RECV "); }
  std::vector<nlohmann::json> receivedSignal(int signal) const {
    std::vector<nlohmann::json> outv;
    for (auto& r : received())
      if (r.value("signal", 0) == signal)
        outv.push_back(r);
    return outv;
  }
  // Every line the server printed, in all its runs, oldest first.
  std::vector<std::string> printed() const {
    std::vector<std::string> lines = past_;
    const auto now = process_->output();
    lines.insert(lines.end(), now.begin(), now.end());
    return lines;
  }
  std::vector<nlohmann::json> linesOf(const std::string& tag) const {
    std::vector<nlohmann::json> outv;
    auto take = [&](const std::vector<std::string>& lines) {
      for (const auto& line : lines)
        if (line.rfind(tag, 0) == 0)
          outv.push_back(nlohmann::json::parse(line.substr(tag.size())));
    };
    take(past_);
    take(process_->output());
    return outv;
  }

 private:
  void start() {
    PeerProcess::Options po;
    po.argv = argv_;
    process_ = PeerProcess::start(po);
    control_.setPort(printedPort(process_->output(), "CONTROL"));
    if (!control_.port())
      throw std::runtime_error("IM peer printed no control port");
  }

  TempDir dir_;
  TestCertificates trusted_;
  std::vector<std::string> argv_;
  std::unique_ptr<PeerProcess> process_;
  std::vector<std::string> past_;
  LineControl control_;
};

}  // namespace peers
