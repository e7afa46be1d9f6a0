// Timed driver, one figure a line: login to room entered over WSS to the local cast-platform
// peer (login push, abilities 23 and 25, room 5, the conference signature over HTTPS, entry
// 7); one command round trip beside a raw WebSocket echo round trip against the casting
// network's echo peer in the same run; and the work of a recovery after the peer drops the
// channel, until logged in again, on the hand-driven clock with the reconnect delay stepped
// over apart from the other timers falling due in it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/net/websocket.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/service/account_service.h"
#include "dkw/service/cast_service.h"
#include "dkw/session.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumora::platform::CastService;
using lumora::platform::Session;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Waits for one completion code.
class Result {
 public:
  std::function<void(int)> Fn() {
    return [this](int code) {
      std::lock_guard<std::mutex> g(mutex_);
      code_ = code;
      done_ = true;
      cv_.notify_all();
    };
  }
  int Wait() {
    std::unique_lock<std::mutex> l(mutex_);
    if (!cv_.wait_for(l, std::chrono::seconds(20), [this] { return done_; }))
      return -1;
    done_ = false;
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  int code_ = 0;
};

bool Until(const std::function<bool()>& done) {
  auto until = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > until)
      return false;
    std::this_thread::yield();
  }
  return true;
}

class EchoClient : public lumora::base::WebSocketObserver {
 public:
  void OnConnect(lumora::base::WebSocket*) override {
    Note([this] { open = true; });
  }
  void OnError(lumora::base::WebSocket*, lumora::base::WebSocketErrorCode) override {
    Note([this] { failed = true; });
  }
  void OnRecvText(lumora::base::WebSocket*, const unsigned char*, size_t) override {
    Note([this] { ++echoes; });
  }
  void OnClose(lumora::base::WebSocket*, int32_t, const char*) override {
    Note([this] { failed = true; });
  }
  bool Wait(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::seconds(20), done);
  }
  void Note(const std::function<void()>& f) {
    std::lock_guard<std::mutex> g(mutex);
    f();
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool failed = false;
  size_t echoes = 0;
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  peers::TempDir dir("cast-room-bench");
  peers::TestCertificates certs = peers::makeTestCertificates(dir.path());
  lumora::testing::ScopedDataHome home;
  lumora::testing::CastPlatformPeer peer(dir.path());
  lumora::base::NetSettings net = lumora::base::GetNetSettings();
  net.tls_ca_file = certs.caCertPath;
  lumora::base::SetNetSettings(net);
  lumora::config::ConfigSettings s;
  s.public_key = peer.public_key();
  std::string host = "127.0.0.1:" + std::to_string(peer.port());
  s.account_host[0][0] = host;
  for (std::string& h : s.conference_host)
    h = host;
  lumora::config::SetConfigSettings(s);
  peer.Control("authcode auth-code-1");
  peer.Control("token tok-bench");
  lumora::platform::ManualClock clock;
  lumora::platform::ScopedClock scoped(&clock);
  lumora::testing::MainPump pump;

  auto* context = lumora::platform::LumoraContextImpl::GetInstance();
  context->SetUpEnv(lumora::kEnvProduction);
  lumora::InitializeParam init;
  init.lumora_app_type = 1;
  init.insid = 3;
  init.corpid = "corp-a";
  init.auth_code = "auth-code-1";
  context->Initialize(init);
  // Errors only: the figures are the session's work, not the console's.
  lumora::log::SetLogLevel(3);
  Session& session = *context->GetSession();
  {
    lumora::base::MutexGuard l(*session.mutex);
    session.login.app_id = "1400";
    session.login.user_id = "bench";
    session.login.sign = "sig-bench";
    session.login.device_name = "Bench Mac";
    session.login.corpid = "corp-a";
    session.login.insid = 3;
    session.login.token = "tok-bench";
  }
  CastService& cast = context->cast_service();
  Result r;

  // Login to room entered, from a closed channel each time.
  const int kRoads = 20;
  std::vector<double> roads;
  // Per step of the road (login, abilities 23 and 25, room, signature, entry), to see where the
  // time goes.
  const char* kSteps[] = {"login", "ability23", "ability25", "room", "signature", "entry"};
  std::vector<std::vector<double>> steps(6);
  for (int i = 0; i < kRoads; ++i) {
    const auto t0 = Clock::now();
    auto mark = Clock::now();
    auto step_done = [&](int k) {
      const auto now = Clock::now();
      steps[static_cast<size_t>(k)].push_back(Micros(now - mark) / 1000.0);
      mark = now;
    };
    cast.Login(lumora::LoginParam{}, r.Fn());
    int code = r.Wait();
    step_done(0);
    if (code == 0) {
      cast.UpdateAbilityInfo(r.Fn());
      code = r.Wait();
      step_done(1);
    }
    if (code == 0) {
      cast.GetAbilityInfo({"", "rx-bench"}, r.Fn());
      code = r.Wait();
      step_done(2);
    }
    if (code == 0) {
      cast.CreateRoom({}, r.Fn());
      code = r.Wait();
      step_done(3);
    }
    std::string confid, sign;
    if (code == 0) {
      {
        lumora::base::MutexGuard l(*session.mutex);
        confid = session.room.confid;
      }
      Result signed_up;
      context->account().ConferenceAuth(confid, [&](int c, const std::string& text) {
        sign = text;
        signed_up.Fn()(c);
      });
      code = signed_up.Wait();
      step_done(4);
    }
    if (code == 0) {
      cast.EnterRoom({confid, sign}, r.Fn());
      code = r.Wait();
      step_done(5);
    }
    const auto t1 = Clock::now();
    if (code != 0) {
      std::fprintf(stderr, "the road to a room failed with %d\n", code);
      return 1;
    }
    roads.push_back(Micros(t1 - t0) / 1000.0);
    if (i + 1 < kRoads) {
      cast.ExitRoom(r.Fn());
      r.Wait();
      cast.Logout();
      lumora::base::MutexGuard l(*session.mutex);
      session.is_login = false;
    }
    pump.Drain();
  }
  std::printf("cast_login_to_room_ms median %.2f (target < 50)\n", Median(roads));
  for (size_t k = 0; k < steps.size(); ++k)
    std::printf("cast_login_to_room_step_%s_ms median %.2f\n", kSteps[k], Median(steps[k]));

  // One command round trip in the room, beside a raw echo of the runtime's WebSocket client.
  const int kRounds = 300;
  std::vector<double> command;
  for (int i = 0; i < kRounds; ++i) {
    Result state;
    const auto t0 = Clock::now();
    cast.CheckUserState("rx-bench", "rx-app", [&](int c, int32_t) { state.Fn()(c); });
    state.Wait();
    command.push_back(Micros(Clock::now() - t0));
  }
  std::vector<double> echo;
  {
    auto ws_peer = lumora::base::testing::StartNetPeer("ws_server.py", dir.path());
    auto looper = lumora::base::CreateLooper();
    EchoClient obs;
    auto ws = lumora::base::CreateWebSocket(&obs, looper);
    std::string url = "wss://127.0.0.1:" + std::to_string(ws_peer->port()) + "/echo";
    ws->SetUrl(url.c_str());
    ws->Connect();
    if (!obs.Wait([&] { return obs.open || obs.failed; }) || !obs.open) {
      std::fprintf(stderr, "the echo channel did not open\n");
      return 1;
    }
    // A frame of the size of the command above.
    std::string frame(160, 'm');
    for (int i = 0; i < kRounds; ++i) {
      const auto t0 = Clock::now();
      ws->SendText(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
      obs.Wait([&] { return obs.echoes >= static_cast<size_t>(i + 1); });
      echo.push_back(Micros(Clock::now() - t0));
    }
    ws->Close(1000, "");
  }
  double cmd_us = Median(command);
  double echo_us = Median(echo);
  std::printf("cast_command_rtt_us median %.1f\n", cmd_us);
  std::printf("raw_ws_echo_rtt_us median %.1f\n", echo_us);
  std::printf("cast_command_rtt_ratio command/echo %.2f (target <= 1.5)\n",
              echo_us > 0 ? cmd_us / echo_us : 0);

  // Recovery after the peer drops the channel, the reconnect delay stepped over. Stepping it at
  // once also fires every other timer falling due in it (heartbeat, room-information retry,
  // message time-outs), whose work is not the recovery's: so the clock is first stepped to 1 ms
  // before the reconnect (those expiries run before Advance returns), and only the last
  // millisecond, which fires the reconnect, is timed with the new channel and login. The figure
  // with the other timers (the whole step timed) is printed beside it.
  const int kRecoveries = 10;
  auto online = [&] {
    lumora::base::MutexGuard l(*session.mutex);
    return session.is_online;
  };
  auto recover = [&](bool apart, double* ms) {
    peer.Control("wsdrop");
    if (!Until([&] { return !online() && cast.snapshot().reconnect_armed; })) {
      std::fprintf(stderr, "the drop was not seen\n");
      return false;
    }
    const int64_t delay = cast.snapshot().reconnect_delay;
    if (apart && delay > 1)
      clock.Advance(delay - 1);
    const auto t0 = Clock::now();
    clock.Advance(apart && delay > 1 ? 1 : delay);
    if (!Until(online)) {
      std::fprintf(stderr, "no login again\n");
      return false;
    }
    *ms = Micros(Clock::now() - t0) / 1000.0;
    pump.Drain();
    return true;
  };
  std::vector<double> with_timers, alone;
  for (int i = 0; i < kRecoveries; ++i) {
    double ms = 0;
    if (!recover(false, &ms))
      return 1;
    with_timers.push_back(ms);
    if (!recover(true, &ms))
      return 1;
    alone.push_back(ms);
  }
  std::printf("cast_recovery_step_with_due_timers_ms median %.2f\n", Median(with_timers));
  std::printf("cast_recovery_work_ms median %.2f (target < 20)\n", Median(alone));
  lumora::platform::LumoraContext::FreeInstance();
  pump.Drain();
  return 0;
}
