// The compressed-time soak: the signed-in home (IM connection, message store,
// log files, the synchronisation after each login) on the hand-driven clock
// for a number of hours, with heartbeats and presence as the connection sends
// them, a steady trickle of chats both ways, and connections reset or
// silently dropped at the TCP fault proxy between the client and the IM
// server, so that the client reconnects by itself. The process's resident
// memory and open descriptors are sampled at the end of every simulated hour;
// at the end the log folder, the send queues and the stored chats are
// checked. The short form is an integration test, the long one
// bench/chat_soak.
#pragma once

#include "manager/home_peers_fixture.h"

#include "manager/im_message_manager.h"
#include "manager/login_complete_manager.h"
#include "network/pb_message_parser.h"
#include "tools/file_util.h"

#include "peers/netimpair/tcp_fault_proxy.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTime>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/sanitizers/sanitizer_build.h"

#if defined(SUITE_UNDER_ASAN)
// The sanitizer runtime's own (GCC installs no header for its allocator calls).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace testing_support {

struct SoakPlan {
  std::uint32_t seed = 93;
  int hours = 24;
  int chatsPerHour = 12;   // each way
  int resetsPerHour = 2;   // connections reset at the proxy
  int dropEveryHours = 4;  // a silent drop (found by missed heartbeats) every so many hours
};

struct SoakHour {
  long rssKb = 0;
  int descriptors = 0;
  int heartbeats = 0;  // acknowledged pings in the hour
  int logins = 0;      // completed logins in the hour
  double seconds = 0;  // real time the hour took
};

struct SoakFigures {
  std::vector<SoakHour> hours;
  int sent = 0;
  int acknowledged = 0;
  int failedResendable = 0;
  int stuck = 0;
  int delivered = 0;
  int stored = 0;
  int resets = 0;
  int drops = 0;
  int logins = 0;
  int heartbeats = 0;
  int logFiles = 0;       // files in the log folder at the end
  int staleLogFiles = 0;  // of them, older than the retention rule keeps
  int hoursWithoutFile = 0;
  std::size_t queued = 0;  // frames and chats still in the send queues
  double seconds = 0;
  std::vector<std::string> problems;

  double rssGrowth() const {
    if (hours.size() < 2 || hours.front().rssKb <= 0)
      return 0;
    return double(hours.back().rssKb - hours.front().rssKb) / double(hours.front().rssKb);
  }
};

// Resident memory of this process, from /proc/self/status.
inline long residentKb() {
#if defined(SUITE_UNDER_ASAN)
  // Under ASan freed memory waits in the allocator's quarantine (up to 256 MB) before it is
  // reused, so resident memory would mostly say how full that is; drained first, it is the
  // client's own again.
  __sanitizer_purge_allocator();
#endif
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

// Open descriptors of this process (the listing's own one not counted).
inline int openDescriptors() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n - 1;
}

class ChatSoak : public home_test::HomePeersTest {
 protected:
  static constexpr const char* kSelf = "demo@zorvi.local";
  static constexpr const char* kPeer = "bob@zorvi.local";
  static constexpr std::int64_t kHourMs = 3600LL * 1000;
  static constexpr std::int64_t kDayMs = 24 * kHourMs;
  static constexpr std::int64_t kKeepMs = 5 * kDayMs;  // the log folder's retention
  // The longest step of the clock, and the real time the client gets at each.
  static constexpr std::int64_t kStepMs = 2000;
  static constexpr int kStepRealMs = 2;

  void SetUp() override {
    HomePeersTest::SetUp();
    AutoReplySettings::current() = AutoReplySettings{};
    // What the application does after every login of the main window.
    syncHandle_ =
        EventBus::instance().addEvent(QStringLiteral("login_completed"),
                                      [this](const QString&, const std::any&, const std::any&) {
                                        ++syncing_;
                                        platform::async::spawn([this]() -> QCoro::Task<void> {
                                          co_await LoginCompleteManager::loginComplete();
                                          --syncing_;
                                        });
                                      });
  }
  void TearDown() override {
    EventBus::instance().removeEvent(QStringLiteral("login_completed"), syncHandle_);
    // A synchronisation still running finishes on the fixture's clock.
    advanceUntil([this] { return syncing_ == 0; }, 60000, 500);
    WebSocketManager::timing().shutdownPauseMs = 0;
    ZorviNavConfig::port = peer().port();
    HomePeersTest::TearDown();
    proxy_.reset();
  }

