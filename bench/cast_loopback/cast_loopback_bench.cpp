// The loopback cast at 1920x1080 and 30 fps: an Xvfb screen with the pattern peer drawing its
// counter and CLOCK_MONOTONIC stamp, the access server (whose quality push asks the sharing
// member for 1920x1080 at 30 fps), the impairment proxy in front of it for the sender, and two
// engine processes (mx_road_host --role member): the sender shares the screen, the receiver
// decodes and reads the pattern back from every frame "event.stream" hands it.
//
// Figures, one a line:
// - clean run: the rate at which encoded frames left, glass-to-glass latency (pattern stamp to
//   the receiver's clock when the frame is delivered; both processes share CLOCK_MONOTONIC),
//   median and p95, and the encoded frames never decoded;
// - clean run's stages: the medians of draw to capture, capture to encoded and encoded to
//   decoded;
// - H.265 run: the clean run again with the room asking for H.265 (codec type 6), the same
//   figures and how far its median lies above the H.264 one's; then once more in the
//   screen-content encode mode (7), which gives the software H.265 encoder four threads, and
//   beside it that encoder driven directly on the pattern with the same tools on one thread and
//   on four (encode ms a picture and their ratio; at the share's rate, at QP 20 and along the
//   encoder control's fixed QPs); then the room asking for codec type 7 (the range extensions)
//   in encode mode 7; for these H.265 casts the decoded pictures' PSNR-Y against the pattern
//   their counter names (every 10th frame, median and lowest), and the two of mode 7 side by
//   side (h265_type6_psnr_db, h265_type7_psnr_db);
// - for each of these three: the trace of a frame's way (the hosts' stage taps and the H.265
//   adaptors' own log lines, see trace());
// - loaded run: the clean run again beside one busy process per core the benchmark may use
//   (its CPU affinity), its latency and stages and its median over the clean one's;
// - still run (the pattern changes every 2 s): the first decoded frame of each change, from the
//   pattern's stamp (median and maximum), and the same stages;
// - lossy run (5 % random loss for 10 s): the share of the frames encoded during the loss that
//   were shown and their latency, the frames lost over the run, and the time from the end of
//   the loss until frames flow without gaps;
// - beside them: the engine's x264 adaptor and the x264 CLI encoding a sequence of the same
//   pattern at 1920x1080 with the nearest settings (frames per second).
// Usage: bench_cast_loopback [seconds of the clean run]   (default 12)
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "LibEncoder/h265_enc.h"
#include "bench/bench_load.h"
#include "bench/h264_soft_encoder/h264_adaptor_pass.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/screen_pattern/pattern_code.h"
#include "transport/road_host/loopback_cast.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kFps = 30;
constexpr int kKbps = 4000;
constexpr double kLossFrom = 3;  // s after the sender's first datagram
constexpr double kLossFor = 10;
constexpr double kStillFor = 21;  // ten changes of the still screen

using mx_loopback_cast::Decoded;
using mx_loopback_cast::Encoded;

struct Run {
  std::vector<Encoded> encoded;
  std::vector<Decoded> decoded;
  std::vector<mx_loopback_cast::SendStage> send_stages;
  std::vector<mx_loopback_cast::RecvStage> recv_stages;
  // The engines' own lines: the H.265 adaptors' encode and decode figures, the stream decoder's
  // set-up (its threads).
  std::vector<std::string> encode_stats, decode_stats, decoder_init;
  std::vector<double> psnr_y;  // the receiver's, of the frames it compared (--psnr)
  long long loss_from_us = -1, loss_until_us = -1;
  bool ok = false;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty())
    return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// What a road reached before it stopped: the peers that started, and whether the receiver was
// in the room.
std::string reached(const mx_loopback_cast::Road& road) {
  std::string r;
  for (const auto& [peer, name] :
       {std::pair{road.access.get(), "access server"}, std::pair{road.proxy.get(), "proxy"},
        std::pair{road.recv.get(), "receiver"}, std::pair{road.send.get(), "sender"}}) {
    if (peer)
      r += std::string(r.empty() ? "" : ", ") + name;
  }
  if (road.recv && road.recv->waitForOutput("EVENT channel type=2", std::chrono::milliseconds(0)))
    r += ", receiver in the room";
  return r.empty() ? "nothing" : r;
}

