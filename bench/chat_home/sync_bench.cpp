// The heavy user's synchronisation after login against the local peers: the
// IM server and the REST server serving the heavy user's data (real sockets
// on loopback, verified TLS, the heavy user's SQLCipher database, the real
// clock), one figure a line:
//   <run>_total_ms            from the start of the synchronisation to its "total" line
//   <run>_wall_ms             the same, measured by this driver
//   <run>_org_done_ms         to the end of the organisation sync it starts (not awaited)
//   <run>_step_<label>_ms     every timed step and sub-step, slowest first
//   <run>_peer_served_ms      the REST peer's own time for the requests of the run
//   <run>_peer_requests       and their number; <run>_peer_<path>_ms the slowest paths
//   <run>_rss_mb_start / _synced / _org_done  this process's resident memory at the
//                             run's start, when the synchronisation ended, after the
//                             organisation sync; <run>_rss_mb_peak the most it held during
//                             the run (the peers run in processes of their own)
// Run "first" is a returning user after a day away; run "again" follows a
// reconnection, with the versions and times the first one stored.
//   users_stored              the organisation's rows in IM_User at the end
// Options: --scale S (default 1), --cache DIR, --top N (default 8).
#include "heavy_user.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "database/database_helper.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/login_complete_manager.h"
#include "manager/session_services.h"
#include "manager/web_socket_manager.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/zorvi_base_info.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"

#include "platform/async/spawn.h"
#include "platform/async/test_support.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using SyncClock = std::chrono::steady_clock;

double sySince(SyncClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(SyncClock::now() - t0).count();
}

// The session as the client has it: the real connection and database.
class SyncServices : public SessionServices {
 public:
  int errors = 0;
  void connectSocket(const QString& user, const Secret& secret) override {
    WebSocketManager::connectSocketForSession(user, secret);
  }
  QCoro::Task<void> shutdownSocket() override {
    co_await WebSocketManager::shutdownSocketForSession();
  }
  QCoro::Task<void> initDB(const QString& user) override {
    co_await IMDbManager::instance().initDB(user);
  }
  QCoro::Task<void> closeDB() override { co_await IMDbManager::instance().closeDB(); }
  QString databaseFilePath(const QString& user) override {
    return IMDbManager::databaseFilePath(user);
  }
  void captureError(const QString& what) override {
    ++errors;
    std::fprintf(stderr, "error report: %s\n", what.toUtf8().constData());
  }
  void showToast(const QString& text, int) override {
    std::fprintf(stderr, "toast: %s\n", text.toUtf8().constData());
  }
  bool loginCompleted() override { return LoginCompleteManager::loginCompleted(); }
  void clearLoginCompleted() override { LoginCompleteManager::clearLoginCompleted(); }
  QCoro::Task<void> setWindowToLoginSize(std::int64_t) override { co_return; }
  void showLoginPage() override { std::fprintf(stderr, "logged out\n"); }
  void updateBadge(int) override {}
};