  // Runs the soak; the figures say what it found.
  SoakFigures soak(const SoakPlan& plan) {
    SoakFigures f;
    QElapsedTimer elapsed;
    elapsed.start();
    std::mt19937 rng(plan.seed);
    peers::TcpFaultProxy& proxy = throughProxy();

    // The soak starts late in the evening, local time, so that it crosses a day.
    const QDate day(2026, 3, 10);
    clock.setWallMs(QDateTime(day, QTime(23, 30)).toMSecsSinceEpoch());
    const std::int64_t startWall = clock.wallMs();
    // Files of earlier days in the log folder: one past the retention already,
    // one that passes it during the first hours of the soak.
    const QString logDir = FileUtil::localPath() + QStringLiteral("/log");
    QDir().mkpath(logDir);
    for (const QDate& d : {day.addDays(-6), day.addDays(-4)}) {
      QFile old(logDir + '/' + d.toString(QStringLiteral("yyyy-MM-dd")) + "_10.txt");
      if (old.open(QIODevice::WriteOnly))
        old.write("an earlier day's lines\n");
    }

    loginDemo();
    if (::testing::Test::HasFatalFailure()) {
      f.problems.push_back("no first login");
      return f;
    }
    quiet(15000);

    int outCount = 0;
    int inCount = 0;
    std::set<std::string> sentIds;
    std::set<std::string> pushedIds;
    int received = 0;
    int acks = count("ping_ack");
    int logins = count("login_completed");
    std::uniform_int_distribution<std::int64_t> within(1000, kHourMs - 60000);
    for (int h = 0; h < plan.hours; ++h) {
      // The hour's events, by their time within the hour.
      std::multimap<std::int64_t, char> agenda;
      for (int i = 0; i < plan.chatsPerHour; ++i) {
        agenda.emplace(within(rng), 'o');
        agenda.emplace(within(rng), 'i');
      }
      for (int i = 0; i < plan.resetsPerHour; ++i)
        agenda.emplace(within(rng), 'r');
      if (plan.dropEveryHours > 0 && h % plan.dropEveryHours == plan.dropEveryHours - 1)
        agenda.emplace(within(rng), 'd');
      const std::int64_t hourStart = clock.nowMs();
      const qint64 realStart = elapsed.elapsed();
      auto next = agenda.begin();
      std::vector<char> faults;
      while (clock.nowMs() < hourStart + kHourMs) {
        const std::int64_t now = clock.nowMs();
        std::int64_t to = std::min(hourStart + kHourMs, now + kStepMs);
        if (next != agenda.end())
          to = std::min(to, hourStart + next->first);
        const std::int64_t due = clock.nextDueMs();
        if (due >= 0)
          to = std::min(to, std::max(due, now + 1));
        clock.advance(std::max<std::int64_t>(to - now, 1));
        for (; next != agenda.end() && hourStart + next->first <= clock.nowMs(); ++next) {
          switch (next->second) {
            case 'o': {
              const std::string id = "soak-out-" + std::to_string(++outCount);
              sentIds.insert(id);
              platform::async::spawn(ImMessageManager::sendMessage(outgoing(id)));
              break;
            }
            case 'i': {
              // A colleague's chat goes when it is due, connected or not: the
              // IM server holds what finds no live connection for the next login.
              const std::string id = "soak-in-" + std::to_string(++inCount);
              pushedIds.insert(id);
              deliver(id, "chat " + id);
              break;
            }
            case 'r':
            case 'd':
              faults.push_back(next->second);
              break;
          }
        }
        // A cut meets a connection: one that falls while the client is
        // reconnecting waits for it.
        while (!faults.empty() && WebSocketManager::instance().connected()) {
          const bool reset = faults.front() == 'r';
          faults.erase(faults.begin());
          if ((reset ? proxy.reset() : proxy.drop()).connections > 0)
            ++(reset ? f.resets : f.drops);
          quiet(200);
        }
        quiet(200);
      }
      quiet(5000);
      SoakHour s;
      s.rssKb = residentKb();
      s.descriptors = openDescriptors();
      s.heartbeats = count("ping_ack") - acks;
      s.logins = count("login_completed") - logins;
      s.seconds = double(elapsed.elapsed() - realStart) / 1000.0;
      f.heartbeats += s.heartbeats;
      f.logins += s.logins;
      received += count("chat_message_rec_after_db");
      f.hours.push_back(s);
      // What the test equipment recorded in the hour (the events committed,
      // the peers' output) is forgotten: only the client's memory may grow.
      events.clear();
      events.shrink_to_fit();
      acks = 0;
      logins = 0;
      peer().process().forgetOutput();
      rest().forgetReports();
    }

    // The end: connected again, and what was queued has gone.
    auto& wsm = WebSocketManager::instance();
    const auto drained = [&] {
      return wsm.connected() && syncing_ == 0 && ImMessageManager::msgQuene.empty() &&
             ImMessageManager::msgModelQuene.empty() && ImMessageManager::unacknowledged.empty();
    };
    if (!advanceUntil(drained, 10 * 60000))
      f.problems.push_back("the client is not connected with empty send queues at the end");
    pumpUntil(
        [&] { return received + count("chat_message_rec_after_db") >= int(pushedIds.size()); },
        10000);
    f.queued = ImMessageManager::msgQuene.size() + ImMessageManager::msgModelQuene.size() +
               ImMessageManager::unacknowledged.size();

    checkChats(f, sentIds, pushedIds);
    checkLogFolder(f, logDir, startWall, plan.hours);
    checkProcess(f);
    f.seconds = double(elapsed.elapsed()) / 1000.0;
    return f;
  }