// One cast `name` of `seconds` through the proxy with `impairment`, the room asking for codec
// type `engine` (5 H.264, 6 H.265 Main, 7 H.265 range extensions) in encode mode `enc_mode`;
// with `psnr` the receiver compares every 10th decoded frame with the pattern. A peer that does
// not start ends only this cast, said with what it reached.
Run cast(const char* name,
         const std::string& display,
         double seconds,
         const std::vector<std::string>& impairment,
         int engine = 5,
         int enc_mode = 4,
         bool psnr = false) {
  Run r;
  mx_loopback_cast::Road road;
  road.share_engine = engine;
  road.share_enc_mode = enc_mode;
  bool entered = false;
  try {
    entered =
        road.run(MX_BENCH_SOURCE_DIR, MX_BENCH_BINARY_DIR, display, seconds, impairment,
                 psnr ? std::vector<std::string>{"--psnr", "10"} : std::vector<std::string>{});
  } catch (const std::exception& e) {
    printf("%s.start_failure %s (reached: %s)\n", name, e.what(), reached(road).c_str());
    return r;
  }
  if (!entered) {
    printf("%s.start_failure the receiver did not enter the room (reached: %s)\n", name,
           reached(road).c_str());
    return r;
  }
  r.encoded = road.encoded();
  r.decoded = road.decoded();
  r.send_stages = road.send_stages();
  r.recv_stages = road.recv_stages();
  r.encode_stats = mx_loopback_cast::Road::log_lines(*road.send, "encode stats:");
  r.decode_stats = mx_loopback_cast::Road::log_lines(*road.recv, "decode stats:");
  r.decoder_init = mx_loopback_cast::Road::log_lines(*road.recv, "Init.Sucess:");
  r.psnr_y = road.psnr_y();
  std::tie(r.loss_from_us, r.loss_until_us) = road.loss_window();
  r.ok = road.sent_status == 0 && road.received_status == 0 && !r.encoded.empty();
  if (!r.ok)
    printf("%s.run_failure the cast did not run through (%zu encoded, %zu decoded)\n", name,
           r.encoded.size(), r.decoded.size());
  return r;
}

void latency(const char* name, const std::vector<Decoded>& frames) {
  std::vector<double> ms;
  for (const Decoded& d : frames)
    ms.push_back(static_cast<double>(d.now_us - d.stamp_us) / 1000.0);
  printf("%s.latency_median_ms %.1f\n", name, quantile(ms, 0.5));
  printf("%s.latency_p95_ms %.1f\n", name, quantile(ms, 0.95));
}

// The encoded frames never decoded.
std::vector<Encoded> lost_frames(const Run& r) {
  std::multiset<long long> got;
  for (const Decoded& d : r.decoded)
    got.insert(d.counter);
  std::vector<Encoded> out;
  for (const Encoded& e : r.encoded) {
    auto it = got.find(e.counter);
    if (it == got.end())
      out.push_back(e);
    else
      got.erase(it);
  }
  return out;
}
long long lost(const Run& r) {
  return static_cast<long long>(lost_frames(r).size());
}

// Where the clean latency goes, per frame shown (medians, ms): from the pattern's drawing to the
// capture's delivery (the wait for the capture's next grab, the grab and its conversion), from
// there to the codec handing the frame on (the encoder's queue and the encode), and from there
// to the receiver's decoded frame (packetizing, pacing, the access server's relay, the receive
// road's buffers, the decode). A frame is matched with its first encoding and its first decoding
// (the held frame's keep-alive encodings come later).
void stages(const char* name, const Run& r) {
  std::map<long long, const Encoded*> first;
  for (const Encoded& e : r.encoded)
    first.emplace(e.counter, &e);
  std::vector<double> capture, encode, deliver;
  std::set<long long> seen;
  for (const Decoded& d : r.decoded) {
    auto it = first.find(d.counter);
    if (it == first.end() || it->second->now_us < 0 || !seen.insert(d.counter).second)
      continue;
    const Encoded& e = *it->second;
    capture.push_back(static_cast<double>(e.ts_ms * 1000 - d.stamp_us) / 1000.0);
    encode.push_back(static_cast<double>(e.now_us - e.ts_ms * 1000) / 1000.0);
    deliver.push_back(static_cast<double>(d.now_us - e.now_us) / 1000.0);
  }
  printf("%s.stage_draw_to_capture_ms %.1f\n", name, quantile(capture, 0.5));
  printf("%s.stage_capture_to_encoded_ms %.1f\n", name, quantile(encode, 0.5));
  printf("%s.stage_encoded_to_decoded_ms %.1f\n", name, quantile(deliver, 0.5));
}

