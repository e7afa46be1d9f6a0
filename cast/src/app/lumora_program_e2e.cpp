// The Lumora program itself with its media engine on, as scripts/run-cast starts it (its settings
// file with the stream's key, LUMORA_CA_FILE, using_mavix true, the default capture input) on X
// servers of the script's own: the sender's screen shows the screen pattern, the cast goes
// through the access server to the engine member host that is the demo receiver, and the
// receiver's window is read back. The script fails when the receiver shows no frame, not the
// cast screen, a counter that does not rise, or a fault that is not shown; each case here is one
// run of it, then nothing the run started may be left. Screens are kept in the build's
// cast-program-e2e folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/harness/peer_process.h"
#include "suite_test_path.h"

namespace {

struct Case {
  const char* fault;  // run-cast's --fault, empty for the cast with pause, resume and end
  std::vector<const char*> lines;
  bool passes = true;       // false: the run must fail (its fault is one the checks must find)
  const char* option = "";  // another of run-cast's options ("--bind-link")
};

// The case's name: its fault, else its option, else "cast".
std::string CaseName(const Case& c) {
  if (*c.fault)
    return c.fault;
  if (*c.option)
    return c.option + 2;
  return "cast";
}

// Processes whose command line or environment names `dir`: what a run left behind.
std::vector<std::string> ProcessesOf(const std::string& dir) {
  std::vector<std::string> left;
  DIR* proc = opendir("/proc");
  if (!proc)
    return left;
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid()))
      continue;
    for (const char* part : {"/cmdline", "/environ"}) {
      std::ifstream in("/proc/" + pid + part, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(dir) != std::string::npos) {
        left.push_back(pid);
        break;
      }
    }
  }
  closedir(proc);
  return left;
}

// Runs `command` through the shell; its output (stdout and stderr) and whether it exited with 0.
bool RunScript(const std::string& command, std::string* output) {
  FILE* run = popen((command + " 2>&1").c_str(), "r");
  if (!run)
    return false;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, run))
    output->append(buf, n);
  const int status = pclose(run);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << CaseName(c);
}

class LumoraProgramE2E : public ::testing::TestWithParam<Case> {};

TEST_P(LumoraProgramE2E, ARunShowsTheCastAndLeavesNothingRunning) {
  const Case& c = GetParam();
  for (const char* built : {"/bin/Lumora", "/mavix/mx_road_host",
                            "/peers/screen_pattern/screen_pattern", "/peers/tone_match/tone_match"})
    ASSERT_EQ(access((std::string(SUITE_BINARY_DIR) + built).c_str(), X_OK), 0) << built;
  const std::string out = std::string(SUITE_BINARY_DIR) + "/cast-program-e2e/" + CaseName(c);
  std::system(("rm -rf '" + out + "'").c_str());
  // Without DISPLAY the script starts X servers of its own and casts by itself.
  std::string command = "env -u DISPLAY LUMORA_DEMO_PREBUILT=1 LUMORA_DEMO_BUILD='" +
                        std::string(SUITE_BINARY_DIR) + "' LUMORA_DEMO_OUT='" + out + "' '" +
                        SUITE_SOURCE_DIR + "/scripts/run-cast' --seconds 40";
  if (*c.fault)
    command += std::string(" --fault ") + c.fault;
  if (*c.option)
    command += std::string(" ") + c.option;
  std::string output;
  EXPECT_EQ(RunScript(command, &output), c.passes) << output;
  for (const char* line : c.lines)
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  if (!c.passes)
    EXPECT_EQ(output.find("the receiver shows the cast screen"), std::string::npos) << output;
  // Every run, a fault's too, checks Lumora's error-level lines: only those its fault brings
  // on purpose are left aside.
  EXPECT_NE(output.find("Lumora's logs hold no error-level line but the failures the run meets "
                        "on purpose"),
            std::string::npos)
      << output;
  // Every run plays the tone while it casts, and says where the receiver played it, a fault's
  // run too (its fault comes after the tone).
  EXPECT_NE(output.find("the demo receiver played the cast's sound: the tone sequence found"),
            std::string::npos)
      << output;
  std::smatch delay;
  if (std::regex_search(output, delay, std::regex("(-?[0-9]+) ms after Lumora's sink played it"))) {
    // The receiver plays the sequence after Lumora's sink, and well within one play of it (the
    // plays are 2 s apart): anything else paired two different plays.
    EXPECT_GT(std::stoi(delay[1]), 0) << delay.str();
    EXPECT_LT(std::stoi(delay[1]), 1000) << delay.str();
  }
  if (std::string(c.fault) == "receiver-lost" || std::string(c.fault) == "access-lost") {
    // The user hears of the lost receiver or access server within ten seconds of its loss.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(output, m, std::regex("loss ended the cast after ([0-9]+\\.[0-9]) s")));
    EXPECT_LE(std::stod(m[1]), 10.0);
  }
  if (std::string(c.fault) == "access-lost") {
    // And the strip tells of the lost road within two seconds, while the cast still runs.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex("正在重新连接 ([0-9]+\\.[0-9]) s after")))
        << output;
    EXPECT_LE(std::stod(m[1]), 2.0);
  }
  EXPECT_EQ(ProcessesOf(out), std::vector<std::string>{}) << "left running by the run";
}

