// Cold start of Lumora under Xvfb to its main window shown, beside a bare Qt Widgets window,
// one figure a line (medians of --runs starts):
//   bare_window_painted_ms     a process with one QWidget, to its first paint
//   lumora_main_window_ms      `Lumora` with the demo company bound, to "Push to main view"
//                              (the main view logged in against the cast platform server)
//   target_ms                  the target for the figure above
//   step_<name>_ms             where the time goes: the median time to each step's log line
//                              (the logger's wall clock), with the step's own share
// The company is bound once before the timed starts (the binding window typed by xdotool).
// Logging stays at its information level (the marker is an information line); debug is off.
// Run under xvfb-run; options: --runs N (default 5).
#include <json/json.h>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_load.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

namespace {

class PaintedProbe : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    std::printf("PAINTED\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// One start: milliseconds from the start of `options` to a line holding `marker` (-1 without
// one), the lines printed until then and the wall clock at the start.
struct Start {
  double ms = -1;
  std::vector<std::string> lines;
  std::chrono::system_clock::time_point wall;
};
Start TimeTo(peers::PeerProcess::Options options, const std::string& marker) {
  options.waitForPort = false;
  Start out;
  out.wall = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  auto p = peers::PeerProcess::start(options);
  const bool seen = p->waitForOutput(marker, std::chrono::seconds(30));
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  out.lines = p->output();
  p->stop();
  out.ms = seen ? ms : -1;
  return out;
}

// The wall-clock time of a log line "|YYYY-MM-DD HH:MM:SS.mmm|...", milliseconds of its day
// (local time, as the logger writes it); -1 for another line.
double LineMsOfDay(const std::string& line) {
  int y, mo, d, h, mi, sec, milli;
  if (std::sscanf(line.c_str(), "|%d-%d-%d %d:%d:%d.%d|", &y, &mo, &d, &h, &mi, &sec, &milli) != 7)
    return -1;
  return ((h * 60.0 + mi) * 60.0 + sec) * 1000.0 + milli;
}

double MsOfDay(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  const auto milli =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 + milli;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--bare-window")) {
    QApplication app(argc, argv);
    PaintedProbe w;
    w.resize(360, 400);
    w.show();
    return app.exec();
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_lumora_start: run it under xvfb-run\n");
    return 2;
  }
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--runs"))
      runs = std::max(1, std::atoi(argv[i + 1]));

  peers::TempDir dir("lumora-start-bench");
  peers::TestCertificates certs = peers::makeTestCertificates(dir.path());
  auto peer = peers::PeerProcess::start(
      {"/usr/bin/python3",
       std::string(SUITE_SOURCE_DIR) + "/peers/cast_platform/cast_platform_server.py", "--tls",
       dir.path(), "--demo", "--demo-code", "246810"});
  std::string public_key, corp_auth_key;
  for (const std::string& line : peer->output()) {
    if (line.rfind("PUBKEY ", 0) == 0)
      public_key = QByteArray::fromBase64(QByteArray::fromStdString(line.substr(7))).toStdString();
    if (line.rfind("FLOWKEY corp_auth ", 0) == 0)
      corp_auth_key =
          QByteArray::fromBase64(QByteArray::fromStdString(line.substr(18))).toStdString();
  }
  const std::string host = "127.0.0.1:" + std::to_string(peer->port());
  Json::Value d(Json::objectValue);
  Json::Value three(Json::arrayValue), bases(Json::arrayValue), account(Json::arrayValue);
  for (int i = 0; i < 3; ++i) {
    three.append(host);
    bases.append("https://" + host);
  }
  for (int i = 0; i < 4; ++i)
    account.append(three);
  d["conference_host"] = three;
  d["account_host"] = account;
  d["log_storage_host"] = host;
  d["storage_app_id"] = "1234567890";
  d["public_key"] = public_key;
  d["using_mavix"] = false;
  d["config_center_url"] = bases;
  d["corp_auth_url"] = bases;
  d["corp_auth_public_key"] = corp_auth_key;
  d["log_console"] = true;
  d["crash"]["uploadHost"] = "127.0.0.1:9";
  const std::string settings = dir.file("settings.json");
  std::ofstream(settings) << Json::StyledWriter().write(d);

  peers::PeerProcess::Options lumora;
  lumora.argv = {LUMORA_BIN};
  lumora.env = {{"LUMORA_SETTINGS", settings},
                {"LUMORA_CA_FILE", certs.caCertPath},
                {"LUMORA_CONFIG_URL", "https://" + host},
                {"XDG_CACHE_HOME", dir.file("cache")},
                {"XDG_CONFIG_HOME", dir.file("config")},
                {"XDG_DATA_HOME", dir.file("data")},
                {"QT_QPA_PLATFORM", "xcb"}};
  // Bind the demo company once.
  {
    peers::PeerProcess::Options first = lumora;
    first.waitForPort = false;
    auto p = peers::PeerProcess::start(first);
    if (!p->waitForOutput("company binding window opened", std::chrono::seconds(30))) {
      std::fprintf(stderr, "bench_lumora_start: no binding window\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string bind =
        "w=$('" + std::string(SUITE_SOURCE_DIR) +
        "/scripts/find-window' '^Lumora$') || exit 3; "
        "xdotool windowfocus --sync \"$w\" 2>/dev/null; "
        "xdotool type --window \"$w\" --delay 40 7319; xdotool key --window \"$w\" Tab; "
        "xdotool type --window \"$w\" --delay 40 246810; xdotool key --window \"$w\" Return";
    const int typed = std::system(bind.c_str());
    if (typed != 0 || !p->waitForOutput("Push to main view", std::chrono::seconds(30))) {
      std::fprintf(stderr, "bench_lumora_start: the binding did not reach the main view\n");
      return 1;
    }
    // Let the second controller (a new binding resets the local cache) settle before the end.
    p->waitForOutput("Login Success", std::chrono::seconds(30));
    p->stop();
  }

  bench_print_load("before");
  std::vector<double> bare, main_window;
  std::vector<Start> starts;
  peers::PeerProcess::Options probe;
  probe.argv = {argv[0], "--bare-window"};
  probe.env = {{"QT_QPA_PLATFORM", "xcb"}};
  for (int r = 0; r < runs; ++r) {
    bare.push_back(TimeTo(probe, "PAINTED").ms);
    starts.push_back(TimeTo(lumora, "Push to main view"));
    main_window.push_back(starts.back().ms);
  }
  if (std::getenv("BENCH_LUMORA_TRACE")) {
    const Start& last = starts.back();
    const double t0 = MsOfDay(last.wall);
    for (const std::string& line : last.lines) {
      const double at = LineMsOfDay(line);
      std::fprintf(stderr, "%8.0f %s\n", at < 0 ? -1 : at - t0, line.substr(0, 200).c_str());
    }
  }
  bench_print_load("after");
  std::printf("bare_window_painted_ms %.1f\n", Median(bare));
  std::printf("lumora_main_window_ms %.1f\n", Median(main_window));
  std::printf("target_ms 500\n");
  // Where the time goes: the median time from the start to each step's log line, and the step
  // since the one before.
  const std::pair<const char*, const char*> steps[] = {
      {"settings_read", "lumora_settings:"},  // the process, Qt and the settings file
      {"crash_capture_installed", "crash report installed"},
      {"splash_shown", "splash shown"},  // the window controller and the first window
      {"controllers_started", "MainCastController::Initialize"},  // the platform's services
      {"main_view", "Push to main view"},                         // the configuration and the login
  };
  double before = 0;
  for (const auto& [name, marker] : steps) {
    std::vector<double> at;
    for (const Start& start : starts) {
      const double t0 = MsOfDay(start.wall);
      for (const std::string& line : start.lines)
        if (line.find(marker) != std::string::npos && LineMsOfDay(line) >= 0) {
          at.push_back(LineMsOfDay(line) - t0);
          break;
        }
    }
    const double median = Median(at);
    std::printf("step_%s_ms %.1f (+%.1f)\n", name, median, median - before);
    before = median;
  }
  return 0;
}