// The number after " key=" in a line (-1 when absent).
double value(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 2);
}
// The mean of `key` over the adaptor's stats lines, each weighted by its `count` field.
double weighted(const std::vector<std::string>& lines, const char* key, const char* count) {
  double sum = 0, n = 0;
  for (const std::string& l : lines) {
    const double c = value(l, count), v = value(l, key);
    if (c > 0 && v >= 0)
      sum += c * v, n += c;
  }
  return n > 0 ? sum / n : -1;
}
// How many of `in` lie strictly between a and b (`in` sorted).
long long between(const std::vector<long long>& in, long long a, long long b) {
  return std::lower_bound(in.begin(), in.end(), b) - std::upper_bound(in.begin(), in.end(), a);
}

// The way of each frame shown, stage by stage (medians, ms), from the hosts' stage taps: the
// capture's hand-over to the stream encoder's input (the capture cell's and the data splitter's
// part), the stream encoder's input to its package (the wait for the encode before it and the
// encode; pictures held: frames handed to the encoder after this one, and encoded too, before
// its package came: a one-frame wait behind a running encode makes 1, an encoder that keeps
// pictures back makes that many on every frame), the
// package to the packet sender handing its first and last packet on (packetizing, FEC and the
// pacer), the first packet sent to the frame reaching the stream decoder (the loopback road
// through the proxy and the access server's relay, the frame's remaining packets and the jitter
// buffer), the decoder's input to its picture (the decoder's queue and the decode; pictures
// held as for the encoder) and the picture to the host's frame (the core thread's hand-over).
// Beside them the H.265 adaptors' own figures, from the engines' logs.
void trace(const char* name, const Run& r) {
  std::map<long long, const Encoded*> first;
  for (const Encoded& e : r.encoded)
    first.emplace(e.ts_ms, &e);
  std::map<long long, const mx_loopback_cast::SendStage*> send;
  std::map<long long, const mx_loopback_cast::RecvStage*> recv;
  // The inputs of the frames that came out (a frame the stream encoder replaced by a newer one
  // before its encode is not one the encoder held).
  std::vector<long long> enc_in, dec_in;
  for (const auto& s : r.send_stages) {
    send[s.ts] = &s;
    if (s.encoder_in > 0 && first.count(s.ts))
      enc_in.push_back(s.encoder_in);
  }
  for (const auto& s : r.recv_stages) {
    recv[s.ts] = &s;
    if (s.decoder_in > 0 && s.decoder_out > 0)
      dec_in.push_back(s.decoder_in);
  }
  std::sort(enc_in.begin(), enc_in.end());
  std::sort(dec_in.begin(), dec_in.end());
  std::vector<double> to_enc, enc, enc_held, to_sent, sent_span, to_dec, net, jitter, dec, dec_held,
      hand;
  std::set<long long> seen;
  auto ms = [](long long from, long long to) { return static_cast<double>(to - from) / 1000.0; };
  for (const Decoded& d : r.decoded) {
    const long long ts = d.cap_ms;
    auto e = first.find(ts);
    auto s = send.find(ts);
    auto v = recv.find(ts);
    if (e == first.end() || s == send.end() || v == recv.end() || !seen.insert(ts).second)
      continue;
    const mx_loopback_cast::SendStage& st = *s->second;
    const mx_loopback_cast::RecvStage& rt = *v->second;
    const long long encoded = e->second->now_us;
    if (st.captured > 0 && st.encoder_in > 0)
      to_enc.push_back(ms(st.captured, st.encoder_in));
    if (st.encoder_in > 0) {
      enc.push_back(ms(st.encoder_in, encoded));
      enc_held.push_back(static_cast<double>(between(enc_in, st.encoder_in, encoded)));
    }
    if (st.sent_first > 0) {
      to_sent.push_back(ms(encoded, st.sent_first));
      sent_span.push_back(ms(st.sent_first, st.sent_last));
    }
    if (st.sent_first > 0 && rt.decoder_in > 0) {
      to_dec.push_back(ms(st.sent_first, rt.decoder_in));
      if (rt.recv_first > 0) {
        net.push_back(ms(st.sent_first, rt.recv_first));
        jitter.push_back(ms(rt.recv_first, rt.decoder_in));
      }
    }
    if (rt.decoder_in > 0 && rt.decoder_out > 0) {
      dec.push_back(ms(rt.decoder_in, rt.decoder_out));
      dec_held.push_back(static_cast<double>(between(dec_in, rt.decoder_in, rt.decoder_out)));
    }
    if (rt.decoder_out > 0)
      hand.push_back(ms(rt.decoder_out, d.now_us));
  }
  printf("%s.trace_frames %zu\n", name, enc.size());
  printf("%s.trace_capture_to_encoder_in_ms %.2f\n", name, quantile(to_enc, 0.5));
  printf("%s.trace_encoder_in_to_encoded_ms %.2f\n", name, quantile(enc, 0.5));
  printf("%s.trace_encoder_pictures_held_median_max %.0f %.0f\n", name, quantile(enc_held, 0.5),
         quantile(enc_held, 1.0));
  printf("%s.trace_encoded_to_first_sent_ms %.2f\n", name, quantile(to_sent, 0.5));
  printf("%s.trace_first_to_last_sent_ms %.2f\n", name, quantile(sent_span, 0.5));
  printf("%s.trace_first_sent_to_decoder_in_ms %.2f\n", name, quantile(to_dec, 0.5));
  printf("%s.trace_first_sent_to_first_received_ms %.2f\n", name, quantile(net, 0.5));
  printf("%s.trace_first_received_to_decoder_in_ms %.2f\n", name, quantile(jitter, 0.5));
  printf("%s.trace_decoder_in_to_out_ms %.2f\n", name, quantile(dec, 0.5));
  printf("%s.trace_decoder_pictures_held_median_max %.0f %.0f\n", name, quantile(dec_held, 0.5),
         quantile(dec_held, 1.0));
  printf("%s.trace_decoder_out_to_delivered_ms %.2f\n", name, quantile(hand, 0.5));
  if (!r.encode_stats.empty()) {
    const auto& last = r.encode_stats.back();
    printf("%s.encoder_encode_ms %.2f\n", name, weighted(r.encode_stats, "encode_ms", "pictures"));
    printf("%s.encoder_convert_ms %.2f\n", name,
           weighted(r.encode_stats, "convert_ms", "pictures"));
    printf("%s.encoder_threads %.0f wavefront %.0f\n", name, value(last, "threads"),
           value(last, "wavefront"));
    printf("%s.encoder_row_above_wait_ms %.2f\n", name,
           weighted(r.encode_stats, "row_above_wait_ms", "pictures"));
    printf("%s.encoder_thread_wait_ms %.2f\n", name,
           weighted(r.encode_stats, "thread_wait_ms", "pictures"));
  }
  if (!r.decode_stats.empty()) {
    double packets = 0, none = 0, several = 0;
    for (const std::string& l : r.decode_stats) {
      packets += std::max(0.0, value(l, "packets"));
      none += std::max(0.0, value(l, "without_picture"));
      several += std::max(0.0, value(l, "several"));
    }
    const std::string& last = r.decode_stats.back();
    const size_t type = last.find(" thread_type=");
    printf("%s.decoder_decode_ms %.2f\n", name, weighted(r.decode_stats, "decode_ms", "packets"));
    printf("%s.decoder_copy_ms %.2f\n", name, weighted(r.decode_stats, "copy_ms", "pictures"));
    printf("%s.decoder_packets %.0f without_picture %.0f several %.0f\n", name, packets, none,
           several);
    printf("%s.decoder_threads %.0f %s\n", name, value(last, "threads"),
           type == std::string::npos ? "?" : last.substr(type + 13).c_str());
  } else if (!r.decoder_init.empty()) {
    const std::string& l = r.decoder_init.back();
    const size_t at = l.find(" threads:");
    printf("%s.decoder_threads %.0f\n", name, at == std::string::npos ? -1 : std::atof(&l[at + 9]));
  }
}

