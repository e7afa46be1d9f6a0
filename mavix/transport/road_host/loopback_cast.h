// The loopback cast's set-up, shared by its end-to-end tests and its benchmark: an Xvfb screen,
// the pattern peer drawing over all of it, the access server (its quality push asks a member
// that starts sharing for 1920x1080 at 30 fps), the impairment proxy in front of it for the
// sender, and two member hosts (mx_road_host --role member): the receiver decodes with
// automatic receive and reads the pattern from every decoded frame, the sender shares the
// screen. What the hosts print is read back here.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/harness/peer_process.h"

namespace mx_loopback_cast {

// The room configuration both members read from their documents folder: 30 fps, and the
// stream decoder asks for a key frame when frames cannot be decoded.
inline const char* room_conf() {
  return R"({"data": {"scheme": 3, "conf": [{"role": "user", "video": {"fps": 30, )"
         R"("request_i_frame": 1}}]}})";
}
constexpr const char* kRoomConfName = "1400046799.conf";

// Makes `home` the members' home (HOME and XDG_CONFIG_HOME) with the room configuration in its
// documents folder.
inline void prepare_home(const std::string& home) {
  mkdir((home + "/Documents").c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  std::ofstream(home + "/Documents/" + kRoomConfName) << room_conf();
}

// A frame is named by its capture time (the sender engine's CLOCK_MONOTONIC ms, low 32 bits),
// which the sender assigns once per frame and the receiver's decoded frame carries: unlike the
// pattern's counter, which stands on every frame grabbed before the pattern draws again.
struct Encoded {
  long long counter, ts_ms;
  long long now_us;    // when the codec handed the frame on (CLOCK_MONOTONIC)
  bool reissue;        // encoded again by the encoder while the capture stalled
  long long captured;  // of a reissue: the frames the capture had handed over before it
  // The capture time in CLOCK_MONOTONIC microseconds: the start of the ms it was stamped in.
  long long capture_us() const {
    const long long now_ms = now_us / 1000;
    const auto behind =
        static_cast<uint32_t>(static_cast<uint32_t>(now_ms) - static_cast<uint32_t>(ts_ms));
    return (now_ms - behind) * 1000;
  }
};
struct Decoded {
  long long counter, stamp_us, now_us, width, height;
  long long cap_ms;  // the capture time the sender gave the frame
};

// Where a frame was when on its way (CLOCK_MONOTONIC us, 0 where not seen), by its capture time:
// the sender's capture hand-over, stream encoder input and first and last packet handed towards
// the network; the receiver's first and last package of the frame at the jitter buffer, the
// frame handed to the stream decoder and its decoded picture.
struct SendStage {
  long long ts, captured, encoder_in, sent_first, sent_last, packets;
};
struct RecvStage {
  long long ts, recv_first, recv_last, decoder_in, decoder_out, packages;
};

// The share's track stops with its capture, so the frames encoded in the last moment before
// that stop may be cut with it: those encoded within this many ms of it.
constexpr int32_t kCutMs = 200;
// Whether capture time `a` comes after `b` (both ms, low 32 bits).
inline bool later(long long a, long long b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) > 0;
}

// The value of ` key=` in a line, or -1.
inline long long field(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 2);
}

// An Xvfb of its own (`screen` like "1920x1080x24"); its display name is ":" + the first line.
inline std::unique_ptr<peers::PeerProcess> start_xvfb(const std::string& screen) {
  peers::PeerProcess::Options x;
  x.argv = {"sh", "-c",
            "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 " + screen + " 2>/dev/null"};
  x.waitForPort = false;
  auto p = peers::PeerProcess::start(x);
  return p->waitForOutput("", std::chrono::seconds(20)) ? std::move(p) : nullptr;
}
inline std::string display_of(const peers::PeerProcess& xvfb) {
  return ":" + xvfb.output().front();
}

