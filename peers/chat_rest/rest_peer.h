// Starts the chat client's REST test peer (chat_rest_server.py) for a test:
// fresh certificates, a private folder for its files and control file, and the
// requests it received, read back from its "REQUEST <json>" lines.
#pragma once

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "suite_test_path.h"

#ifndef SUITE_SOURCE_DIR
#error "rest_peer.h is for tests (SUITE_SOURCE_DIR)"
#endif

namespace peers {

class RestPeer {
 public:
  struct Options {
    std::string remoteKey = "remote-key";  // the q_ckey digest is checked with it
    // The peer's certificate comes from a CA the client does not trust.
    bool foreignCa = false;
    // Otherwise, when set, the peer serves this case of the shared certificate
    // table (peers/testca) for 127.0.0.1, and the client trusts the table's CA.
    std::string certificateCase;
    int imPort = 5222;
    // The demo data set (peers/demo/demo_data.json) behind the calls after login.
    bool demo = false;
    // Otherwise, above 0: the benchmarks' heavy user at this scale (peers/demo/heavy_routes.py).
    double heavyScale = 0;
    // PEM of the public key handed out for the password login (empty: a dummy).
    std::string rsaPublicKeyFile;
    // The IM peer's group register (its Options::groupsFile): the member
    // lists answered here follow the IM server's groups.
    std::string groupsFile;
    // The IM peer's register of session keys (its Options::sessionsFile): a request's session
    // user is the one whose key made its cookie's digest.
    std::string sessionsFile;
    // Where the port is kept: a peer started again on it listens where the last one did.
    std::string portFile;
    // The uploads, downloads and what the demo user changed; empty: the peer's own folder.
    std::string filesDir;
  };

  RestPeer() : RestPeer(Options{}) {}
  explicit RestPeer(Options options)
      : dir_("chat-rest"),
        files_(options.filesDir.empty() ? dir_.file("files") : options.filesDir) {
    const ServerCertificates certs =
        makeServerCertificates(dir_.path(), options.foreignCa, options.certificateCase);
    trusted_ = certs.trusted;
    const TestCertificates& served = certs.served;
    writeControl(nlohmann::json::object());
    PeerProcess::Options po;
    po.argv = {"/usr/bin/python3",
               std::string(SUITE_SOURCE_DIR) + "/peers/chat_rest/chat_rest_server.py",
               "--cert",
               served.serverCertPath,
               "--key",
               served.serverKeyPath,
               "--files",
               files_,
               "--control",
               controlPath(),
               "--remote-key",
               options.remoteKey,
               "--im-port",
               std::to_string(options.imPort)};
    // The tests read the cookies the client sent from the REQUEST lines.
    po.argv.push_back("--record-cookies");
    if (options.demo) {
      po.argv.push_back("--demo");
      po.argv.push_back(std::string(SUITE_SOURCE_DIR) + "/peers/demo/demo_data.json");
    } else if (options.heavyScale > 0) {
      po.argv.push_back("--heavy");
      po.argv.push_back(std::to_string(options.heavyScale));
    }
    if (!options.rsaPublicKeyFile.empty()) {
      po.argv.push_back("--rsa-key-file");
      po.argv.push_back(options.rsaPublicKeyFile);
    }
    if (!options.groupsFile.empty()) {
      po.argv.push_back("--groups-file");
      po.argv.push_back(options.groupsFile);
    }
    if (!options.sessionsFile.empty()) {
      po.argv.push_back("--sessions-file");
      po.argv.push_back(options.sessionsFile);
    }
    if (!options.portFile.empty()) {
      po.argv.push_back("--port-file");
      po.argv.push_back(options.portFile);
    }
    process_ = PeerProcess::start(po);
  }

  int port() const { return process_->port(); }
  // "https://127.0.0.1:<port>"
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port()); }
  // The CA file the client is to trust.
  const std::string& caFile() const { return trusted_.caCertPath; }
  std::string filesDir() const { return files_; }
  std::string tempDir() const { return dir_.path(); }

  // Replaces the control document (routes that misbehave, a stalled handshake).
  void setControl(const nlohmann::json& control) { writeControl(control); }
  // Sets one route's answer, keeping the others.
  void route(const std::string& path, const nlohmann::json& spec) {
    control_["routes"][path] = spec;
    writeControl(control_);
  }
  void clearRoutes() { writeControl(nlohmann::json::object()); }
  // Sets the generated data behind one family of paged calls ("single",
  // "group", "todo", "users"; see im_rest_routes.py), keeping the rest.
  void data(const std::string& name, const nlohmann::json& spec) {
    control_["data"][name] = spec;
    writeControl(control_);
  }

  // Forgets the output lines so far: reports() starts empty again.
  void forgetReports() { process_->forgetOutput(); }

  // The JSON of every output line "<tag> <json>" so far, oldest first.
  std::vector<nlohmann::json> reports(const std::string& tag) const {
    std::vector<nlohmann::json> out;
    const std::string prefix = tag + " ";
    for (const auto& line : process_->output())
      if (line.rfind(prefix, 0) == 0)
        out.push_back(nlohmann::json::parse(line.substr(prefix.size())));
    return out;
  }
  // The reports of `tag` once at least `count` are there (the peer prints them
  // before it answers, but the line can reach the test after the client has
  // its answer). Fewer when `limit` passes first.
  std::vector<nlohmann::json> awaitReports(
      const std::string& tag,
      std::size_t count,
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<nlohmann::json> found = reports(tag);
      if (found.size() >= count || std::chrono::steady_clock::now() > end)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The peer's own time per answer so far, oldest first: {"path", "ms"}.
  std::vector<nlohmann::json> served() const { return reports("SERVED"); }

  // Every request received so far, oldest first.
  std::vector<nlohmann::json> requests() const { return reports("REQUEST"); }
  std::vector<nlohmann::json> requestsTo(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests())
      if (r.value("path", "") == path)
        out.push_back(r);
    return out;
  }
  // The requests to `path` once at least `count` are recorded: the peer's record line can reach
  // the test after the client has its answer. Fewer when `limit` passes first.
  std::vector<nlohmann::json> awaitRequestsTo(
      const std::string& path,
      std::size_t count,
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<nlohmann::json> found = requestsTo(path);
      if (found.size() >= count || std::chrono::steady_clock::now() > end)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string controlPath() const { return dir_.file("control.json"); }
  void writeControl(const nlohmann::json& control) {
    control_ = control;
    const std::string tmp = controlPath() + ".tmp";
    {
      std::ofstream f(tmp, std::ios::trunc);
      f << control.dump();
    }
    // Renamed into place, so the peer never reads half a file.
    if (std::rename(tmp.c_str(), controlPath().c_str()) != 0)
      throw std::runtime_error("cannot write the peer's control file");
  }

  TempDir dir_;
  std::string files_;
  TestCertificates trusted_;
  nlohmann::json control_ = nlohmann::json::object();
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace peers