// The decoded pictures' PSNR-Y against the pattern: median and lowest, and how many were
// compared; the median (-1 without any).
double report_psnr(const char* name, const Run& r) {
  const double median = quantile(r.psnr_y, 0.5);
  printf("%s.psnr_y_db median %.2f lowest %.2f frames %zu\n", name, median,
         r.psnr_y.empty() ? -1.0 : *std::min_element(r.psnr_y.begin(), r.psnr_y.end()),
         r.psnr_y.size());
  return median;
}

void report_clean(const char* name, const Run& r) {
  const double span = static_cast<double>(r.encoded.back().ts_ms - r.encoded.front().ts_ms);
  printf("%s.frames_encoded %zu\n", name, r.encoded.size());
  printf("%s.sent_fps %.1f\n", name,
         span > 0 ? static_cast<double>(r.encoded.size() - 1) * 1000.0 / span : 0.0);
  printf("%s.frames_decoded %zu\n", name, r.decoded.size());
  printf("%s.frames_lost %lld\n", name, lost(r));
  latency(name, r.decoded);
  stages(name, r);
  trace(name, r);
}

std::vector<double> latencies_ms(const Run& r) {
  std::vector<double> ms;
  for (const Decoded& d : r.decoded)
    ms.push_back(static_cast<double>(d.now_us - d.stamp_us) / 1000.0);
  return ms;
}