// Runs the loop until `done`, sleeping while nothing happens (a busy loop would take
// a core from the database thread); a ticking timer bounds each sleep.
bool syPump(const std::function<bool()>& done, double limitMs) {
  const auto t0 = SyncClock::now();
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (sySince(t0) > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// "同步过程 getChatHistory postRequestSync:12" -> ("getChatHistory_postRequestSync", 12).
bool syStepLine(const QString& message, std::string* label, double* ms) {
  static const QString prefix = QStringLiteral("同步过程 ");
  if (!message.startsWith(prefix))
    return false;
  const qsizetype colon = message.lastIndexOf(QLatin1Char(':'));
  if (colon < 0)
    return false;
  bool ok = false;
  *ms = message.mid(colon + 1).toDouble(&ok);
  if (!ok)
    return false;
  QString name = message.mid(prefix.size(), colon - prefix.size()).trimmed();
  name.replace(QLatin1Char(' '), QLatin1Char('_'));
  *label = name.toStdString();
  return true;
}

std::string syPathName(std::string path) {
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos)
    path = path.substr(slash + 1);
  const auto dot = path.find('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in megabytes.
double syStatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    std::getline(status, key);
  }
  return -1;
}

// Starts the peak ("VmHWM") again from the current resident memory.
void syResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct SyncRun {
  std::vector<std::pair<std::string, double>> steps;
  double loggedTotal = -1;
  double wall = 0;
  double orgDone = -1;
  bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
  const heavy_user::BenchOptions options = heavy_user::benchOptions(argc, argv, 1);
  const heavy_user::Params& params = options.params;
  int top = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--top"))
      top = std::max(1, std::atoi(argv[i + 1]));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // No debug output of the network layer's categories either.
  qputenv("QT_LOGGING_RULES", "*.debug=false");
  int qargc = 1;
  char name[] = "bench_chat_sync";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  // The client's own level (INFO): no debug records, nothing printed.
  Log::setLogLevel(800);

  QTemporaryDir home;
  const auto summary = heavy_user::openForBench(options, home.path().toStdString());
  std::printf("sessions %lld\n", static_cast<long long>(params.sessions()));
  std::printf("messages %lld\n", static_cast<long long>(params.messages()));
  std::printf("users %lld\n", static_cast<long long>(params.users()));

  peers::ImPeer im;
  im.set({{"domain", summary.domain}, {"users", nlohmann::json::object()}});
  peers::RestPeer::Options ro;
  ro.heavyScale = params.scale;
  ro.imPort = im.port();
  peers::RestPeer rest(ro);
  const std::string ca = home.path().toStdString() + "/ca.pem";
  {
    std::ofstream out(ca);
    for (const std::string& f : {im.caFile(), rest.caFile()}) {
      std::ifstream in(f);
      out << in.rdbuf();
    }
  }
  NetSettings::setCaFile(QString::fromStdString(ca));
  const QString user = QString::fromStdString(summary.userName);
  const QString base = QString::fromStdString(rest.base());
  ZorviNavConfig::host = "127.0.0.1";
  ZorviNavConfig::port = im.port();
  ZorviNavConfig::domain = QString::fromStdString(summary.domain);
  ZorviNavConfig::httpurl = base + "/package/newapi";
  ZorviNavConfig::javaurl = base;
  ZorviNavConfig::fileurl = base;
  ZorviBaseInfo::_instance().userName = user;
  ZorviBaseInfo::_instance().domain = ZorviNavConfig::domain;
  Constants::IS_MAIN_WINDOW = true;
  GlobalStore::reset();
  SyncServices services;
  SessionServices::install(&services);

  std::vector<std::pair<QString, EventBus::Handle>> handles;
  int loginCompleted = 0;
  SyncClock::time_point runStart;
  SyncRun* current = nullptr;
  handles.emplace_back(
      "login_completed",
      EventBus::instance().addEvent("login_completed", [&](const QString&, const std::any&,
                                                           const std::any&) { ++loginCompleted; }));
  handles.emplace_back(
      "orgstruct_sync_done",
      EventBus::instance().addEvent("orgstruct_sync_done",
                                    [&](const QString&, const std::any&, const std::any&) {
                                      if (current && current->orgDone < 0)
                                        current->orgDone = sySince(runStart);
                                    }));
  const int listener = Log::addRecordListener([&](const LogRecord& r) {
    std::string label;
    double ms = 0;
    if (!current || !syStepLine(r.message, &label, &ms))
      return;
    if (label == "total")
      current->loggedTotal = ms;
    else
      current->steps.emplace_back(label, ms);
  });

  const auto connectStart = SyncClock::now();
  platform::async::spawn(WebSocketManager::instance().connectSocket(user, "tok"));
  if (!syPump([&] { return loginCompleted > 0; }, 30000)) {
    std::fprintf(stderr, "no login against the IM peer\n");
    return 1;
  }
  std::printf("login_ms %.1f\n", sySince(connectStart));

  int status = 0;
  for (const char* runName : {"first", "again"}) {
    if (!std::strcmp(runName, "again")) {
      // A reconnection: the handshake stores the resume times again, as after any drop.
      platform::async::testing::wait(WebSocketManager::instance().shutdown());
      const int before = loginCompleted;
      platform::async::spawn(WebSocketManager::instance().connectSocket(user, "tok"));
      if (!syPump([&] { return loginCompleted > before; }, 30000)) {
        std::fprintf(stderr, "no second login against the IM peer\n");
        status = 1;
        break;
      }
    }
    SyncRun run;
    current = &run;
    const std::size_t servedBefore = rest.served().size();
    syResetPeak();
    const double rssStart = syStatusMb("VmRSS:");
    double rssSynced = -1;
    runStart = SyncClock::now();
    platform::async::spawn([&run, &rssSynced]() -> QCoro::Task<void> {
      co_await LoginCompleteManager::loginComplete();
      rssSynced = syStatusMb("VmRSS:");
      run.done = true;
    });
    const bool ended = syPump([&] { return run.done; }, 600000);
    run.wall = sySince(runStart);
    const bool orgEnded = ended && syPump([&] { return run.orgDone >= 0; }, 600000);
    // The peer prints its line after the last byte: let the late ones in.
    syPump([] { return false; }, 200);
    current = nullptr;
    if (!ended || !orgEnded || run.loggedTotal < 0) {
      std::fprintf(stderr, "%s: the synchronisation did not finish\n", runName);
      status = 1;
      break;
    }
    std::printf("%s_total_ms %.1f\n", runName, run.loggedTotal);
    std::printf("%s_wall_ms %.1f\n", runName, run.wall);
    std::printf("%s_org_done_ms %.1f\n", runName, run.orgDone);
    std::printf("%s_rss_mb_start %.1f\n", runName, rssStart);
    std::printf("%s_rss_mb_synced %.1f\n", runName, rssSynced);
    std::printf("%s_rss_mb_peak %.1f\n", runName, syStatusMb("VmHWM:"));
    std::printf("%s_rss_mb_org_done %.1f\n", runName, syStatusMb("VmRSS:"));
    auto steps = run.steps;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < steps.size() && i < std::size_t(top); ++i)
      std::printf("%s_step_%s_ms %.0f\n", runName, steps[i].first.c_str(), steps[i].second);
    const auto served = rest.served();
    double peerMs = 0;
    std::map<std::string, double> perPath;
    for (std::size_t i = servedBefore; i < served.size(); ++i) {
      const double ms = served[i].value("ms", 0.0);
      peerMs += ms;
      perPath[syPathName(served[i].value("path", ""))] += ms;
    }
    std::printf("%s_peer_served_ms %.1f\n", runName, peerMs);
    std::printf("%s_peer_requests %zu\n", runName, served.size() - servedBefore);
    std::vector<std::pair<std::string, double>> paths(perPath.begin(), perPath.end());
    std::sort(paths.begin(), paths.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < paths.size() && i < 4; ++i)
      std::printf("%s_peer_%s_ms %.1f\n", runName, paths[i].first.c_str(), paths[i].second);
  }
  std::printf("error_reports %d\n", services.errors);
  // After the runs: reading the directory back costs memory of its own.
  std::printf("users_stored %zu\n",
              platform::async::testing::wait(IMDbManager::instance().getAllUser()).size());

  Log::removeRecordListener(listener);
  for (auto& [n, h] : handles)
    EventBus::instance().removeEvent(n, h);
  platform::async::testing::wait(WebSocketManager::instance().shutdown());
  DioManager::instance().closeDio();
  syPump([] { return false; }, 100);
  platform::async::testing::wait(IMDbManager::instance().closeDB());
  SessionServices::install(nullptr);
  return status;
}
