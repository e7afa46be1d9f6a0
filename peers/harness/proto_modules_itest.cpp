// The peers that generate their protocol modules at start leave nothing in TMPDIR, however they
// end: by SIGTERM as the harness stops them, or by SIGKILL as a killed run leaves them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

namespace {

struct Case {
  const char* name;
  int signal;
};

std::vector<std::string> PeerArgv(const std::string& name, const peers::TestCertificates& certs) {
  const std::string src = SUITE_SOURCE_DIR;
  const std::string room_protos = src + "/mavix/plugins/av_protos/proto";
  if (name == "access_server")
    return {"/usr/bin/python3", src + "/peers/access_server/access_server.py",
            "--proto-dir",      room_protos,
            "--lifetime",       "60"};
  if (name == "app_channel")
    return {"/usr/bin/python3",
            src + "/peers/app_channel/app_channel_peer.py",
            "--cert",
            certs.serverCertPath,
            "--key",
            certs.serverKeyPath,
            "--tea-key",
            "000102030405060708090a0b0c0d0e0f",
            "--proto-dir",
            room_protos,
            "--lifetime",
            "60"};
  return {"/usr/bin/python3",
          src + "/peers/chat_im/chat_im_server.py",
          "--cert",
          certs.serverCertPath,
          "--key",
          certs.serverKeyPath,
          "--proto",
          src + "/chat/network/message.proto"};
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << (c.signal == SIGKILL ? " killed" : " terminated");
}

class PeerTempFiles : public ::testing::TestWithParam<Case> {};

TEST_P(PeerTempFiles, NothingIsLeftInTmpdirOnceThePeerIsGone) {
  const Case& c = GetParam();
  peers::TempDir certs_dir("peer-certs");
  const peers::TestCertificates certs = peers::makeTestCertificates(certs_dir.path());
  peers::TempDir tmpdir("peer-tmpdir");
  peers::PeerProcess::Options options;
  options.argv = PeerArgv(c.name, certs);
  options.env = {{"TMPDIR", tmpdir.path()}};
  auto peer = peers::PeerProcess::start(options);
  ASSERT_GT(peer->port(), 0);
  ASSERT_TRUE(peer->running());
  ASSERT_EQ(kill(peer->pid(), c.signal), 0);
  const int status = peer->stop();
  ASSERT_TRUE(WIFSIGNALED(status) || WIFEXITED(status)) << status;
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  EXPECT_EQ(Entries(tmpdir.path()), std::vector<std::string>{});
}

const Case kCases[] = {
    {"access_server", SIGTERM}, {"access_server", SIGKILL}, {"app_channel", SIGTERM},
    {"app_channel", SIGKILL},   {"chat_im", SIGTERM},       {"chat_im", SIGKILL},
};

INSTANTIATE_TEST_SUITE_P(Peers,
                         PeerTempFiles,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name) +
                                  (info.param.signal == SIGKILL ? "_Killed" : "_Terminated");
                         });

}  // namespace