void report_loaded(const Run& r, const Run& clean, size_t spinners) {
  printf("loaded.spinners %zu\n", spinners);
  printf("loaded.frames_encoded %zu\n", r.encoded.size());
  printf("loaded.frames_decoded %zu\n", r.decoded.size());
  printf("loaded.frames_lost %lld\n", lost(r));
  latency("loaded", r.decoded);
  stages("loaded", r);
  const double q = quantile(latencies_ms(clean), 0.5);
  printf("loaded.median_over_clean %.2f\n", q > 0 ? quantile(latencies_ms(r), 0.5) / q : -1.0);
}

// The still screen: the pattern changes once every few seconds and the encoder keeps the held
// frame alive in between. Per change, the first decoded frame that shows it (the first change
// of the run, which starts the share, is left out).
void report_still(const Run& r) {
  std::map<long long, double> first;
  for (const Decoded& d : r.decoded)
    first.emplace(d.counter, static_cast<double>(d.now_us - d.stamp_us) / 1000.0);
  std::vector<double> ms;
  for (auto it = first.begin(); it != first.end(); ++it) {
    if (it != first.begin())
      ms.push_back(it->second);
  }
  printf("still.changes %zu\n", ms.size());
  printf("still.frames_decoded %zu\n", r.decoded.size());
  printf("still.first_change_median_ms %.1f\n", quantile(ms, 0.5));
  printf("still.first_change_max_ms %.1f\n",
         ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end()));
  stages("still", r);
}