const Case kCases[] = {
    {"",
     {"the receiver shows the cast screen, its counter rising",
      "paused, the receiver's picture stands", "resumed, the receiver's counter rises again",
      "after the resume, the demo receiver played the cast's sound: the tone sequence found",
      "after the resume the sound's delay is", "the extended screen was refused",
      "the cast ended; Lumora ends by itself", "the cast's end left the room"}},
    {"receiver-lost",
     {"the receiver's loss ended the cast",
      "the fault receiver-lost brings on purpose:\n  (x1) no media reached the receivers"}},
    {"access-lost",
     {"the receiver shows the cast screen", "the strip showed 网络异常，正在重新连接 ",
      "saying: 投屏已断开，请重新连接（媒体接入服务器无法连接）",
      "the second cast after the room's loss says: "
      "网络异常，请检查网络（媒体接入服务器无法连接）",
      "网络检测 found the media access server 127.0.0.1:",
      "网络检测 found the stream-media server 127.0.0.1:",
      "网络检测 found the configuration centre and its four servers 127.0.0.1:",
      "Lumora's error-level lines that the fault access-lost brings on purpose:"}},
    {"second-start",
     {"the receiver shows the cast screen",
      "a second start during the cast handed over to the running Lumora and ended"}},
    {"quit",
     {"the receiver shows the cast screen",
      "Lumora, asked to end during the cast, ended it with 80022 through its termination road",
      "quitting left the room (command 9 reached the server)"}},
    // A bind link during the cast: its notice goes with the cast, and the main window's close
    // ends Lumora with a notice open.
    {"link-during-cast",
     {"the receiver shows the cast screen",
      "a bind link during the cast: Lumora's notice says a cast runs",
      "the cast's end took the notice of the link that came during it away",
      "with a link's notice open the main window's ⊗ ended Lumora"}},
    // A valid bind link on the binding window: Lumora restarts itself with the company, the run
    // follows the new Lumora to the main view bound to it, and casts with it.
    {"",
     {"a bind link of 演示企业 handed to the running Lumora on its binding window",
      "Lumora restarted itself to take the bind link's company; the run follows the new Lumora",
      "after the bind link the new Lumora shows the main view, bound to 演示企业 (demo-corp)",
      "the receiver shows the cast screen, its counter rising",
      "the cast ended; Lumora ends by itself"},
     true,
     "--bind-link"},
    {"deep-push",
     {"the receiver shows the cast screen", "Lumora refused the 5,000-deep push",
      "after the deep push the cast goes on",
      "the fault deep-push brings on purpose:\n  (x1) parse cast push data error."}},
    // The receiver's picture is stretched: its counter row still rises, but the check drawn
    // beside the counter is not there, and the run fails saying so.
    {"garbled-picture",
     {"FAILED: the receiver's window does not show the cast screen: its picture is not the "
      "sender's screen pattern (its counter row reads "},
     false},
};

