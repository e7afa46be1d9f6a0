// The IM connection's throughput against the local IM server, over TLS on
// loopback. Prints one figure a line:
//   drain_1000_queued_ms <ms>   from the first write after the reconnect to the
//                               last queued message written
//   received_5000_ms <ms>       5,000 pushed chats from the first byte the client
//                               reads to the last after-database event
//   received_per_second <n>     the same as a rate
//   stored_5000_one_batch_ms <ms>  the reference: the store alone writing 5,000
//                               such messages in one batch (no socket, no decoding)
// A run that does not finish fails the bench (exit 1).
#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "manager/im_database_manager.h"
#include "manager/im_message_manager.h"
#include "manager/web_socket_manager.h"
#include "models/zorvi_base_info.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "peers/chat_im/im_peer.h"
#include "peers/harness/temp_dir.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/connectivity/connectivity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// Waits for a store call with the event loop running.
template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<T> result;
  auto run = [&]() -> QCoro::Task<void> { result = co_await std::move(task); };
  auto runner = run();
  platform::async::spawn(std::move(runner));
  while (!result)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return *result;
}
void await(QCoro::Task<void> task) {
  bool done = false;
  auto run = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
  };
  auto runner = run();
  platform::async::spawn(std::move(runner));
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool pump(const std::function<bool()>& done, int limitMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

ZVMessageModel chat(int i) {
  ZVMessageModel m;
  m.msgid = "bench-" + std::to_string(i);
  m.xmppid = "bob@zorvi.local";
  m.mFrom = "alice@zorvi.local";
  m.mTo = "bob@zorvi.local";
  m.content = "message number " + std::to_string(i) + " of the drain";
  m.type = ZVMessageModel::kText;
  m.platform = 1;
  m.direction = 1;
  m.status = 1;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  platform::connectivity::ManualConnectivity network;
  platform::connectivity::Connectivity::setCurrent(&network);
  platform::async::setUnhandledHandler([](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "unhandled: %s\n", x.what());
    }
  });

  // Debug lines off, as in a release session; a store of the bench's own.
  Log::setLogLevel(900);
  peers::TempDir data("chat-im-bench");
  qputenv("XDG_DATA_HOME", data.file("data").c_str());
  await(IMDbManager::instance().initDB(QStringLiteral("alice")));
  await(IMDbManager::instance().insertUserConfig("alice@zorvi.local"));

  peers::ImPeer::Options options;
  options.settings = {{"ack", false}};
  peers::ImPeer peer(options);
  NetSettings::setCaFile(QString::fromStdString(peer.caFile()));
  ZorviNavConfig::host = "127.0.0.1";
  ZorviNavConfig::port = peer.port();
  ZorviNavConfig::domain = "zorvi.local";
  ZorviBaseInfo::_instance().userName = "alice";
  ZorviBaseInfo::_instance().domain = "zorvi.local";
  Constants::IS_MAIN_WINDOW = true;
  WebSocketManager::timing().shutdownPauseMs = 0;

  int logins = 0;
  EventBus::instance().addEvent(
      "login_completed", [&](const QString&, const std::any&, const std::any&) { ++logins; });

  // 1,000 messages handed over while offline.
  constexpr int kQueued = 1000;
  for (int i = 0; i < kQueued; ++i)
    platform::async::spawn(ImMessageManager::sendMessageWithModel(chat(i)));
  auto& wsm = WebSocketManager::instance();
  platform::async::spawn(wsm.connectSocket("alice", "tok"));
  if (!pump([&] { return logins == 1; })) {
    std::fprintf(stderr, "no login\n");
    return 1;
  }
  const std::uint64_t before = wsm.framesWritten();
  QElapsedTimer timer;
  timer.start();
  // The first write after the reconnect (the heartbeat) starts the drain.
  clock.advance(WebSocketManager::timing().heartbeatMs);
  if (!pump([&] {
        return ImMessageManager::msgModelQuene.empty() &&
               wsm.framesWritten() >= before + 1 + kQueued && wsm.isFlush;
      })) {
    std::fprintf(stderr, "drain incomplete: %zu queued\n", ImMessageManager::msgModelQuene.size());
    return 1;
  }
  std::printf("drain_1000_queued_ms %lld\n", static_cast<long long>(timer.elapsed()));
  std::fflush(stdout);

  // Received chats: the server sends them in one piece; each goes from the
  // socket through the decoder and the parser into the store, then commits
  // its after-database event.
  constexpr int kReceived = 5000;
  int stored = 0;
  EventBus::instance().addEvent("chat_message_rec_after_db", [&](const QString&, const std::any&,
                                                                 const std::any&) { ++stored; });
  const nlohmann::json inner = {{"messageType", 1},
                                {"clientType", 3},
                                {"body", {{"value", "a received message of ordinary length"}}}};
  bool reading = false;
  QElapsedTimer fromFirstByte;
  wsm.setReadObserver([&](qint64) {
    if (!reading) {
      reading = true;
      fromFirstByte.start();
    }
  });
  peer.command({{"cmd", "push_series"},
                {"user", "alice@zorvi.local"},
                {"signal", 6},
                {"count", kReceived},
                {"prefix", "in-"},
                {"time", 1'700'000'000'000LL},
                {"inner", inner},
                {"from", "bob@zorvi.local/phone"}});
  if (!pump([&] { return stored == kReceived; }, 120000) || !reading) {
    std::fprintf(stderr, "receive incomplete: %d stored\n", stored);
    return 1;
  }
  const qint64 ms = std::max<qint64>(fromFirstByte.elapsed(), 1);
  wsm.setReadObserver({});
  std::printf("received_%d_ms %lld\n", kReceived, static_cast<long long>(ms));
  std::printf("received_per_second %lld\n", static_cast<long long>(kReceived * 1000LL / ms));
  const std::int64_t lastTime = await(IMDbManager::instance().getLastMessageTime());
  if (lastTime != 1'700'000'000'000LL + kReceived - 1) {
    std::fprintf(stderr, "last stored message time %lld\n", static_cast<long long>(lastTime));
    return 1;
  }
  std::fflush(stdout);

  // The reference: the same number of received messages handed to the store at once.
  std::vector<ZVMessageModel> reference;
  for (int i = 0; i < kReceived; ++i) {
    ZVMessageModel m = chat(i);
    m.msgid = "reference-" + std::to_string(i);
    m.mFrom = "bob@zorvi.local";
    m.mTo = "alice@zorvi.local";
    m.xmppid = "bob@zorvi.local";
    m.content = "a received message of ordinary length";
    m.direction = 0;
    m.time = 1'600'000'000'000LL + i;
    reference.push_back(std::move(m));
  }
  timer.restart();
  await(IMDbManager::instance().insertReceivedMessages(std::move(reference)));
  std::printf("stored_%d_one_batch_ms %lld\n", kReceived, static_cast<long long>(timer.elapsed()));
  std::fflush(stdout);
  await(IMDbManager::instance().closeDB());
  return 0;
}