void report_lossy(const Run& r) {
  printf("loss5.frames_encoded %zu\n", r.encoded.size());
  printf("loss5.frames_decoded %zu\n", r.decoded.size());
  printf("loss5.frames_lost %lld\n", lost(r));
  if (r.loss_from_us < 0) {
    printf("loss5.window none\n");
    return;
  }
  // Where the lost frames were captured: before, during or after the loss.
  long long where[3] = {0, 0, 0};
  for (const Encoded& e : lost_frames(r))
    ++where[e.ts_ms * 1000 < r.loss_from_us ? 0 : e.ts_ms * 1000 < r.loss_until_us ? 1 : 2];
  printf("loss5.frames_lost_before_during_after %lld %lld %lld\n", where[0], where[1], where[2]);
  // The frames captured during the loss (the capture stamp is the engine's CLOCK_MONOTONIC ms).
  std::set<long long> during;
  for (const Encoded& e : r.encoded) {
    if (e.ts_ms * 1000 >= r.loss_from_us && e.ts_ms * 1000 < r.loss_until_us)
      during.insert(e.counter);
  }
  // The share counts distinct frames on both sides: a frame handed on again (a repeat while
  // its successor is awaited) is one frame shown, and a lost one cannot hide behind it.
  std::vector<Decoded> shown;
  std::set<long long> shown_counters;
  for (const Decoded& d : r.decoded) {
    if (during.count(d.counter) && shown_counters.insert(d.counter).second)
      shown.push_back(d);
  }
  printf("loss5.encoded_during_loss %zu\n", during.size());
  printf("loss5.shown_during_loss %zu\n", shown_counters.size());
  printf("loss5.shown_share_during_loss %.3f\n",
         during.empty() ? 0.0 : static_cast<double>(shown_counters.size()) / during.size());
  latency("loss5.during_loss", shown);
  // Recovery: the first frame delivered after the loss from which every later encoded frame is
  // decoded in order, up to the end of the run.
  std::vector<long long> enc;
  for (const Encoded& e : r.encoded)
    enc.push_back(e.counter);
  long long recovered_at = -1;
  for (size_t i = 0; i < r.decoded.size(); ++i) {
    if (r.decoded[i].now_us < r.loss_until_us)
      continue;
    auto at = std::find(enc.begin(), enc.end(), r.decoded[i].counter);
    if (at == enc.end())
      continue;
    std::vector<long long> rest(at, enc.end());
    std::vector<long long> got;
    for (size_t k = i; k < r.decoded.size(); ++k)
      got.push_back(r.decoded[k].counter);
    if (rest == got) {
      recovered_at = r.decoded[i].now_us;
      break;
    }
  }
  if (recovered_at < 0)
    printf("loss5.recovery_ms none (gaps to the end)\n");
  else
    printf("loss5.recovery_ms %.1f\n", static_cast<double>(recovered_at - r.loss_until_us) / 1000);
}

// The pattern as screen_pattern draws it, in I420: the counter and stamp rows of blocks, grey
// below, and the white bar moving one block a frame.
void fill_pattern(uint8_t* f, uint32_t n, uint64_t stamp) {
  const int block = peers::screen_pattern::kDefaultBlock;
  uint8_t* y = f;
  std::memset(y, 128, static_cast<size_t>(kW) * kH);
  std::memset(y + kW * kH, 128, static_cast<size_t>(kW) * kH / 2);
  auto bits = [&](uint64_t v, int count, int row) {
    for (int i = 0; i < count; ++i) {
      const uint8_t on = ((v >> (count - 1 - i)) & 1) ? 235 : 16;
      for (int r = row * block; r < (row + 1) * block; ++r)
        std::memset(y + r * kW + i * block, on, block);
    }
  };
  bits(n, peers::screen_pattern::kCounterBits, 0);
  bits(stamp, peers::screen_pattern::kTimeBits, 1);
  const int bar_w = 4 * block;
  const int x = static_cast<int>((static_cast<long>(n) * block) % (kW - bar_w));
  for (int r = 2 * block; r < kH; ++r)
    std::memset(y + r * kW + x, 235, bar_w);
}

// The adaptor's encode rate at the share's settings (frames per second inside the calls).
double adaptor_fps(const std::vector<uint8_t>& yuv, int frames) {
  std::vector<bool> dropped;
  std::vector<uint8_t> stream;
  const double s =
      bench_h264::adaptor_pass(yuv, frames, {kW, kH, kKbps, kFps, 18, 40}, &dropped, &stream);
  return s > 0 ? frames / s : -1;
}