// The usage is printed whole: every option and fault, to the header's last sentence.
TEST(RunCastUsage, HelpPrintsTheWholeUsage) {
  std::string output;
  EXPECT_TRUE(RunScript("'" + std::string(SUITE_SOURCE_DIR) + "/scripts/run-cast' --help", &output))
      << output;
  for (const char* part :
       {"--seconds 40", "--fresh", "--fault F", "receiver-lost", "access-lost", "second-start",
        "quit", "deep-push", "garbled-picture", "link-during-cast", "--bind-link", "sound server"})
    EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
  EXPECT_NE(output.find("than before the pause.\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("set -euo"), std::string::npos) << "past the header";
}

// On a display with PULSE_SERVER unset, Lumora casts the sound server the desktop's clients
// find (here the test session's own, in its runtime folder), and the run says which; told to
// check the sound, the run casts by itself, plays the tone sequence into that server and finds
// it in what the demo receiver played into its own silent server.
// A process of the test's own that prints no port.
std::unique_ptr<peers::PeerProcess> StartOwn(std::vector<std::string> argv) {
  peers::PeerProcess::Options o;
  o.argv = std::move(argv);
  o.waitForPort = false;
  return peers::PeerProcess::start(o);
}

// An X server of the test's own, and its display's name ("" when it did not start).
std::unique_ptr<peers::PeerProcess> StartXvfb(std::string* display) {
  auto xvfb =
      StartOwn({"sh", "-c",
                "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x720x24 2>/dev/null"});
  display->clear();
  if (xvfb->waitForOutput("", std::chrono::seconds(20)) && !xvfb->output().empty())
    *display = ":" + xvfb->output().front();
  return xvfb;
}

TEST(RunCastOnADisplay, LumoraTakesTheSessionsOwnSoundServer) {
  const std::string out = std::string(SUITE_BINARY_DIR) + "/cast-program-e2e/display";
  std::system(("rm -rf '" + out + "'").c_str());
  const std::string runtime = out + "-runtime";
  std::system(("rm -rf '" + runtime + "' && mkdir -m 700 -p '" + runtime + "'").c_str());
  std::string display;
  auto xvfb = StartXvfb(&display);
  ASSERT_FALSE(display.empty());
  auto pulse =
      StartOwn({SUITE_SOURCE_DIR + std::string("/scripts/pulse-server"), runtime + "/pulse"});
  ASSERT_TRUE(pulse->waitForOutput("PULSE ", std::chrono::seconds(30)));
  std::string output;
  EXPECT_TRUE(RunScript("env -u PULSE_SERVER DISPLAY='" + display + "' XDG_RUNTIME_DIR='" +
                            runtime + "' LUMORA_DEMO_PREBUILT=1 LUMORA_DEMO_BUILD='" +
                            SUITE_BINARY_DIR + "' LUMORA_DEMO_OUT='" + out + "' '" +
                            SUITE_SOURCE_DIR + "/scripts/run-cast' --check-sound",
                        &output))
      << output;
  EXPECT_NE(output.find("Lumora casts what plays on your sound server (unix:" + runtime +
                        "/pulse/native)"),
            std::string::npos)
      << output;
  std::smatch heard;
  EXPECT_TRUE(std::regex_search(
      output, heard,
      std::regex("the demo receiver played the cast's sound: the tone sequence found[^\n]*")))
      << output;
  if (!heard.empty())
    std::printf("%s\n", heard.str().c_str());  // its correlation and delay
  EXPECT_EQ(ProcessesOf(out + "/"), std::vector<std::string>{}) << "left running by the run";
}

// A PULSE_SERVER that does not answer: the run says what Lumora found there (none, so the cast
// carries no sound), not that it casts the user's sound server, and the sound check it was told
// to make fails.
TEST(RunCastOnADisplay, ASoundServerThatDoesNotAnswerIsToldAsLumoraFoundIt) {
  const std::string out = std::string(SUITE_BINARY_DIR) + "/cast-program-e2e/display-no-sound";
  std::system(("rm -rf '" + out + "'").c_str());
  std::string display;
  auto xvfb = StartXvfb(&display);
  ASSERT_FALSE(display.empty());
  std::string output;
  EXPECT_FALSE(RunScript("env PULSE_SERVER=unix:/nonexistent DISPLAY='" + display +
                             "' LUMORA_DEMO_PREBUILT=1 LUMORA_DEMO_BUILD='" + SUITE_BINARY_DIR +
                             "' LUMORA_DEMO_OUT='" + out + "' '" + SUITE_SOURCE_DIR +
                             "/scripts/run-cast' --check-sound",
                         &output))
      << output;
  EXPECT_NE(output.find("Lumora found no sound server at unix:/nonexistent: the cast carries no "
                        "sound"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("Lumora casts what plays on your sound server"), std::string::npos)
      << output;
  EXPECT_NE(output.find("FAILED: no sound server to check the sound on"), std::string::npos)
      << output;
  // That line alone: no sound check is made without a sound server.
  EXPECT_EQ(output.find("FAILED:"), output.rfind("FAILED:")) << output;
  EXPECT_EQ(ProcessesOf(out + "/"), std::vector<std::string>{}) << "left running by the run";
}

// How a casting Lumora is ended, once the receiver shows the cast, in a run of run-cast.
enum class End {
  displayLost,     // its X server ends under it
  signal,          // a signal to Lumora (the case's)
  burst,           // 100,000 termination signals to Lumora, as fast as they go
  busGone,         // the session bus ends; Lumora goes on, and is then ended by a signal
  runTerminated,   // a termination signal to the run's process group (as timeout sends it)
  runInterrupted,  // an interrupt to the run's process group (as Ctrl-C sends it)
  killed           // SIGKILL to Lumora: nothing of it runs after, the room is not left
};

struct EndCase {
  const char* name;
  End end;
  int signal = 0;  // End::signal's
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

// The file's text ("" when it cannot be read).
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The processes of a run (named as ProcessesOf finds them) whose program is `comm` and whose
// command line holds `part`.
std::vector<pid_t> RunProcesses(const std::string& dir,
                                const std::string& comm,
                                const std::string& part = "") {
  std::vector<pid_t> found;
  for (const std::string& pid : ProcessesOf(dir)) {
    std::string name = ReadText("/proc/" + pid + "/comm");
    if (!name.empty() && name.back() == '\n')
      name.pop_back();
    if (name == comm && ReadText("/proc/" + pid + "/cmdline").find(part) != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// Waits until `done` holds, for `timeout` at most; whether it held.
template <typename F>
bool WaitFor(F done, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class LumoraProgramEndE2E : public ::testing::TestWithParam<EndCase> {};

// run-cast again on the folder `out` of an ended run; its output. The run must pass, showing the
// cast, and leave nothing running.
std::string RunAgain(const std::string& out) {
  std::string again;
  EXPECT_TRUE(RunScript("env -u DISPLAY LUMORA_DEMO_PREBUILT=1 LUMORA_DEMO_BUILD='" +
                            std::string(SUITE_BINARY_DIR) + "' LUMORA_DEMO_OUT='" + out + "' '" +
                            SUITE_SOURCE_DIR + "/scripts/run-cast' --seconds 40",
                        &again))
      << again;
  EXPECT_NE(again.find("the receiver shows the cast screen, its counter rising"), std::string::npos)
      << again;
  EXPECT_EQ(ProcessesOf(out), std::vector<std::string>{}) << "left running by the second run";
  return again;
}

// However a casting Lumora is ended, it ends without a fatal signal and leaves no crash file;
// however the run is ended, it ends Lumora while Lumora's display and servers are still there,
// then everything else it started.
TEST_P(LumoraProgramEndE2E, EndsWithoutACrash) {
  const EndCase& c = GetParam();
  const std::string out = std::string(SUITE_BINARY_DIR) + "/cast-program-e2e/end-" + c.name;
  std::system(("rm -rf '" + out + "'").c_str());
  auto run = StartOwn({"sh", "-c",
                       "exec env -u DISPLAY LUMORA_DEMO_PREBUILT=1 LUMORA_DEMO_BUILD='" +
                           std::string(SUITE_BINARY_DIR) + "' LUMORA_DEMO_OUT='" + out + "' '" +
                           SUITE_SOURCE_DIR + "/scripts/run-cast' --seconds 40 2>&1"});
  auto output = [&] {
    std::string all;
    for (const std::string& line : run->output())
      all += line + "\n";
    return all;
  };
  ASSERT_TRUE(run->waitForOutput("the receiver shows the cast screen", std::chrono::seconds(300)))
      << output();
  const std::vector<pid_t> lumora = RunProcesses(out, "Lumora");
  ASSERT_EQ(lumora.size(), 1u) << output();
  switch (c.end) {
    case End::displayLost: {
      // The sender's screen is the 1920-wide one (the receiver's window is on a smaller one).
      const std::vector<pid_t> xvfb = RunProcesses(out, "Xvfb", "1920x1080x24");
      ASSERT_EQ(xvfb.size(), 1u) << output();
      kill(xvfb[0], SIGTERM);
      break;
    }
    case End::signal:
      kill(lumora[0], c.signal);
      break;
    case End::burst:
      for (int i = 0; i < 100000; ++i)
        kill(lumora[0], SIGTERM);
      break;
    case End::busGone: {
      const std::vector<pid_t> bus = RunProcesses(out, "dbus-daemon");
      ASSERT_EQ(bus.size(), 1u) << output();
      kill(bus[0], SIGTERM);
      // The run goes on with Lumora casting without its bus, to its next step.
      EXPECT_TRUE(run->waitForOutput("the demo receiver played the cast's sound",
                                     std::chrono::seconds(120)))
          << output();
      EXPECT_EQ(kill(lumora[0], 0), 0) << "Lumora ended with its bus";
      kill(lumora[0], SIGTERM);
      break;
    }
    case End::runTerminated:
      kill(-run->pid(), SIGTERM);
      break;
    case End::runInterrupted:
      kill(-run->pid(), SIGINT);
      break;
    case End::killed:
      kill(lumora[0], SIGKILL);
      break;
  }
  // Lumora, then everything the run started, ends.
  EXPECT_TRUE(WaitFor([&] { return kill(lumora[0], 0) != 0; }, std::chrono::seconds(60)))
      << "Lumora still runs\n"
      << output();
  // A run whose Lumora was ended under it is ended too, rather than left to find its steps fail.
  if (c.end != End::runTerminated && c.end != End::runInterrupted)
    kill(-run->pid(), SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(out).empty(); }, std::chrono::seconds(120)))
      << "left running by the run\n"
      << output();
  run->stop();
  std::string log;
  for (const char* name : {"/run/lumora-1.log", "/run/lumora.log"})
    log += ReadText(out + name);
  EXPECT_NE(log.find("updateShowingCastingMemberName"), std::string::npos) << "no cast in the log";
  EXPECT_EQ(log.find("Trap a fatal signal"), std::string::npos) << log.substr(log.size() / 2);
  EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log.substr(log.size() / 2);
  // The crash module's raw file holds a crash once one was caught (it is empty while its
  // program runs, and the next start takes an empty one away).
  const std::string pending = out + "/data/lumora/hzq/pending";
  if (DIR* d = opendir(pending.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      EXPECT_EQ(ReadText(pending + "/" + name), "") << "a crash file: " << name;
    }
    closedir(d);
  }
  if (c.end == End::displayLost) {
    // The toolkit tells the loss through its own connection, or through Xlib's when that
    // finds it first.
    EXPECT_TRUE(
        std::regex_search(log, std::regex("Did the X11 server die\\?|XIO: +fatal IO error")))
        << "the display was not lost\n"
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NE(log.find("the process ends by an exit outside the quit road (status 1)"),
              std::string::npos);
    // The room was left without the display: the next run on the same folder finds nothing
    // broken off, and passes.
    EXPECT_NE(ReadText(out + "/run/platform.log").find("\"cmd\":9,"), std::string::npos)
        << "the room's exit did not reach the platform";
    EXPECT_NE(log.find("the room was left at the end outside the quit road"), std::string::npos);
    const std::string again = RunAgain(out);
    EXPECT_EQ(again.find("Lumora offers to reconnect"), std::string::npos) << again;
  } else if (c.end == End::killed) {
    // Killed under the cast, it could not leave the room: the next run on the
    // same folder meets Lumora's offer to reconnect, answers it, says so, and passes.
    const std::string again = RunAgain(out);
    EXPECT_TRUE(
        std::regex_search(again, std::regex("Lumora offers to reconnect the cast the last run "
                                            "broke off \\(with [^\n]*demo-tv\\): the run "
                                            "answers 关闭 and casts anew")))
        << again;
  } else {
    // Lumora ended through its quit road, once, its display still there.
    const std::string quit = "quit ends the cast through the termination road";
    size_t quits = 0;
    for (size_t at = log.find(quit); at != std::string::npos; at = log.find(quit, at + 1))
      ++quits;
    EXPECT_EQ(quits, 1u) << output();
    EXPECT_EQ(log.find("Did the X11 server die?"), std::string::npos) << "its display went first";
  }
  if (c.end == End::runTerminated || c.end == End::runInterrupted || c.end == End::signal ||
      c.end == End::burst) {
    // The servers were there when Lumora left the room.
    EXPECT_NE(ReadText(out + "/run/platform.log").find("\"cmd\":9,"), std::string::npos)
        << "the room's exit did not reach the platform";
  }
}

const EndCase kEndCases[] = {
    {"display_lost", End::displayLost},
    {"sigterm", End::signal, SIGTERM},
    {"sigint", End::signal, SIGINT},
    {"sighup", End::signal, SIGHUP},  // its terminal closed
    {"sigusr1", End::signal, SIGUSR1},
    {"sigalrm", End::signal, SIGALRM},
    {"sigterm_burst", End::burst},
    {"bus_gone", End::busGone},
    {"run_terminated", End::runTerminated},
    {"run_interrupted", End::runInterrupted},
    {"killed", End::killed},
};

INSTANTIATE_TEST_SUITE_P(Ends,
                         LumoraProgramEndE2E,
                         ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Runs,
                         LumoraProgramE2E,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = CaseName(info.param);
                           for (char& ch : name)
                             if (ch == '-')
                               ch = '_';
                           return name;
                         });

}  // namespace
