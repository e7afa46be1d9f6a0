#include <json/value.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "base/ipc/ipc_channel.h"
#include "base/log/logger.h"
#include "base/store/store.h"

using namespace lumora::base;
using namespace lumora::base::ipc;
using Clock = std::chrono::steady_clock;

namespace {

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

class Echo : public IPCClientChannel::Delegate, public IPCServerChannel::Delegate {
 public:
  explicit Echo(std::shared_ptr<Looper> looper) : looper_(std::move(looper)) {}
  void OnIPCChannelConnected(IPCClientChannel*) override { connected_.set_value(); }
  void OnIPCMessageReceived(IPCClientChannel* c, std::shared_ptr<IPCMessage> m) override {
    auto r = std::make_unique<IPCMessage::Request>();
    r->is_reply = true;
    r->message_type = m->message_type();
    r->message_seq = m->message_seq();
    c->Send(CreateIPCMessage(std::move(r)), nullptr, looper_);
  }
  void OnIPCChannelDisconnected(IPCClientChannel*) override {}
  void OnIPCNewConnection(std::shared_ptr<IPCClientChannel> channel) override {
    channel->SetDelegate(this);
    accepted_ = channel;
  }
  void OnIPCChannelListen(int) override { listening_.set_value(); }

  std::shared_ptr<Looper> looper_;
  std::promise<void> connected_, listening_;
  std::shared_ptr<IPCClientChannel> accepted_;
};

class Client : public IPCClientChannel::Delegate {
 public:
  void OnIPCChannelConnected(IPCClientChannel*) override { connected.set_value(); }
  void OnIPCMessageReceived(IPCClientChannel*, std::shared_ptr<IPCMessage>) override {}
  void OnIPCChannelDisconnected(IPCClientChannel*) override {}
  std::promise<void> connected;
};

void BenchIpc() {
  char tmpl[] = "/tmp/dkw-ipc-bench-XXXXXX";
  if (!mkdtemp(tmpl))
    return;
  setenv("XDG_RUNTIME_DIR", tmpl, 1);
  auto io = CreateLooper();
  auto cb = CreateLooper();
  Echo echo(cb);
  auto server = CreateIPCServerChannel(
      std::make_unique<IPCServerChannel::Request>(IPCServerChannel::Request{"bench"}), io, &echo,
      cb);
  server->StartListen();
  echo.listening_.get_future().wait();
  Client client_delegate;
  auto client = CreateIPCClientChannel(
      std::make_unique<IPCClientChannel::Request>(IPCClientChannel::Request{"bench", nullptr}), io,
      cb);
  client->SetDelegate(&client_delegate);
  client->Connect();
  client_delegate.connected.get_future().wait();

  auto request = [] {
    auto r = std::make_unique<IPCMessage::Request>();
    r->message_type = 1;
    auto m = CreateIPCMessage(std::move(r));
    m->WriteString("{\"ping\":1}");
    return m;
  };
  const int rounds = 2000;
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::promise<void> done;
    client->Send(
        request(), [&](IPCMessage*, std::shared_ptr<IPCMessage>) { done.set_value(); }, cb);
    done.get_future().wait();
  }
  std::printf("ipc_round_trip_us %.1f\n", Us(Clock::now() - start) / rounds);

  const int in_flight = 10000;
  std::mutex m;
  std::condition_variable cv;
  int replies = 0;
  start = Clock::now();
  for (int i = 0; i < in_flight; ++i) {
    client->Send(
        request(),
        [&](IPCMessage*, std::shared_ptr<IPCMessage> r) {
          std::lock_guard l(m);
          replies += r ? 1 : 0;
          cv.notify_all();
        },
        cb);
  }
  {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(60), [&] { return replies == in_flight; });
  }
  std::printf("ipc_10000_in_flight_ms %.1f (replies %d)\n", Us(Clock::now() - start) / 1000.0,
              replies);
  client.reset();
  server.reset();
  echo.accepted_.reset();
  std::string rm = std::string("rm -rf ") + tmpl;
  (void)std::system(rm.c_str());

  // Raw Unix socket ping-pong between two threads, the floor under the channel.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    return;
  std::thread peer([&] {
    char b[32];
    for (int i = 0; i < rounds; ++i) {
      if (read(fds[1], b, 26) <= 0 || write(fds[1], b, 16) != 16)
        break;
    }
  });
  char msg[32] = {};
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (write(fds[0], msg, 26) != 26 || read(fds[0], msg, 16) <= 0)
      break;
  }
  std::printf("raw_socket_round_trip_us %.1f\n", Us(Clock::now() - start) / rounds);
  peer.join();
  close(fds[0]);
  close(fds[1]);
}

void BenchStore() {
  char tmpl[] = "/tmp/dkw-store-bench-XXXXXX";
  if (!mkdtemp(tmpl))
    return;
  for (int n : {100, 1000, 10000}) {
    auto store = NewStoreService();
    store->Init(tmpl, "kv" + std::to_string(n), "t");
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
      store->Put("key" + std::to_string(i), i);
    double put = n / (Us(Clock::now() - start) / 1e6);
    start = Clock::now();
    for (int i = 0; i < n; ++i) {
      Json::Value v;
      store->Get("key" + std::to_string(i), v);
    }
    double get = n / (Us(Clock::now() - start) / 1e6);
    std::printf("store_put_per_s_%d %.0f\nstore_get_per_s_%d %.0f\n", n, put, n, get);

    sqlite3* db = nullptr;
    std::string path = std::string(tmpl) + "/raw" + std::to_string(n) + ".db";
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (key TEXT, type INT, value TEXT, dataindex INT)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt *del, *ins, *sel;
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE key = ?", -1, &del, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, 1, ?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM t WHERE key = ? ORDER BY dataindex", -1, &sel, nullptr);
    start = Clock::now();
    for (int i = 0; i < n; ++i) {
      std::string key = "key" + std::to_string(i);
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_bind_text(del, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(del);
      sqlite3_reset(del);
      sqlite3_bind_text(ins, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 2, i);
      sqlite3_bind_int(ins, 3, i);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    put = n / (Us(Clock::now() - start) / 1e6);
    start = Clock::now();
    for (int i = 0; i < n; ++i) {
      std::string key = "key" + std::to_string(i);
      sqlite3_bind_text(sel, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(sel) == SQLITE_ROW) {
      }
      sqlite3_reset(sel);
    }
    get = n / (Us(Clock::now() - start) / 1e6);
    std::printf("raw_sqlite_put_per_s_%d %.0f\nraw_sqlite_get_per_s_%d %.0f\n", n, put, n, get);
    sqlite3_finalize(del);
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_close(db);
  }
  std::string rm = std::string("rm -rf ") + tmpl;
  (void)std::system(rm.c_str());
}

}  // namespace

// Options: --only ipc|store runs one half.
int main(int argc, char** argv) {
  lumora::log::SetLogLevel(3);
  lumora::log::SetLogPrintf(false);
  const std::string only = argc > 2 && std::string(argv[1]) == "--only" ? argv[2] : "";
  if (only.empty() || only == "ipc")
    BenchIpc();
  if (only.empty() || only == "store")
    BenchStore();
  return 0;
}