  // The client reaches the IM server through the fault proxy from now on.
  peers::TcpFaultProxy& throughProxy() {
    proxy_ = std::make_unique<peers::TcpFaultProxy>(peer().port());
    ZorviNavConfig::port = proxy_->port();
    WebSocketManager::timing().shutdownPauseMs = 500;  // as the product has it
    return *proxy_;
  }

  // How many times the chat `id` is stored.
  std::size_t storedTimes(const std::string& id) {
    return rows("select msgid from IM_Message where msgid = ?", {id}).size();
  }

  // Waits, in real time at most `limitMs`, for the client to have nothing in
  // flight: no handshake, request, ping or synchronisation pending (the log
  // writer paces itself on the clock, so its lines wait for the clock).
  void quiet(int limitMs) {
    auto& wsm = WebSocketManager::instance();
    auto& dio = DioManager::instance();
    // Work that tells nobody it is under way (the store's thread) gets real
    // time at every step too.
    settle(kStepRealMs);
    pumpUntil([&] { return !wsm.hasSocket() || wsm.connected(); }, kHandshakeWaitMs);
    pumpUntil(
        [&] {
          return (!wsm.hasSocket() || wsm.connected()) && dio.pendingRequests() == 0 &&
                 !wsm.pingTimeoutRunning() && syncing_ == 0;
        },
        limitMs);
    // What was handed to deleteLater goes now, as it does once control returns
    // to the application's event loop: processing events from the test's own
    // level never deletes what the clock's callbacks (run from here) left for
    // later, such as the sockets of ended connections.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static ZVMessageModel outgoing(const std::string& id) {
    return outgoingText(id, kSelf, kPeer, platform::async::Clock::current().wallMs());
  }

  // A colleague's chat, pushed by the IM server (held there while the user has
  // no live connection).
  void deliver(const std::string& id, const std::string& text) {
    peer().command({{"cmd", "push"},
                    {"user", kSelf},
                    {"signal", im_signal::chat},
                    {"inner",
                     {{"messageId", id},
                      {"messageType", 1},
                      {"clientType", 3},
                      {"receivedTime", clock.wallMs()},
                      {"body", {{"value", text}}}}},
                    {"from", std::string(kPeer) + "/phone"},
                    {"extra", nlohmann::json::object()},
                    {"repeat", 1}});
  }

