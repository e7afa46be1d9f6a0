// The audio switch against a private sound server with two null outputs.
#include "plugin/linux/extend_screen/modal/DKWAudioSwitch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"

namespace lumora::plugin {
namespace {

class AudioSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = dir_.path() + "/native";
    peers::PeerProcess::Options o;
    o.argv = {"pulseaudio",
              "-n",
              "--daemonize=no",
              "--exit-idle-time=-1",
              "--use-pid-file=no",
              "-L",
              "module-null-sink sink_name=lumora-one",
              "-L",
              "module-null-sink sink_name=lumora-two",
              "-L",
              "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    o.env["HOME"] = dir_.path();
    o.env["XDG_RUNTIME_DIR"] = dir_.path();
    o.env["XDG_CONFIG_HOME"] = dir_.path();
    // Off the session bus: a sound server takes its well-known name there and ends when
    // another one (a test beside this one) holds it already.
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir_.path() + "/no-bus";
    o.waitForPort = false;
    server_ = peers::PeerProcess::start(o);
    // Ready once its socket is there.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st {};
    while (::stat(socket_.c_str(), &st) != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    if (const char* s = std::getenv("PULSE_SERVER"))
      saved_ = s;
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    // The client's cookie in this test's folder: tests side by side share one home.
    setenv("PULSE_COOKIE", (dir_.path() + "/cookie").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PULSE_COOKIE");
    if (saved_.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", saved_.c_str(), 1);
  }
  peers::TempDir dir_{"pulse"};
  std::string socket_;
  std::string saved_;
  std::unique_ptr<peers::PeerProcess> server_;
};

TEST_F(AudioSwitchTest, TheRecordedOutputBecomesTheDefaultAgain) {
  DKWAudioSwitch& sw = DKWAudioSwitch::sharedInstance();
  ASSERT_TRUE(sw.setAudioDevice("lumora-two")) << ::testing::PrintToString(server_->output());
  EXPECT_EQ(sw.getAudioDeviceName(), "lumora-two");
  sw.recordAudioDevice();
  EXPECT_EQ(sw.recordedAudioDevice(), "lumora-two");
  // The extended display's arrival moved the output elsewhere.
  ASSERT_TRUE(sw.setAudioDevice("lumora-one"));
  EXPECT_EQ(sw.getAudioDeviceName(), "lumora-one");
  sw.resetToRecordedAudioDevice();
  EXPECT_EQ(sw.getAudioDeviceName(), "lumora-two");
}

TEST_F(AudioSwitchTest, OnlyAnOutputOfThatNameIsMadeTheDefault) {
  DKWAudioSwitch& sw = DKWAudioSwitch::sharedInstance();
  ASSERT_TRUE(sw.setAudioDevice("lumora-one")) << ::testing::PrintToString(server_->output());
  struct Case {
    const char* name;
  } cases[] = {{"no-such-output"}, {"lumora-two.monitor"}, {"lumora-tw"}, {""}};
  for (const Case& c : cases) {
    EXPECT_FALSE(sw.setAudioDevice(c.name)) << c.name;  // an input's name included
    EXPECT_EQ(sw.getAudioDeviceName(), "lumora-one") << c.name;
  }
}

}  // namespace
}  // namespace lumora::plugin
