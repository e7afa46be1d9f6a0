// A video track's transport road between two engine processes (mx_road_host) over libuv UDP
// connections through the impairment proxy and the access server's room on loopback: the
// sending engine's room session (connector data path), the receiving engine's RTP receiver,
// jitter buffer and packetizer, the sending engine's packetizer, packet sender, send control,
// pacer and congestion controller. The NACKs, reports and transport-wide feedback travel back
// through the proxy; the packet sender answers NACKs with its own resends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "suite_test_path.h"

namespace {

using RhFigures = std::map<std::string, long long>;

// "KEY a=1 b=2 ..." lines of a host's output, by their first word (and second, for SECOND).
std::map<std::string, RhFigures> rh_parse(const std::vector<std::string>& lines) {
  std::map<std::string, RhFigures> out;
  for (const std::string& l : lines) {
    std::istringstream in(l);
    std::string key, word;
    in >> key;
    if (key == "SECOND") {
      std::string n;
      in >> n;
      key += " " + n;
    }
    RhFigures& f = out[key];
    while (in >> word) {
      size_t eq = word.find('=');
      if (eq != std::string::npos)
        f[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
    }
  }
  return out;
}

// The proxy's "STATS up lost=..." figures, in the same form.
RhFigures rh_proxy_stats(const std::vector<std::string>& lines, const std::string& dir) {
  for (const std::string& l : lines) {
    if (l.rfind("STATS " + dir + " ", 0) == 0)
      return rh_parse({l})["STATS"];
  }
  return {};
}

// How a process ended, as waitpid reported it.
std::string rh_status_text(int status) {
  if (status == -1)
    return "no status";
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The last lines a process printed, for a failure's message.
std::string rh_tail(const peers::PeerProcess& p, size_t n) {
  std::vector<std::string> lines = p.output();
  std::string t;
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
    t += "  " + lines[i] + "\n";
  return t.empty() ? "  (nothing)\n" : t;
}

struct RhHost {
  const char* name;
  peers::PeerProcess* proc;
  bool ended = false;
};

// Waits until every host has ended by itself with "DONE 0" and exit status 0. A host that ends
// otherwise, or the proxy (`keep`) ending first, ends the wait at once instead of leaving it to
// the guard: the text says who, how and what it printed last. Empty when all went well.
std::string rh_wait_ends(std::vector<RhHost> hosts,
                         peers::PeerProcess* keep,
                         std::chrono::seconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  for (;;) {
    bool all = true;
    for (RhHost& h : hosts) {
      if (h.ended)
        continue;
      if (h.proc->running()) {
        all = false;
        continue;
      }
      int status = h.proc->stop();  // reaped; this also reads the rest of its output
      h.ended = true;
      std::vector<std::string> out = h.proc->output();
      bool clean =
          WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty() && out.back() == "DONE 0";
      if (!clean) {
        return std::string(h.name) + " ended with " + rh_status_text(status) +
               "; its last output:\n" + rh_tail(*h.proc, 8);
      }
    }
    if (all)
      return {};
    if (keep && !keep->running()) {
      int status = keep->stop();  // the rest of its output is read before the tail is taken
      return "the proxy ended with " + rh_status_text(status) + " before the hosts; its last " +
             "output:\n" + rh_tail(*keep, 8);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::string t = "a host did not end within " + std::to_string(guard.count()) + " s:\n";
      for (RhHost& h : hosts)
        t +=
            std::string(h.name) + (h.ended ? " ended" : " still runs") + "\n" + rh_tail(*h.proc, 8);
      return t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One road: a receiving host, the access server whose room the sending host enters and which
// relays the room's media to the receiving host, the proxy in front of the access server, and
// the sending host, whose room session carries the road.
struct RhRoad {
  // The hosts' home: their engine logs stay in it and go with the road.
  peers::TempDir home{"road-home"};
  std::unique_ptr<peers::PeerProcess> recv, access, proxy, send;
  std::map<std::string, RhFigures> sent, received;
  RhFigures up;

  std::map<std::string, std::string> host_env() const {
    return {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file(".config")}};
  }

  void start(double seconds,
             const std::vector<std::string>& proxy_args,
             const std::vector<std::string>& send_args) {
    std::string host = std::string(SUITE_BINARY_DIR) + "/mavix/mx_road_host";
    // The receiver's time counts from its first datagram; it ends a second before the sender.
    peers::PeerProcess::Options r;
    r.argv = {host, "--role", "recv", "--seconds", std::to_string(seconds + 2)};
    r.env = host_env();
    recv = peers::PeerProcess::start(r);
    access = peers::PeerProcess::start(
        {"/usr/bin/python3",
         std::string(SUITE_SOURCE_DIR) + "/peers/access_server/access_server.py", "--proto-dir",
         std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_protos/proto", "--relay-to",
         "127.0.0.1:" + std::to_string(recv->port()), "--lifetime", "150"});
    std::vector<std::string> p = {
        "python3",       std::string(SUITE_SOURCE_DIR) + "/peers/netimpair/netimpair.py",
        "--target",      "127.0.0.1:" + std::to_string(access->port()),
        "--max-seconds", "120"};
    p.insert(p.end(), proxy_args.begin(), proxy_args.end());
    proxy = peers::PeerProcess::start(p);
    std::vector<std::string> s = {host,
                                  "--role",
                                  "send",
                                  "--port",
                                  std::to_string(proxy->port()),
                                  "--seconds",
                                  std::to_string(seconds)};
    s.insert(s.end(), send_args.begin(), send_args.end());
    peers::PeerProcess::Options o;
    o.argv = s;
    o.env = host_env();
    o.waitForPort = false;
    send = peers::PeerProcess::start(o);
  }
  // Both hosts end by themselves; the guard only bounds a host that hangs.
  void finish() {
    std::string failure = rh_wait_ends({{"the sender", send.get()}, {"the receiver", recv.get()}},
                                       proxy.get(), std::chrono::seconds(120));
    proxy->stop();
    access->stop();
    ASSERT_EQ("", failure);
    sent = rh_parse(send->output());
    received = rh_parse(recv->output());
    up = rh_proxy_stats(proxy->output(), "up");
  }
  // Everything the hosts and the proxy printed, for a failure's message.
  std::string transcript() const {
    std::string t;
    for (const auto* proc : {&send, &recv, &proxy, &access}) {
      for (const std::string& l : (*proc)->output())
        t += l + "\n";
    }
    return t;
  }
  // The seconds of the sender's run that saw acknowledgements, in order.
  std::vector<RhFigures> seconds() {
    std::map<int, RhFigures> by_second;
    for (const auto& [key, figures] : sent) {
      if (key.rfind("SECOND ", 0) == 0)
        by_second[std::atoi(key.c_str() + 7)] = figures;
    }
    std::vector<RhFigures> out;
    for (auto& [n, figures] : by_second) {
      if (figures["acks"] > 0)
        out.push_back(figures);
    }
    return out;
  }
  std::vector<RhFigures> first_seconds(size_t n) {
    std::vector<RhFigures> all = seconds();
    all.resize(std::min(n, all.size()));
    return all;
  }
  std::vector<RhFigures> last_seconds(size_t n) {
    std::vector<RhFigures> all = seconds();
    return {all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
  }
};

// The wait for the hosts: a host that dies ends it at once with its status and last lines,
// while the other host still runs; hosts that end with "DONE 0" let it pass.
TEST(RoadHosts, WaitEndsAtOnceWhenAHostDies) {
  struct {
    const char* name;
    const char* script;
    std::vector<std::string> want;  // parts of the failure text; none: no failure
  } cases[] = {
      {"exit status",
       "echo last words; exit 3",
       {"the sender ended with exit status 3", "last words"}},
      {"signal",
       "echo last words; kill -KILL $$",
       {"the sender ended with killed by signal 9", "last words"}},
      {"exit 0 without DONE 0", "echo DONE 1", {"exit status 0", "DONE 1"}},
      {"clean end", "echo figures; echo DONE 0", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::PeerProcess::Options o;
    o.waitForPort = false;
    o.argv = {"/bin/sh", "-c", c.script};
    auto dying = peers::PeerProcess::start(o);
    // The other host: ends by itself at once in the clean case, else runs far past the guard.
    o.argv = {"/bin/sh", "-c", c.want.empty() ? "echo DONE 0" : "exec sleep 600"};
    auto other = peers::PeerProcess::start(o);
    o.argv = {"/bin/sh", "-c", "exec sleep 600"};
    auto proxy = peers::PeerProcess::start(o);
    std::string failure = rh_wait_ends({{"the sender", dying.get()}, {"the receiver", other.get()}},
                                       proxy.get(), std::chrono::seconds(300));
    for (const std::string& part : c.want)
      EXPECT_NE(std::string::npos, failure.find(part)) << failure;
    if (c.want.empty()) {
      EXPECT_EQ("", failure);
    } else {
      EXPECT_TRUE(other->running());  // not waited for
    }
    EXPECT_TRUE(proxy->running());
  }
}

// The proxy ending before the hosts ends the wait too.
TEST(RoadHosts, WaitEndsWhenTheProxyDies) {
  peers::PeerProcess::Options o;
  o.waitForPort = false;
  o.argv = {"/bin/sh", "-c", "exec sleep 600"};
  auto host = peers::PeerProcess::start(o);
  o.argv = {"/bin/sh", "-c", "echo STATS none; exit 4"};
  auto proxy = peers::PeerProcess::start(o);
  std::string failure =
      rh_wait_ends({{"the sender", host.get()}}, proxy.get(), std::chrono::seconds(300));
  EXPECT_NE(std::string::npos, failure.find("the proxy ended with exit status 4")) << failure;
  EXPECT_NE(std::string::npos, failure.find("STATS none")) << failure;
  EXPECT_TRUE(host->running());
}

TEST(RoadHosts, NackRecoversHeldPacketsFeedbackReachesGccPackagesLeaveInOrder) {
  RhRoad road;
  road.start(5, {"--loss", "0.05", "--jitter-ms", "30", "--seed", "45"}, {});
  road.finish();
  SCOPED_TRACE(road.transcript());
  RhFigures& s = road.sent["SEND"];
  RhFigures& r = road.received["RECV"];
  // The proxy lost packets; the receiver asked for them and the packet sender sent them again.
  EXPECT_GT(road.up["lost"], 0);
  EXPECT_GT(s["nacked"], 0);
  EXPECT_GT(s["resent"], 0);
  // Every package that left the receiver's jitter buffer left whole, once and in order, and none
  // after the first frame was skipped (the room's entry goes first through the proxy, so which
  // datagrams it loses moves; a loss in the first frame may outlast the jitter buffer's start
  // target, as the package count below allows): the sender outlives the receiver and the receiver's
  // requests leave without waiting for a later packet, so a packet lost at the very end is asked
  // for and resent too.
  EXPECT_EQ(0, r["disorder"]);
  EXPECT_EQ(0, r["corrupt"]);
  EXPECT_EQ(0, r["gaps"] - r["first_frame_gaps"]);
  // The stream's first packets wait the jitter buffer's delay target, so those the jitter put
  // behind a later one still leave. Only the first frame may lose packages: nothing can ask for
  // a packet sent before the first one that arrived, nor wait for one later than the target.
  EXPECT_GE(r["packages"], s["packages"] - s["first_frame"]);
  EXPECT_GT(s["first_frame"], 0);
  // The transport-wide feedback reached the controller, which decided on it.
  EXPECT_GT(s["acked"], s["packets"] / 2);
  EXPECT_EQ(s["acked"], s["decisions"]);
}

// The controller's rule keeps its delay-based rate not valid for its first 15 s (the encoder
// stays at its floor meanwhile), so the road runs 22 s. Without a limit on the way the encoder
// bitrate then rises to the cap and stays there, with next to no queueing delay.
TEST(RoadHostRates, GccEncoderBitrateRisesToTheCapOnAnOpenRoad) {
  RhRoad open;
  open.start(22, {}, {});
  open.finish();
  SCOPED_TRACE(open.transcript());
  std::vector<RhFigures> early = open.first_seconds(10);
  ASSERT_EQ(10u, early.size());
  for (RhFigures& sec : early)
    EXPECT_EQ(1228800, sec["enc_max"]);  // the floor, while the rate is not valid
  std::vector<RhFigures> top = open.last_seconds(3);
  ASSERT_EQ(3u, top.size());
  for (RhFigures& sec : top) {
    EXPECT_EQ(2560000, sec["enc_min"]);  // the cap
    EXPECT_LT(sec["queue_max"], 200);
  }
  EXPECT_EQ(0, open.received["RECV"]["gaps"]);
}

// gcc behind a 1.8 Mbit/s link with a 64-datagram drop-tail queue. Every transmission, a resend
// too, carries a transport-wide number of its own, so feedback on a resend never counts a lost
// original as acknowledged. After its 15 s at the floor the encoder bitrate overshoots to the cap
// while the queue fills, then comes back and stays about the link: a decrease never goes below
// the acknowledged payload rate (just under the link), so every second dips below the link and
// the mean stays within 5 % of it. The queueing delay stays within what the full queue holds (64
// datagrams at 1.8 Mbit/s, about 340 ms).
TEST(RoadHostRates, GccEncoderBitrateSettlesAtARateLimitedLink) {
  RhRoad road;
  road.start(32, {"--rate-kbps", "1800", "--queue", "64", "--seed", "45"}, {});
  road.finish();
  SCOPED_TRACE(road.transcript());
  std::vector<RhFigures> early = road.first_seconds(10);
  ASSERT_EQ(10u, early.size());
  for (RhFigures& sec : early)
    EXPECT_EQ(1228800, sec["enc_max"]);
  std::vector<RhFigures> secs = road.seconds();
  ASSERT_GE(secs.size(), 30u);
  long long peak = 0;
  for (size_t i = 15; i < secs.size(); ++i)
    peak = std::max(peak, secs[i]["enc_max"]);
  EXPECT_GT(peak, 1800000) << "the controller never probed above the link";
  // The settled seconds before the road's last one: in that one the road ends and the link's
  // queue drains (under the sanitizers it once fell from about 270 datagrams to 63 there while
  // the feedback went on, and the controller, finding no queueing delay, rose to the cap).
  std::vector<RhFigures> settled = road.last_seconds(6);
  ASSERT_EQ(6u, settled.size());
  settled.pop_back();
  long long enc_sum = 0;
  for (RhFigures& sec : settled) {
    EXPECT_LT(sec["enc_min"], 1800000);
    EXPECT_LT(sec["enc_max"], 2560000);
    EXPECT_LT(sec["queue_max"], 500);
    enc_sum += sec["enc_last"];
  }
  EXPECT_LE(enc_sum / 5, 1800000 * 105 / 100);
  RhFigures& r = road.received["RECV"];
  EXPECT_EQ(0, r["disorder"]);
  EXPECT_EQ(0, r["corrupt"]);
  EXPECT_GT(r["packages"], 0);
}

// What gcc is told of the road: every decision carries the send socket's throughput, which the
// room session copies from its access connection's rate (in the record's kbps, 1024 bit/s). gcc
// behind a 1.8 Mbit/s link whose queue (3000 datagrams, about 15 s) takes the overshoot after
// the 15 s at the floor without a drop, so the road runs without resends. While the encoder sits
// at its floor the sending rate is that floor and the packets' headers (104..120 % of the floor,
// a mean over seconds 2..9). From the 25th second on the rate follows the link: the median of
// those seconds is the link's rate within 20 % either way (1.44..2.16 Mbit/s; the encoder's floor
// and cap, 1.23 and 2.56 Mbit/s, both lie outside). A median, as gcc overshoots by turns: an
// acknowledged rate above the maximum it tracks puts its increase back to multiplicative, and
// the road then carries up to 2.8 Mbit/s until the queueing delay brings it down (after the 20th
// second in 11 of 30 runs, for 9 s at most); a mean of the seconds from the 20th on reached
// 131 % of the link. The median of the 25 or so seconds stands an overshoot of 12.
TEST(RoadHostRates, GccSendingRateFollowsARateLimitedLink) {
  const long long link = 1800000, enc_floor = 1228800;  // bit/s
  RhRoad road;
  road.start(50, {"--rate-kbps", "1800", "--queue", "3000", "--seed", "45"}, {});
  road.finish();
  SCOPED_TRACE(road.transcript());
  // The premise: the queue never overflowed.
  EXPECT_EQ(0, road.up["overflow"]);
  std::vector<RhFigures> secs = road.seconds();
  ASSERT_GE(secs.size(), 48u);
  // Each second's reading in bit/s; a second without a reading fails.
  auto readings = [&secs](size_t from, size_t to, const char* key) {
    std::vector<long long> out;
    for (size_t i = from; i < to; ++i) {
      SCOPED_TRACE(i);
      EXPECT_GT(secs[i][std::string(key) + "_min"], 0);
      out.push_back(secs[i][key] * 1024);
    }
    return out;
  };
  // The first two seconds' decisions may come before the first reading of the socket.
  for (size_t i = 2; i < 10; ++i)
    EXPECT_EQ(enc_floor, secs[i]["enc_max"]);
  std::vector<long long> early = readings(2, 10, "sending");
  long long at_floor = std::accumulate(early.begin(), early.end(), 0LL) / 8;
  // The headers add about 9 %, so the figure is the socket's, not the encoder's.
  EXPECT_GE(at_floor, enc_floor * 104 / 100);
  EXPECT_LE(at_floor, enc_floor * 120 / 100);
  // The seconds from the 25th to the one before the road's last, in which it ends.
  std::vector<long long> later = readings(25, secs.size() - 1, "sending");
  std::vector<long long> sorted = later;
  std::sort(sorted.begin(), sorted.end());
  long long at_link = sorted[sorted.size() / 2];
  EXPECT_GE(at_link, link * 80 / 100);
  EXPECT_LE(at_link, link * 120 / 100);
  // The receive rate reaches the controller too: what comes back is the road's feedback (about
  // 27 kbit/s), a small part of what goes out, and it comes every second.
  std::vector<long long> back = readings(25, secs.size() - 1, "receiving");
  long long receiving =
      std::accumulate(back.begin(), back.end(), 0LL) / static_cast<long long>(back.size());
  EXPECT_LT(receiving, at_link / 10);
  // The figures, for the test's record.
  std::string text;
  for (RhFigures& sec : secs)
    text += std::to_string(sec["sending"]) + " ";
  RecordProperty("sending_kbps_by_second", text);
  RecordProperty("sending_at_floor_bps", std::to_string(at_floor));
  RecordProperty("sending_at_link_bps", std::to_string(at_link));
  RecordProperty("receiving_at_link_bps", std::to_string(receiving));
  RhFigures& r = road.received["RECV"];
  EXPECT_EQ(0, r["gaps"]);
  EXPECT_GT(r["packages"], 0);
}

// mbbr behind a 1.8 Mbit/s link with a 64-datagram drop-tail queue. Its rules, as the road
// shows them: one decision a 100 ms tick at most (driven by the acknowledgements), every one of
// algorithm type 1, the encoder bitrate never below 307 200 bit/s and the pacing rate never below
// 1 000 000 bit/s (976 kbit/s), the retransmission time-out it writes within 200..2000 ms. Its
// encoder bitrate follows the link instead of its 3.6 Mbit/s cap, and the road keeps every
// package that leaves whole and in order.
TEST(RoadHostRates, MbbrFollowsARateLimitedLink) {
  RhRoad road;
  road.start(10, {"--rate-kbps", "1800", "--queue", "64", "--seed", "45"}, {"--cc", "mbbr"});
  road.finish();
  SCOPED_TRACE(road.transcript());
  RhFigures& s = road.sent["SEND"];
  EXPECT_GT(s["decisions"], 0);
  EXPECT_EQ(0, s["other_alg"]);
  EXPECT_GE(s["rto"], 200);
  EXPECT_LE(s["rto"], 2000);
  std::vector<RhFigures> secs = road.seconds();
  ASSERT_GE(secs.size(), 8u);
  long long enc_sum = 0, enc_n = 0;
  for (size_t i = 0; i < secs.size(); ++i) {
    RhFigures& sec = secs[i];
    SCOPED_TRACE(i);
    EXPECT_LE(sec["decisions"], 11);  // ticks of 100 ms, a second's edges on either side
    if (sec["decisions"] == 0)
      continue;
    EXPECT_GE(sec["enc_min"], 307200);
    EXPECT_GE(sec["pacing_min"], 976);
    if (i >= 3) {
      enc_sum += sec["enc_last"];
      ++enc_n;
    }
  }
  ASSERT_GT(enc_n, 0);
  EXPECT_LE(enc_sum / enc_n, 1800000 * 115 / 100);
  RhFigures& r = road.received["RECV"];
  EXPECT_EQ(0, r["disorder"]);
  EXPECT_EQ(0, r["corrupt"]);
  EXPECT_GT(r["packages"], 0);
}

}  // namespace