 private:
  void checkChats(SoakFigures& f,
                  const std::set<std::string>& sentIds,
                  const std::set<std::string>& pushedIds) {
    f.sent = int(sentIds.size());
    f.delivered = int(pushedIds.size());
    std::map<std::string, std::vector<int>> statusOf;
    for (const auto& row : rows("select msgid, status from IM_Message where msgid like 'soak-%'"))
      statusOf[row["msgid"].get<std::string>()].push_back(
          row["status"].is_null() ? -1 : int(row["status"].get<std::int64_t>()));
    for (const std::string& id : sentIds) {
      const auto it = statusOf.find(id);
      if (it == statusOf.end() || it->second.size() != 1) {
        f.problems.push_back(id + " is stored " +
                             std::to_string(it == statusOf.end() ? 0 : it->second.size()) +
                             " times");
        continue;
      }
      const int status = it->second.front();
      if (status == 2)
        ++f.acknowledged;
      else if (status == 0)
        ++f.failedResendable;
      else {
        ++f.stuck;
        f.problems.push_back(id + " stays with status " + std::to_string(status));
      }
    }
    for (const std::string& id : pushedIds) {
      const auto it = statusOf.find(id);
      const std::size_t n = it == statusOf.end() ? 0 : it->second.size();
      f.stored += n == 1;
      if (n != 1)
        f.problems.push_back("delivered " + id + " is stored " + std::to_string(n) + " times");
    }
  }

  // Every file of the log folder is one the retention rule keeps (a file
  // goes once its day began more than five days ago), and every simulated
  // hour has its file.
  static void checkLogFolder(SoakFigures& f,
                             const QString& logDir,
                             std::int64_t startWall,
                             int hours) {
    const std::int64_t now = platform::async::Clock::current().wallMs();
    std::set<QString> names;
    for (const QFileInfo& e : QDir(logDir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
      names.insert(e.fileName());
      const QDate d =
          QDate::fromString(e.fileName().section('_', 0, 0), QStringLiteral("yyyy-MM-dd"));
      const bool stale = !d.isValid() || d.startOfDay().toMSecsSinceEpoch() < now - kKeepMs;
      f.staleLogFiles += stale;
      if (stale)
        f.problems.push_back("the log folder keeps " + e.fileName().toStdString());
    }
    f.logFiles = int(names.size());
    for (int h = 0; h < hours; ++h) {
      const QString name =
          QDateTime::fromMSecsSinceEpoch(startWall + h * kHourMs).toString("yyyy-MM-dd_HH") +
          ".txt";
      if (!names.count(name)) {
        ++f.hoursWithoutFile;
        f.problems.push_back("no log file " + name.toStdString());
      }
    }
  }

  // Resident memory grows less than 5 % from the first hour to the last, and
  // the descriptors stay as they were.
  static void checkProcess(SoakFigures& f) {
    if (f.hours.size() < 2)
      return;
    if (f.rssGrowth() >= 0.05)
      f.problems.push_back("resident memory grew from " + std::to_string(f.hours.front().rssKb) +
                           " kB to " + std::to_string(f.hours.back().rssKb) + " kB");
    const int first = f.hours.front().descriptors;
    for (std::size_t h = 1; h < f.hours.size(); ++h)
      if (f.hours[h].descriptors > first + kDescriptorSlack) {
        f.problems.push_back("open descriptors grew from " + std::to_string(first) + " to " +
                             std::to_string(f.hours[h].descriptors) + " by hour " +
                             std::to_string(h + 1));
        break;
      }
  }
  // Connections of the HTTP client that it keeps open for a while after a request.
  static constexpr int kDescriptorSlack = 2;

  std::unique_ptr<peers::TcpFaultProxy> proxy_;
  EventBus::Handle syncHandle_{};
  int syncing_ = 0;
};

}  // namespace testing_support