// Encode ms a picture of the H.265 encoder as encode mode 7 opens it (its tools) on `threads`
// threads over `frames` pictures of the pattern: at the share's bitrate and QP range (qp 0), at
// the fixed QP `qp`, or (qp -1) at the fixed QP the encoder control walks it down in while it
// spends far fewer bits than it may, 36, 32, ... 16, a step a picture and again; -1 when it
// refuses.
double mode7_encode_ms(const std::vector<uint8_t>& yuv, int frames, int threads, int qp) {
  auto walk = [](int i) { return 36 - 4 * (i % 6); };
  CH265Encoder enc;
  CH265Encoder::Settings s;
  s.width = kW;
  s.height = kH;
  s.bitrate = kKbps;
  s.frameRate = kFps;
  s.threads = threads;
  s.qpMin = qp > 0 ? qp : (qp < 0 ? walk(0) : 18);
  s.qpMax = qp > 0 ? qp : (qp < 0 ? walk(0) : 40);
  s.preset = 4;  // encode mode 7: preset 4 with the screen-content switches
  s.preset7 = 1;
  if (!enc.Open(s))
    return -1;
  const size_t picture = static_cast<size_t>(kW) * kH * 3 / 2;
  double total = 0;
  for (int i = 0; i < frames; ++i) {
    const uint8_t* out = nullptr;
    uint32_t size = 0;
    if (qp < 0 && i > 0) {
      s.qpMin = s.qpMax = walk(i);
      if (!enc.Reconfigure(s))
        return -1;
    }
    const auto t0 = Clock::now();
    if (!enc.Encode(yuv.data() + static_cast<size_t>(i) * picture, i == 0 ? 0 : 1, &out, &size))
      return -1;
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return total * 1000 / frames;
}

// The x264 CLI on the same sequence: one thread, no B frames or lookahead, the adaptor's motion
// search, bitrate, VBV and QP range (the rate includes reading the file).
double cli_fps(const std::string& dir, const std::vector<uint8_t>& yuv, int frames) {
  const std::string in = dir + "/pattern.yuv", out = dir + "/pattern.264";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f || std::fwrite(yuv.data(), 1, yuv.size(), f) != yuv.size()) {
    if (f)
      std::fclose(f);
    return -1;
  }
  std::fclose(f);
  const std::string cmd =
      "x264 --quiet --threads 1 --bframes 0 --rc-lookahead 0 --no-mbtree --sync-lookahead 0"
      " --subme 0 --me dia --ref 3 --partitions i4x4,p8x8 --trellis 0 --no-mixed-refs"
      " --weightp 0 --keyint infinite --bitrate " +
      std::to_string(kKbps) + " --vbv-maxrate " + std::to_string(kKbps) + " --vbv-bufsize " +
      std::to_string(kKbps * 3 / 10) + " --qpmin 18 --qpmax 40 --fps " + std::to_string(kFps) +
      " --input-res 1920x1080 -o " + out + " " + in + " 2>/dev/null";
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  unlink(in.c_str());
  unlink(out.c_str());
  return rc == 0 && s > 0 ? frames / s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Each figure is out as it is measured: a later failure, or an end by a signal, loses none.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::max(4.0, std::atof(argv[1])) : 12.0;
  peers::TempDir home("cast-bench");
  mx_loopback_cast::prepare_home(home.path());
  mkdir(home.file("logs").c_str(), 0700);
  auto xvfb = mx_loopback_cast::start_xvfb("1920x1080x24");
  if (!xvfb) {
    fprintf(stderr, "no Xvfb\n");
    return 2;
  }
  const std::string display = mx_loopback_cast::display_of(*xvfb);
  auto pattern = mx_loopback_cast::start_pattern(MX_BENCH_BINARY_DIR, display);
  if (!pattern) {
    fprintf(stderr, "no pattern\n");
    return 2;
  }
  printf("size %dx%d asked_fps %d kbps %d\n", kW, kH, kFps, kKbps);
  Run clean = cast("clean", display, seconds, {});
  if (!clean.ok)
    return 1;
  report_clean("clean", clean);

  {
    // The same clean cast with the room asking for H.265: the engine's own encoder through its
    // adaptor, "vk h265decoder" at the receiver.
    Run h265 = cast("h265", display, seconds, {}, 6, 4, true);
    if (h265.ok) {
      report_clean("h265", h265);
      report_psnr("h265", h265);
      printf("h265.median_minus_h264_ms %.1f\n",
             quantile(latencies_ms(h265), 0.5) - quantile(latencies_ms(clean), 0.5));
    }
  }
  {
    // H.265 again with the room asking for the screen-content encode mode (7), in which the
    // encoder control opens the software H.265 encoder with four threads at 1080 lines: the
    // wavefront's rows and their waits.
    // A cast in that mode of one codec type: its figures, and its pictures' PSNR-Y (-1 when the
    // cast failed).
    const auto mode7_cast = [&](const char* name, int codec_type) {
      Run run = cast(name, display, seconds, {}, codec_type, 7, true);
      if (!run.ok)
        return -1.0;
      report_clean(name, run);
      const double psnr = report_psnr(name, run);
      printf("%s.median_minus_h264_ms %.1f\n", name,
             quantile(latencies_ms(run), 0.5) - quantile(latencies_ms(clean), 0.5));
      return psnr;
    };
    const double type6_psnr = mode7_cast("h265_mode7", 6);
    // Beside it the same encoder with the same tools driven directly on the pattern, on one
    // thread and on the cast's four: at the share's open settings, at a fixed QP, and along the
    // fixed QPs the encoder control walks it through.
    const int frames = 60;
    std::vector<uint8_t> yuv(static_cast<size_t>(kW) * kH * 3 / 2 * frames);
    for (int i = 0; i < frames; ++i)
      fill_pattern(yuv.data() + static_cast<size_t>(i) * kW * kH * 3 / 2, static_cast<uint32_t>(i),
                   33333ull * static_cast<uint64_t>(i));
    for (int qp : {0, 20, -1}) {
      const std::string at = qp > 0 ? "qp" + std::to_string(qp) : (qp < 0 ? "qp_walk" : "rate");
      const double one = mode7_encode_ms(yuv, frames, 1, qp);
      const double four = mode7_encode_ms(yuv, frames, 4, qp);
      printf("h265_mode7.direct_%s_encode_ms_1_thread %.2f\n", at.c_str(), one);
      printf("h265_mode7.direct_%s_encode_ms_4_threads %.2f\n", at.c_str(), four);
      printf("h265_mode7.direct_%s_4_over_1 %.2f\n", at.c_str(), one > 0 ? four / one : -1);
    }
    // The room asking for the range extensions (codec type 7) in the same mode: the same
    // encoder in that profile, the same decoder.
    const double type7_psnr = mode7_cast("h265_type7", 7);
    printf("h265_type6_psnr_db %.2f\n", type6_psnr);
    printf("h265_type7_psnr_db %.2f\n", type7_psnr);
  }
  {
    // The same cast with every core it may use kept busy.
    BenchLoad load(seconds + 40);
    Run loaded = cast("loaded", display, seconds, {});
    const size_t spinners = load.size();
    if (loaded.ok)
      report_loaded(loaded, clean, spinners);
  }
  // The first change after 2 s of still screen: the pattern redrawn every 2 s.
  pattern->stop();
  pattern = mx_loopback_cast::start_pattern(MX_BENCH_BINARY_DIR, display, "0.5");
  if (!pattern) {
    fprintf(stderr, "no still pattern\n");
    return 2;
  }
  Run still = cast("still", display, kStillFor, {});
  if (still.ok)
    report_still(still);
  pattern->stop();
  pattern = mx_loopback_cast::start_pattern(MX_BENCH_BINARY_DIR, display);
  if (!pattern) {
    fprintf(stderr, "no pattern\n");
    return 2;
  }
  char window[64];
  snprintf(window, sizeof window, "%g:%g", kLossFrom, kLossFrom + kLossFor);
  Run lossy = cast("loss5", display, kLossFrom + kLossFor + 5,
                   {"--loss", "0.05", "--recover", "1.0", "--seed", "5", "--loss-window", window});
  if (lossy.ok)
    report_lossy(lossy);

  const int frames = 150;
  std::vector<uint8_t> yuv(static_cast<size_t>(kW) * kH * 3 / 2 * frames);
  for (int i = 0; i < frames; ++i)
    fill_pattern(yuv.data() + static_cast<size_t>(i) * kW * kH * 3 / 2, static_cast<uint32_t>(i),
                 33333ull * static_cast<uint64_t>(i));
  printf("reference.frames %d\n", frames);
  printf("reference.adaptor_fps %.1f\n", adaptor_fps(yuv, frames));
  printf("reference.x264_cli_fps %.1f\n", cli_fps(home.path(), yuv, frames));
  return 0;
}
