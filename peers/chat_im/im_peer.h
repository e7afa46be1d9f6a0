// Starts the local IM test server (chat_im_server.py) for a test: fresh
// certificates, its IM port, and a control connection through which the test
// changes its behaviour, pushes frames and reads what it received.
#pragma once

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Otherwise, when either is set, the served certificate (from a trusted
    // CA) has this common name (default: the first name) and `certNames` as
    // its subjectAltNames (none when empty).
    std::string certCommonName;
    std::vector<std::string> certNames;
    std::string rsaKeyPath;  // private key for the password login's RSA form
    nlohmann::json settings = nlohmann::json::object();
  };

  ImPeer() : ImPeer(Options{}) {}
  explicit ImPeer(Options options) : dir_("chat-im") {
    trusted_ = makeTestCertificates(dir_.file("trusted"));
    TestCertificates served = trusted_;
    if (options.foreignCa) {
      served = makeTestCertificates(dir_.file("served"));
    } else if (!options.certCommonName.empty() || !options.certNames.empty()) {
      served = makeTestCertificatesNamed(
          dir_.file("named"),
          options.certCommonName.empty() ? options.certNames.front() : options.certCommonName,
          options.certNames);
      trusted_.caCertPath = served.caCertPath;
    }
    PeerProcess::Options po;
    po.argv = {"/usr/bin/python3",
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
      po.argv.push_back("--rsa-key");
      po.argv.push_back(options.rsaKeyPath);
    }
    process_ = PeerProcess::start(po);
    for (const auto& line : process_->output())
      if (line.rfind("CONTROL ", 0) == 0)
        controlPort_ = std::stoi(line.substr(8));
    if (!controlPort_)
      throw std::runtime_error("IM peer printed no control port");
  }
  ~ImPeer() {
    if (fd_ >= 0)
      ::close(fd_);
  }

  int port() const { return process_->port(); }
  const std::string& caFile() const { return trusted_.caCertPath; }
  PeerProcess& process() { return *process_; }

  // One control command; throws when the server says it failed.
  nlohmann::json command(const nlohmann::json& cmd) {
    connectControl();
    const std::string line = cmd.dump() + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
      throw std::runtime_error("IM peer control write failed");
    std::string reply;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n')
      reply.push_back(c);
    auto answer = nlohmann::json::parse(reply);
    if (!answer.value("ok", false))
      throw std::runtime_error("IM peer refused " + cmd.dump() + ": " + reply);
    return answer;
  }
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
  std::vector<nlohmann::json> linesOf(const std::string& tag) const {
    std::vector<nlohmann::json> outv;
    for (const auto& line : process_->output())
      if (line.rfind(tag, 0) == 0)
        outv.push_back(nlohmann::json::parse(line.substr(tag.size())));
    return outv;
  }

 private:
  void connectControl() {
    if (fd_ >= 0)
      return;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(controlPort_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot reach the IM peer's control port");
  }

  TempDir dir_;
  TestCertificates trusted_;
  std::unique_ptr<PeerProcess> process_;
  int controlPort_ = 0;
  int fd_ = -1;
};

}  // namespace peers
