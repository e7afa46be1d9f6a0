// Lumora under Xvfb against the cast-platform server in its demo mode, as scripts/run-cast
// starts them: the binding window binds the demo company by its code, the main view logs in, a
// wrong code shows its text, the demo code casts with the receiver in the room, the toolbar
// pauses and resumes, its end button ends the cast and the program (leaving the room), and a
// second start goes straight to the main view; quitting while casting sends the room's exit. Each
// step's screen is kept in $LUMORA_E2E_SHOTS (default: the build's cast-e2e folder).
#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dkw/testing/dkw_test_support.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

namespace {

// How long the program may take to quit by itself after SIGTERM (leaving a room included) before
// it is killed, which fails the test: on a busy machine, with other tests beside it, it can need
// more than the three seconds PeerProcess::stop gives.
constexpr std::chrono::seconds kQuitGrace{15};

int RunShell(const std::string& command) {
  return std::system(command.c_str());
}

// The shell's word that runs the window lookup the scripts drive windows with
// (scripts/find-window).
std::string FindWindowScript() {
  return "'" + std::string(SUITE_SOURCE_DIR) + "/scripts/find-window' ";
}

// Runs a command through the shell; returns what it printed and, in `status`, its exit status.
std::string ShellOutput(const std::string& command, int* status) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

class LumoraDemoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    shots_ = std::getenv("LUMORA_E2E_SHOTS") ? std::getenv("LUMORA_E2E_SHOTS")
                                             : std::string(SUITE_BINARY_DIR) + "/cast-e2e";
    RunShell("mkdir -p '" + shots_ + "'");
    certs_ = peers::makeTestCertificates(dir_.path());
    peers::PeerProcess::Options peer;
    peer.argv = {"/usr/bin/python3",
                 std::string(SUITE_SOURCE_DIR) + "/peers/cast_platform/cast_platform_server.py",
                 "--tls",
                 dir_.path(),
                 "--demo",
                 "--demo-code",
                 "246810"};
    peer_ = peers::PeerProcess::start(peer);
    for (const std::string& line : peer_->output()) {
      if (line.rfind("PUBKEY ", 0) == 0)
        lumora::base::Base64Decode(line.substr(7), public_key_);
      if (line.rfind("FLOWKEY corp_auth ", 0) == 0)
        lumora::base::Base64Decode(line.substr(18), corp_auth_key_);
    }
    ASSERT_FALSE(public_key_.empty());
    ASSERT_FALSE(corp_auth_key_.empty());
  }
  std::string PeerHost() { return "127.0.0.1:" + std::to_string(peer_->port()); }
  // SIGTERM as PeerProcess::stop sends it, `kQuitGrace` to quit by itself, then the stop;
  // returns the program's exit status.
  int QuitLumora() {
    ::kill(-lumora_->pid(), SIGTERM);
    ::kill(lumora_->pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kQuitGrace;
    while (lumora_->running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lumora_->stop();
  }
  // The program pointed at the peer through the given settings file, in folders of the test's.
  peers::PeerProcess::Options LumoraRun(const std::string& settings) {
    peers::PeerProcess::Options run;
    run.argv = {LUMORA_BIN};
    run.waitForPort = false;
    run.env = {{"LUMORA_SETTINGS", settings},
               {"LUMORA_CA_FILE", certs_.caCertPath},
               {"LUMORA_CONFIG_URL", "https://" + PeerHost()},
               {"XDG_CACHE_HOME", dir_.file("cache")},
               {"XDG_CONFIG_HOME", dir_.file("config")},
               {"XDG_DATA_HOME", dir_.file("data")},
               {"QT_QPA_PLATFORM", "xcb"}};
    return run;
  }
  void WriteSettings(const std::string& path, const std::string& crash_host = "") {
    Json::Value d(Json::objectValue);
    Json::Value three(Json::arrayValue);
    for (int i = 0; i < 3; ++i)
      three.append(PeerHost());
    d["conference_host"] = three;
    Json::Value account(Json::arrayValue);
    for (int i = 0; i < 4; ++i)
      account.append(three);
    d["account_host"] = account;
    d["log_storage_host"] = PeerHost();
    d["storage_app_id"] = "1234567890";
    d["public_key"] = public_key_;
    d["using_mavix"] = false;
    Json::Value bases(Json::arrayValue);
    for (int i = 0; i < 3; ++i)
      bases.append("https://" + PeerHost());
    d["config_center_url"] = bases;
    d["corp_auth_url"] = bases;
    d["corp_auth_public_key"] = corp_auth_key_;
    d["log_console"] = true;
    if (!crash_host.empty())
      d["crash"]["uploadHost"] = crash_host;
    std::ofstream(path) << Json::StyledWriter().write(d);
  }
  bool WaitLumora(const std::string& needle) {
    return lumora_->waitForOutput(needle, std::chrono::seconds(30));
  }
  void Shot(const std::string& name) {
    std::string path = shots_ + "/" + name + ".png";
    EXPECT_EQ(RunShell("import -window root '" + path + "'"), 0) << path;
    std::printf("screenshot %s\n", path.c_str());
  }
  // The shell's start of a command that sets $w to the program's window, or fails the command
  // when there is none.
  static std::string FindLumora() {
    return "w=$(" + FindWindowScript() + "'^Lumora$') || exit 3; ";
  }
  // Types the company code, a tab, the cast code and Return into the company-binding window.
  void TypeBinding(const std::string& corp_code, const std::string& pin) {
    ASSERT_EQ(RunShell(FindLumora() +
                       "xdotool windowfocus --sync \"$w\" 2>/dev/null; "
                       "xdotool type --window \"$w\" --delay 40 '" +
                       corp_code +
                       "'; xdotool key --window \"$w\" Tab; "
                       "xdotool type --window \"$w\" --delay 40 '" +
                       pin + "'; xdotool key --window \"$w\" Return"),
              0);
  }
  // Clicks into the main view's cast-code field (a cast request takes the focus from it), types
  // the code over what it holds, and presses Return when asked.
  void TypeCode(const std::string& code, bool enter = true) {
    ASSERT_EQ(RunShell(FindLumora() +
                       "xdotool windowfocus --sync \"$w\" 2>/dev/null; "
                       "xdotool mousemove --window \"$w\" 180 180 click 1; "
                       "xdotool key --window \"$w\" ctrl+a BackSpace; "
                       "xdotool type --window \"$w\" --delay 40 '" +
                       code + "'" + (enter ? "; xdotool key --window \"$w\" Return" : "")),
              0);
  }
  // Clicks a toolbar button at `x` of the 706-point strip at the top centre of the screen.
  void ClickToolbar(int x) {
    ASSERT_EQ(RunShell("eval $(xdotool getdisplaygeometry --shell); "
                       "x=$(( (WIDTH - 706) / 2 + " +
                       std::to_string(x) +
                       " )); xdotool mousemove \"$x\" 20; sleep 0.4; xdotool click 1"),
              0);
  }
  bool PeerSaw(const std::string& needle) {
    for (const std::string& line : peer_->output())
      if (line.rfind("WSRECV ", 0) == 0 && line.find(needle) != std::string::npos)
        return true;
    return false;
  }

  peers::TempDir dir_{"lumora-e2e"};
  peers::TestCertificates certs_;
  std::unique_ptr<peers::PeerProcess> peer_;
  std::unique_ptr<peers::PeerProcess> lumora_;
  std::string public_key_;
  std::string corp_auth_key_;
  std::string shots_;
};

TEST_F(LumoraDemoE2E, BindsLogsInCastsPausesEndsAndTheNextStartGoesToTheMainView) {
  std::string settings = dir_.file("settings.json");
  // The crash module's start report goes to a closed loopback port, never off the machine.
  WriteSettings(settings, "127.0.0.1:9");
  lumora_ = peers::PeerProcess::start(LumoraRun(settings));
  // No company yet: the splash hands over to the binding window.
  ASSERT_TRUE(WaitLumora("company binding window opened")) << "no binding window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Shot("0-binding-window");
  TypeBinding("7319", "246810");
  ASSERT_TRUE(WaitLumora("Login Success")) << "no login";
  ASSERT_TRUE(WaitLumora("Push to main view"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // let the window paint
  Shot("1-main-logged-in");

  TypeCode("111111");
  ASSERT_TRUE(WaitLumora("showAlert = 投屏码输入有误"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Shot("2-wrong-code");

  TypeCode("246810", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Shot("3-code-typed");
  TypeCode("246810");
  ASSERT_TRUE(WaitLumora("casting window opened"));
  ASSERT_TRUE(WaitLumora("updateShowingCastingMemberName"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Shot("4-toolbar-casting");
  EXPECT_TRUE(PeerSaw("\"cmd\":13")) << "the receiver was never invited";

  ClickToolbar(488 + 54);  // 暂停投屏
  ASSERT_TRUE(WaitLumora("OnPauseButtonClick:1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Shot("5-toolbar-paused");
  ClickToolbar(488 + 54);  // 继续投屏
  ASSERT_TRUE(WaitLumora("OnPauseButtonClick:0"));

  // The end button: the cast ends with 0, the room is left and the program ends by itself.
  ClickToolbar(597 + 54);
  ASSERT_TRUE(WaitLumora("castingWindowControllerDidClose:0"));
  for (int i = 0; i < 1000 && lumora_->running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(lumora_->running()) << "the end of the cast did not end the program";
  int status = lumora_->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(PeerSaw("\"cmd\":9,")) << "no room exit (command 9) reached the server";
  for (const std::string& line : lumora_->output())
    EXPECT_EQ(line.find("demo-auth"), std::string::npos) << line;

  // The second start knows its company: the main view, logged in, without a binding.
  lumora_ = peers::PeerProcess::start(LumoraRun(settings));
  ASSERT_TRUE(WaitLumora("Login Success"));
  ASSERT_TRUE(WaitLumora("Push to main view"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Shot("6-main-after-end");
  for (const std::string& line : lumora_->output())
    EXPECT_EQ(line.find("company binding window opened"), std::string::npos) << line;
  EXPECT_EQ(QuitLumora() & 0x7f, 0);
}

TEST_F(LumoraDemoE2E, QuittingWhileCastingLeavesTheRoom) {
  std::string settings = dir_.file("settings.json");
  WriteSettings(settings, "127.0.0.1:9");
  lumora_ = peers::PeerProcess::start(LumoraRun(settings));
  ASSERT_TRUE(WaitLumora("company binding window opened"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TypeBinding("7319", "246810");
  ASSERT_TRUE(WaitLumora("Login Success"));
  ASSERT_TRUE(WaitLumora("Push to main view"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TypeCode("246810");
  ASSERT_TRUE(WaitLumora("casting window opened"));
  // SIGTERM: the program quits through its own road.
  EXPECT_EQ(QuitLumora() & 0x7f, 0);
  EXPECT_TRUE(PeerSaw("\"cmd\":9,")) << "no room exit (command 9) reached the server";
}

// The crash module inside the running program: a fault leaves a record and ends the program by
// its signal; the next start uploads the record to the crash-report server, which decodes it.
TEST_F(LumoraDemoE2E, AFaultLeavesARecordThatTheNextStartUploads) {
  std::string crash_dir = dir_.file("crash-peer");
  ASSERT_EQ(RunShell("mkdir -p '" + crash_dir + "'"), 0);
  std::string crash_script = std::string(SUITE_SOURCE_DIR) + "/peers/crash_report/crash_peer.py";
  auto crash_peer = peers::PeerProcess::start({"/usr/bin/python3", "-B", crash_script, "serve",
                                               "--cert", certs_.serverCertPath, "--key",
                                               certs_.serverKeyPath, "--dir", crash_dir});
  std::string settings = dir_.file("settings.json");
  WriteSettings(settings, "localhost:" + std::to_string(crash_peer->port()));
  // The fault is the program's own crash module's to catch: under AddressSanitizer the
  // runtime would take the signal first and end the program with its report instead.
  peers::PeerProcess::Options faulting = LumoraRun(settings);
  const char* asan = std::getenv("ASAN_OPTIONS");
  faulting.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":handle_segv=0";
  lumora_ = peers::PeerProcess::start(std::move(faulting));
  ASSERT_TRUE(WaitLumora("crash report installed"));
  ASSERT_TRUE(WaitLumora("company binding window opened"));
  ASSERT_EQ(::kill(lumora_->pid(), SIGSEGV), 0);
  for (int i = 0; i < 3000 && lumora_->running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int status = lumora_->stop();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_FALSE(crash_peer->waitForOutput("REQUEST ", std::chrono::milliseconds(100)));

  lumora_ = peers::PeerProcess::start(LumoraRun(settings));
  ASSERT_TRUE(crash_peer->waitForOutput("REQUEST 1 /analytics/hzqsync", std::chrono::seconds(30)));
  std::string cmd =
      "/usr/bin/python3 -B '" + crash_script + "' decode-request '" + crash_dir + "/request-1.bin'";
  int decode_status = 0;
  const std::string decoded = ShellOutput(cmd, &decode_status);
  EXPECT_EQ(decode_status, 0);
  EXPECT_NE(decoded.find("pkg.cmd=630"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("exp.count=1"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("SIGSEGV"), std::string::npos) << decoded;
  EXPECT_EQ(QuitLumora() & 0x7f, 0);
}

// Files planted where the crash module keeps its own, before the start: a FIFO or a 300 MB
// sparse file at the settings (.hzqios.plist) or the crash index (.crash_meta.data), or a FIFO
// at the strategy (.new_strategy.data), is refused with its line and the start goes on to its
// window (a FIFO held the start in its open for good, with no window; a large file was read
// whole at the start).
struct PlantedFile {
  const char* name;  // the test's name
  const char* file;  // below the data folder
  bool fifo;         // a FIFO, else a 300 MB sparse file
};

void PrintTo(const PlantedFile& c, std::ostream* os) {
  *os << c.name;
}

class LumoraCrashFilesE2E : public LumoraDemoE2E,
                            public ::testing::WithParamInterface<PlantedFile> {};

TEST_P(LumoraCrashFilesE2E, AFileThatIsNoneOfTheModulesIsRefusedAndTheWindowComesUp) {
  const PlantedFile& c = GetParam();
  std::string settings = dir_.file("settings.json");
  WriteSettings(settings);
  ASSERT_EQ(RunShell("mkdir -m 700 -p '" + dir_.file("data/lumora/hzq/lumora") + "'"), 0);
  const std::string planted = dir_.file(std::string("data/") + c.file);
  ASSERT_EQ(RunShell(c.fifo ? "mkfifo -m 600 '" + planted + "'"
                            : "truncate -s 300000000 '" + planted + "'"),
            0);
  lumora_ = peers::PeerProcess::start(LumoraRun(settings));
  ASSERT_TRUE(WaitLumora("company binding window opened")) << "no window";
  int status = 0;
  ShellOutput(FindWindowScript() + "'^Lumora$'", &status);
  EXPECT_EQ(status, 0) << "no Lumora window on the screen";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // let the window paint
  Shot(std::string("crash-file-") + c.name);
  const std::string refusal =
      "crash file " + planted +
      (c.fifo ? " is no regular file, left unread"
              : " of 300000000 bytes is larger than any the crash module writes, left unread");
  EXPECT_TRUE(WaitLumora(refusal)) << refusal;
  EXPECT_EQ(QuitLumora() & 0x7f, 0);
}

const PlantedFile kPlantedFiles[] = {
    {"fifo_at_the_settings", "lumora/hzq/lumora/.hzqios.plist", true},
    {"fifo_at_the_crash_index", "lumora/hzq/lumora/.crash_meta.data", true},
    {"large_file_at_the_settings", "lumora/hzq/lumora/.hzqios.plist", false},
    {"large_file_at_the_crash_index", "lumora/hzq/lumora/.crash_meta.data", false},
    {"fifo_at_the_strategy", "lumora/hzq/lumora/.new_strategy.data", true},
};

INSTANTIATE_TEST_SUITE_P(Planted,
                         LumoraCrashFilesE2E,
                         ::testing::ValuesIn(kPlantedFiles),
                         [](const ::testing::TestParamInfo<PlantedFile>& info) {
                           return std::string(info.param.name);
                         });

// The window lookup that drives the program's windows holds while other windows open and close
// around it, as the program's toasts, prompts and menus do: a search over the window tree that
// meets a window closing under it is taken again instead of answering "no window".
TEST(LumoraWindowLookup, FindsTheWindowWhileOthersOpenAndClose) {
  if (!std::getenv("DISPLAY"))
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t target = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, target, screen->root, 10, 10, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const std::string title = "lookup-target";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      title.size(), title.data());
  xcb_map_window(c, target);
  // A round trip: the window is mapped before any search starts.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  // Ten windows open, 2 ms, closed, 2 ms, over and over on a connection of its own.
  std::atomic<bool> stop{false};
  std::thread churn([&stop] {
    xcb_connection_t* cc = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(cc)).data;
    while (!stop) {
      xcb_window_t w[10];
      for (xcb_window_t& id : w) {
        id = xcb_generate_id(cc);
        xcb_create_window(cc, XCB_COPY_FROM_PARENT, id, s->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
        xcb_map_window(cc, id);
      }
      xcb_flush(cc);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (xcb_window_t id : w)
        xcb_destroy_window(cc, id);
      xcb_flush(cc);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    xcb_disconnect(cc);
  });

  // The fixture shows the fault: a plain search breaks off on a closing window.
  int broken = 0;
  for (int i = 0; i < 200 && broken == 0; ++i) {
    int status = 0;
    if (ShellOutput("xdotool search --onlyvisible --name '^lookup-target$' 2>&1", &status)
            .find("BadWindow") != std::string::npos)
      ++broken;
  }
  const std::string find = FindWindowScript();
  std::vector<std::string> found;
  int found_status = 0;
  for (int i = 0; i < 30 && found_status == 0; ++i)
    found.push_back(ShellOutput(find + "'^lookup-target$'", &found_status));
  // Asked to answer at once, it still finishes a whole search before saying there is none.
  int none_status = 0;
  const std::string none = ShellOutput(find + "'^no-such-window$' 0 2>/dev/null", &none_status);
  stop = true;
  churn.join();
  xcb_disconnect(c);

  EXPECT_GT(broken, 0) << "no search met a closing window: the fixture shows nothing";
  EXPECT_EQ(found_status, 0);
  for (const std::string& out : found)
    EXPECT_EQ(out, std::to_string(target) + "\n");
  EXPECT_EQ(found.size(), 30u);
  EXPECT_EQ(none_status, 1);
  EXPECT_EQ(none, "");
}

}  // namespace