// The pattern over the whole 1920x1080 screen at `rate` frames a second (below 1: a still screen
// that changes every 1 / rate seconds); null when it did not draw. With `log_draws` it prints
// "DRAWN <counter> <us>" once the server has each frame.
inline std::unique_ptr<peers::PeerProcess> start_pattern(const std::string& binary_dir,
                                                         const std::string& display,
                                                         const std::string& rate = "30",
                                                         bool log_draws = false) {
  peers::PeerProcess::Options p;
  p.argv = {binary_dir + "/peers/screen_pattern/screen_pattern", "--rate", rate, "--geometry",
            "1920x1080+0+0"};
  if (log_draws)
    p.argv.push_back("--log-draws");
  p.env["DISPLAY"] = display;
  p.waitForPort = false;
  auto proc = peers::PeerProcess::start(p);
  return proc->waitForOutput("WINDOW", std::chrono::seconds(10)) ? std::move(proc) : nullptr;
}

// Waits (bounded) for a process to end by itself: its exit status, -1 when it had to be ended.
inline int wait_exit(peers::PeerProcess* p, std::chrono::seconds guard) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (p->running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool ended = !p->running();
  const int status = p->stop();
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Road {
  std::unique_ptr<peers::PeerProcess> access, proxy, recv, send;
  int sent_status = -1, received_status = -1;
  // Added to each host's environment (such as its own PulseAudio server).
  std::map<std::string, std::string> recv_env, send_env;
  // The codec type the room's quality push asks the sharing member for: 5 H.264 High, 6 H.265
  // Main, 7 H.265 range extensions.
  int share_engine = 5;
  // The encode mode of that push (7: the screen-content mode, whose software H.265 encodes on
  // more threads).
  int share_enc_mode = 4;
  // Above 0 the share lasts at least `seconds` and until the sender has encoded this many
  // frames (at most kFramesBoundS more), however fast the machine lets it encode. The receiver
  // stays until the sender has ended and it has decoded the last frame encoded more than kCutMs
  // before the capture stopped (with a window of its own, which takes the frames, until the
  // sender has ended), however long the sender took to join; kFramesBoundS bounds its wait.
  size_t least_frames = 0;
  // Non-empty: the proxy and the room's relay print "LATE" lines for RTP of this payload type
  // ("PT:MS", peers/harness/late_watch.py).
  std::string watch_late;
  // When the sender was started (CLOCK_MONOTONIC us): the cast's start as its user sees it.
  long long send_started_us = -1;
  static constexpr int kFramesBoundS = 60;

  // The room, the proxy with `impairment`, the receiver (with `receiver_extra`), then the sender
  // (with `sender_extra`) sharing `display` for `seconds`; returns once both hosts have ended
  // (false when the receiver never entered the room). With `lan` both members' LAN relays bind
  // to 127.0.0.1 and the sender's relay is pointed at the receiver's host channel: the accepted
  // share enables it.
  // How long the room and the proxy live: `least_s`, or long enough for a longer cast and its
  // start and end (a long run's road must not end under it).
  static int lifetime_s(double seconds, int least_s) {
    return std::max(least_s, static_cast<int>(seconds) + 2 * kFramesBoundS + 60);
  }
  bool run(const std::string& source_dir,
           const std::string& binary_dir,
           const std::string& display,
           double seconds,
           const std::vector<std::string>& impairment,
           const std::vector<std::string>& receiver_extra = {},
           bool lan = false,
           const std::vector<std::string>& sender_extra = {}) {
    access = peers::PeerProcess::start(
        {"/usr/bin/python3", source_dir + "/peers/access_server/access_server.py", "--proto-dir",
         source_dir + "/mavix/plugins/av_protos/proto", "--member-flag", "0x21", "--share-quality",
         "1920x1080x30x4000", "--share-engine", std::to_string(share_engine), "--share-enc-mode",
         std::to_string(share_enc_mode), "--lifetime", std::to_string(lifetime_s(seconds, 300)),
         "--watch-late", watch_late});
    std::vector<std::string> np = {
        "/usr/bin/python3", source_dir + "/peers/netimpair/netimpair.py",
        "--target",         "127.0.0.1:" + std::to_string(access->port()),
        "--max-seconds",    std::to_string(lifetime_s(seconds, 240))};
    np.insert(np.end(), impairment.begin(), impairment.end());
    if (!watch_late.empty())
      np.insert(np.end(), {"--watch-late", watch_late});
    proxy = peers::PeerProcess::start(np);
    const std::string host = binary_dir + "/mavix/mx_road_host";
    const double share_seconds = least_frames > 0 ? seconds + kFramesBoundS : seconds;
    peers::PeerProcess::Options r;
    r.argv = {host,
              "--role",
              "member",
              "--port",
              std::to_string(access->port()),
              "--account",
              "10002",
              "--auto-recv",
              "1",
              "--watch",
              "1",
              "--seconds",
              std::to_string(share_seconds + 2 * kFramesBoundS)};
    r.argv.insert(r.argv.end(), receiver_extra.begin(), receiver_extra.end());
    if (lan)
      r.argv.insert(r.argv.end(), {"--lan-ip", "127.0.0.1", "--lan-peer", "127.0.0.1:0"});
    r.waitForPort = false;
    r.env = recv_env;
    recv = peers::PeerProcess::start(r);
    if (!recv->waitForOutput("EVENT channel type=2", std::chrono::seconds(30)))
      return false;
    std::vector<std::string> sender_lan;
    if (lan) {
      long long port = -1;
      for (const std::string& l : recv->output()) {
        if (l.rfind("LANHOST ", 0) == 0)
          port = field(l, "port");
      }
      if (port <= 0)
        return false;
      sender_lan = {"--lan-ip", "127.0.0.1", "--lan-peer", "127.0.0.1:" + std::to_string(port)};
    }
    peers::PeerProcess::Options s;
    s.argv = {host,    "--role",  "member", "--port",    std::to_string(proxy->port()), "--account",
              "10001", "--share", "1",      "--seconds", std::to_string(share_seconds)};
    s.argv.insert(s.argv.end(), sender_lan.begin(), sender_lan.end());
    s.argv.insert(s.argv.end(), sender_extra.begin(), sender_extra.end());
    s.env = send_env;
    s.env["DISPLAY"] = display;
    s.waitForPort = false;
    send_started_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    send = peers::PeerProcess::start(s);
    if (least_frames > 0)
      end_share_after(seconds);
    sent_status = wait_exit(send.get(), std::chrono::seconds(static_cast<int>(share_seconds) + 90));
    end_watch(std::find(receiver_extra.begin(), receiver_extra.end(), "--show") ==
              receiver_extra.end());
    received_status = wait_exit(recv.get(), std::chrono::seconds(30));
    proxy->stop();
    access->stop();
    return true;
  }

  // Tells the sharing member to leave (SIGUSR1) once it has shared for `seconds` and encoded
  // least_frames frames; it leaves by itself at its bound.
  void end_share_after(double seconds) {
    const auto poll = std::chrono::milliseconds(50);
    while (send->running() && !send->waitForOutput("SHARE ", poll)) {
    }
    const auto shared = std::chrono::steady_clock::now();
    const auto least = std::chrono::duration<double>(seconds);
    while (send->running()) {
      if (std::chrono::steady_clock::now() - shared >= least &&
          encoded(true).size() >= least_frames) {
        kill(send->pid(), SIGUSR1);
        return;
      }
      std::this_thread::sleep_for(poll);
    }
  }
  // Once the sender has ended, tells the receiver to leave; `frames`: once it has also decoded
  // the last frame encoded more than kCutMs before the capture stopped (what came later may be
  // cut anyway).
  void end_watch(bool frames) {
    const long long stop = share_stop_ms();
    long long last = -1;
    for (const Encoded& e : encoded(true)) {
      if (stop >= 0 && static_cast<int32_t>(static_cast<uint32_t>(stop) -
                                            static_cast<uint32_t>(e.ts_ms)) > kCutMs)
        last = e.ts_ms;
    }
    auto has_it = [&] {
      const std::vector<Decoded> got = decoded();
      return std::any_of(got.begin(), got.end(),
                         [&](const Decoded& d) { return !later(last, d.cap_ms); });
    };
    while (frames && last >= 0 && recv->running() && !has_it())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (recv->running())
      kill(recv->pid(), SIGUSR1);
  }

  // The frames the sender's codec handed on, in order. When the capture stalls the encoder
  // encodes the frame it holds again, under a new capture time that no captured frame had
  // ("ENCODED unknown"): with `reissues` such a package counts as a repeat of the frame before
  // it (counter -1 when none came before), without them it is left out.
  std::vector<Encoded> encoded(bool reissues = false) const {
    std::vector<Encoded> out;
    for (const std::string& l : send->output()) {
      if (l.rfind("ENCODED n=", 0) == 0)
        out.push_back({field(l, "n"), field(l, "ts"), field(l, "now"), false, -1});
      else if (reissues && l.rfind("ENCODED unknown ", 0) == 0)
        out.push_back({out.empty() ? -1 : out.back().counter, field(l, "ts"), field(l, "now"), true,
                       field(l, "captured")});
    }
    return out;
  }
  // When the sender's capture stopped, on the frames' capture clock (ms, 32 bits); -1 if never.
  long long share_stop_ms() const {
    for (const std::string& l : send->output()) {
      if (l.rfind("SHARESTOP ", 0) == 0)
        return field(l, "ts");
    }
    return -1;
  }
  std::vector<Decoded> decoded() const {
    std::vector<Decoded> out;
    for (const std::string& l : recv->output()) {
      if (l.rfind("DECODED ", 0) == 0)
        out.push_back({field(l, "n"), field(l, "stamp"), field(l, "now"), field(l, "w"),
                       field(l, "h"), field(l, "cap")});
    }
    return out;
  }
  // The receiver's PSNR-Y of the frames it compared with the pattern (--psnr), in dB.
  std::vector<double> psnr_y() const {
    std::vector<double> out;
    for (const std::string& l : recv->output()) {
      if (l.rfind("PSNR ", 0) != 0)
        continue;
      const size_t at = l.find(" db=");
      if (at != std::string::npos)
        out.push_back(std::atof(l.c_str() + at + 4));
    }
    return out;
  }
  std::vector<SendStage> send_stages() const {
    std::vector<SendStage> out;
    for (const std::string& l : send->output()) {
      if (l.rfind("STAGE send ", 0) == 0)
        out.push_back({field(l, "ts"), field(l, "captured"), field(l, "encoder_in"),
                       field(l, "sent_first"), field(l, "sent_last"), field(l, "packets")});
    }
    return out;
  }
  std::vector<RecvStage> recv_stages() const {
    std::vector<RecvStage> out;
    for (const std::string& l : recv->output()) {
      if (l.rfind("STAGE recv ", 0) == 0)
        out.push_back({field(l, "ts"), field(l, "recv_first"), field(l, "recv_last"),
                       field(l, "decoder_in"), field(l, "decoder_out"), field(l, "packages")});
    }
    return out;
  }
  // The lines of a member's engine log (the file it printed as "LOG <path>") that hold `what`.
  static std::vector<std::string> log_lines(const peers::PeerProcess& member,
                                            const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& l : member.output()) {
      if (l.rfind("LOG ", 0) != 0)
        continue;
      std::ifstream in(l.substr(4));
      for (std::string line; std::getline(in, line);) {
        if (line.find(what) != std::string::npos)
          out.push_back(line);
      }
    }
    return out;
  }
  // The member's ratings: {now (CLOCK_MONOTONIC us), send state, receive state} per report.
  struct Rating {
    long long now_us, send, recv;
  };
  static std::vector<Rating> ratings(const peers::PeerProcess& member) {
    std::vector<Rating> out;
    for (const std::string& l : member.output()) {
      if (l.rfind("RATING ", 0) == 0)
        out.push_back({field(l, "now"), field(l, "send"), field(l, "recv")});
    }
    return out;
  }
  // The proxy's loss window in CLOCK_MONOTONIC microseconds ({-1, -1} without one).
  std::pair<long long, long long> loss_window() const {
    for (const std::string& l : proxy->output()) {
      if (l.rfind("LOSSWINDOW", 0) == 0)
        return {field(l, "from"), field(l, "until")};
    }
    return {-1, -1};
  }
};

}  // namespace mx_loopback_cast
