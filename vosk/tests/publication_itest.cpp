// Publication on a private Avahi daemon inside a network namespace. Outside the namespace the
// test runs itself again inside one; where none can be made it is skipped.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "suite_test_path.h"
#include "vosk/include/vosk/vosk.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/system_utils.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

using M = APServerManager;
using namespace std::chrono_literals;

const std::string kSenderForRecords =
    std::string(SUITE_SOURCE_DIR) + "/peers/mirror_sender/mirror_sender.py";
const std::string kNetns = std::string(SUITE_SOURCE_DIR) + "/vosk/tests/netns_avahi.sh";

struct Record {
  std::string type, iface, proto, name, host, address, pk;
  int port = 0;
};

std::vector<std::string> runSender(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv = {"/usr/bin/python3", kSenderForRecords};
  argv.insert(argv.end(), args.begin(), args.end());
  peers::PeerProcess::Options o;
  o.argv = argv;
  o.waitForPort = false;
  auto p = peers::PeerProcess::start(o);
  testing::waitUntil([&] { return !p->running(); }, 60s);
  *status = p->stop();
  return p->output();
}

std::vector<Record> records() {
  int status = 0;
  std::vector<Record> out;
  for (const auto& line : runSender({"--scenario", "records"}, &status)) {
    // RECORD|type|iface|proto|name|host|address|port|pk
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string w; std::getline(in, w, '|');)
      f.push_back(w);
    if (f.size() != 9 || f[0] != "RECORD")
      continue;
    Record r;
    r.type = f[1];
    r.iface = f[2];
    r.proto = f[3];
    r.name = f[4];
    r.host = f[5];
    r.address = f[6];
    r.port = std::atoi(f[7].c_str());
    r.pk = f[8];
    out.push_back(r);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

void checkRecords(const std::string& name) {
  auto& m = M::sharedInstance();
  ASSERT_TRUE(testing::waitUntil([&] {
    return m.airplayService().isEstablished() && m.airTunesService().isEstablished();
  })) << "the daemon never announced both records";
  const auto key = m.rtspServer().serverEdPublickKey();
  const std::string pk = M::binaryToHexString(key.data(), key.size());
  const std::string raopName = SystemUtils::getMacAddressWithoutColons() + "@" + name;
  auto found = records();
  ASSERT_EQ(found.size(), 2u);
  for (const auto& r : found) {
    EXPECT_EQ(r.iface, "lo") << r.type;
    EXPECT_EQ(r.proto, "IPv4") << r.type;
    EXPECT_EQ(r.address, "127.0.0.1") << r.type;
    EXPECT_EQ(r.port, m.rtspPort()) << r.type;
    EXPECT_EQ(r.pk, pk) << r.type;
    EXPECT_EQ(r.host, r.name + "." + r.type + ".local") << r.type;
  }
  const bool airplayFirst = found[0].type == "_airplay._tcp";
  EXPECT_EQ(found[airplayFirst ? 0 : 1].name, name);
  EXPECT_EQ(found[airplayFirst ? 1 : 0].name, raopName);
}

TEST(Publication, BothRecordsOnLoopbackResolveAndSignWithTheirKey) {
  if (!std::getenv("VOSK_IN_NETNS")) {
    peers::TempDir dir("vosk-netns");
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    const std::string cmd =
        "'" + kNetns + "' '" + dir.path() + "' '" + self + "' --gtest_filter=Publication.* 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
      out.append(buf, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    if (WEXITSTATUS(status) == 77)
      GTEST_SKIP() << "no private network namespace here: " << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    return;
  }

  ASSERT_EQ(startAPS("Lumora Desk"), 1);
  checkRecords("Lumora Desk");
  const auto firstPort = M::sharedInstance().rtspPort();

  // A sender that knows only the name finds the receiver and checks its pairing signature
  // with the key from the record.
  int status = 0;
  auto out = runSender({"--browse", "Lumora Desk", "--scenario", "full"}, &status);
  std::string text;
  for (const auto& l : out)
    text += l + "\n";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("receiver signature verified with the published key"), std::string::npos)
      << text;

  // A restart publishes the new port and key.
  stopAPS();
  ASSERT_EQ(startAPS("Lumora Desk"), 1);
  EXPECT_NE(M::sharedInstance().rtspPort(), 0);
  checkRecords("Lumora Desk");
  if (M::sharedInstance().rtspPort() == firstPort)
    std::fprintf(stderr, "the system chose the same port again\n");
  stopAPS();
}

}  // namespace
}  // namespace vosk
