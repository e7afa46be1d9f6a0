// Screen capture of a 1920x1080 screen at 30 fps on a private Xvfb showing the moving pattern:
// per frame, the CPU time of this process and of the X server and the time from the start of
// the grab to the frame's arrival on "s_out", for 'BGRA' and NV12 frames of the engine's
// screen-capture device, beside a bare XShm GetImage loop at the same rate and the started
// engine with nothing captured; runs alternate and the medians are printed.
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_load.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "media/mx_media_frame.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "platform/display/monitor_id.h"
#include "platform/displaystream/display_stream.h"
#include "suite_test_path.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 150;  // five seconds at 30 fps
constexpr int kRounds = 5;

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ServerCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i == 12 || i == 13)
      ticks += std::stod(field);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Figures {
  double cpu_ms, server_ms, latency_median_us, latency_p95_us;
};

void Print(const char* name, const Figures& f) {
  printf("%s.cpu_ms_per_frame %.3f\n", name, f.cpu_ms);
  printf("%s.server_cpu_ms_per_frame %.3f\n", name, f.server_ms);
  printf("%s.grab_to_out_us_median %.0f\n", name, f.latency_median_us);
  printf("%s.grab_to_out_us_p95 %.0f\n", name, f.latency_p95_us);
}

Figures FromLatencies(std::vector<int64_t> lat, double cpu, double server, int frames) {
  std::sort(lat.begin(), lat.end());
  Figures f{cpu / frames, server / frames, 0, 0};
  if (!lat.empty()) {
    f.latency_median_us = static_cast<double>(lat[lat.size() / 2]);
    f.latency_p95_us = static_cast<double>(lat[lat.size() * 95 / 100]);
  }
  return f;
}

// XShm GetImage of the whole screen into one segment, paced at 30 fps.
Figures BareLoop(const std::string& display, pid_t server) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  size_t bytes = static_cast<size_t>(s->width_in_pixels) * s->height_in_pixels * 4;
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* addr = shmat(id, nullptr, 0);
  uint32_t seg = xcb_generate_id(c);
  free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(id), 0)));
  shmctl(id, IPC_RMID, nullptr);
  // One grab first, so that neither side pays for touching the segment in the figures.
  free(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
      nullptr));
  std::vector<int64_t> lat;
  double cpu0 = ProcessCpuMs(), srv0 = ServerCpuMs(server);
  auto next = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(33333);
    int64_t t0 = NowUs();
    free(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        nullptr));
    lat.push_back(NowUs() - t0);
  }
  Figures f = FromLatencies(lat, ProcessCpuMs() - cpu0, ServerCpuMs(server) - srv0, kFrames);
  xcb_disconnect(c);
  shmdt(addr);
  return f;
}

struct Seen {
  std::mutex m;
  std::vector<int64_t> latency;
};

int32_t OnOut(void* user, void* data) {
  auto* f = static_cast<mx_media_frame*>(data);
  if (f->type != MX_FRAME_VIDEO)
    return 0;
  int64_t grab = platform::displaystream::DisplayStream::CurrentGrabTimeUs();
  if (grab == 0)
    return 0;
  auto* s = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> l(s->m);
  s->latency.push_back(NowUs() - grab);
  return 0;
}

void Pump(int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    mavix_cycle(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Figures Device(const std::string& device, int32_t format, pid_t server) {
  mx_variant_s* pref = mx_variant_new_dict();
  mx_vdict_set_int32(pref, "format", format);
  mx_vdict_set_int32(pref, "width", 1920);
  mx_vdict_set_int32(pref, "height", 1080);
  mx_vdict_set_int32(pref, "fps", 30);
  mavix_set_property("preference.screen-capture", pref);
  mx_variant_release(pref);
  std::string path = "device.screen-capture." + device;
  mx_cell* cell = mx_cell_find(path.c_str());
  Seen seen;
  mx_signal_connect(mx_cell_signal_get(cell, "s_out"), OnOut, &seen);
  int cookie = 0;
  mx_variant_s* start = mx_variant_new_dict();
  mx_vdict_set_ptr(start, "cookie", &cookie);
  mx_vdict_set_bool(start, "start", true);
  mavix_set_property((path + ".dev-start").c_str(), start);
  // The first frames touch the stream's buffers for the first time: not counted.
  Pump(1500);
  {
    std::lock_guard<std::mutex> l(seen.m);
    seen.latency.clear();
  }
  double cpu0 = ProcessCpuMs(), srv0 = ServerCpuMs(server);
  auto end = Clock::now() + std::chrono::seconds(30);
  size_t n = 0;
  while (Clock::now() < end && n < static_cast<size_t>(kFrames)) {
    Pump(50);
    std::lock_guard<std::mutex> l(seen.m);
    n = seen.latency.size();
  }
  double cpu = ProcessCpuMs() - cpu0, srv = ServerCpuMs(server) - srv0;
  mx_vdict_set_bool(start, "start", false);
  mavix_set_property((path + ".dev-start").c_str(), start);
  mx_variant_release(start);
  Pump(300);
  mx_signal_disconnect(mx_cell_signal_get(cell, "s_out"), OnOut, &seen);
  std::lock_guard<std::mutex> l(seen.m);
  return FromLatencies(seen.latency, cpu, srv, std::max<int>(1, static_cast<int>(n)));
}

Figures Median(std::vector<Figures> runs) {
  auto pick = [&](double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : runs)
      v.push_back(f.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {pick(&Figures::cpu_ms), pick(&Figures::server_ms), pick(&Figures::latency_median_us),
          pick(&Figures::latency_p95_us)};
}

// The started engine with no device running, pumped as during the device runs, over the time
// of kFrames frames: what the host's cycle and the engine's own threads cost without capture.
Figures EngineIdle(pid_t server) {
  double cpu0 = ProcessCpuMs(), srv0 = ServerCpuMs(server);
  Pump(kFrames * 1000 / 30);
  return {(ProcessCpuMs() - cpu0) / kFrames, (ServerCpuMs(server) - srv0) / kFrames, 0, 0};
}

}  // namespace

int main() {
  peers::PeerProcess::Options x;
  x.argv = {"sh", "-c",
            "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1920x1080x24 2>/dev/null"};
  x.waitForPort = false;
  auto xvfb = peers::PeerProcess::start(x);
  if (!xvfb->waitForOutput("", std::chrono::seconds(20)))
    return 1;
  std::string display = ":" + xvfb->output().front();
  setenv("DISPLAY", display.c_str(), 1);
  peers::PeerProcess::Options p;
  p.argv = {std::string(SUITE_BINARY_DIR) + "/peers/screen_pattern/screen_pattern", "--rate", "60"};
  p.env["DISPLAY"] = display;
  p.waitForPort = false;
  auto pattern = peers::PeerProcess::start(p);
  if (!pattern->waitForOutput("WINDOW", std::chrono::seconds(10)))
    return 1;
  pid_t server = xvfb->pid();

  peers::TempDir home("capture-bench");
  setenv("HOME", home.path().c_str(), 1);
  mx_variant_s* startup = mx_variant_new_dict();
  mx_vdict_set_str(startup, "mode", "passive");
  mx_vdict_set_str(startup, "log_path", home.path().c_str());
  if (mavix_startup(startup) != 0)
    return 1;
  mx_variant_release(startup);
  std::vector<platform::display::Monitor> monitors = platform::display::ListMonitors();
  if (monitors.empty())
    return 1;
  std::string device = platform::display::DisplayName(monitors[0].id);
  Pump(500);
  // The machine is shared: the four runs alternate for five rounds, and each figure is the
  // median of its runs.
  bench_print_load("before");
  std::vector<Figures> bare, idle, bgra, nv12;
  for (int round = 0; round < kRounds; ++round) {
    bare.push_back(BareLoop(display, server));
    idle.push_back(EngineIdle(server));
    bgra.push_back(Device(device, 1, server));
    nv12.push_back(Device(device, 24, server));
  }
  Figures b = Median(bare), i = Median(idle), g = Median(bgra), n = Median(nv12);
  Print("bare_xshm", b);
  Print("engine_idle", i);
  Print("device_bgra", g);
  Print("device_nv12", n);
  printf("bgra_cpu_over_bare %.2f (target 1.2)\n",
         (g.cpu_ms + g.server_ms) / std::max(0.001, b.cpu_ms + b.server_ms));
  printf("nv12_cpu_minus_bgra_ms %.3f (one libyuv conversion)\n",
         (n.cpu_ms + n.server_ms) - (g.cpu_ms + g.server_ms));
  // Without what the started engine and the pattern cost when nothing is captured (the host's
  // cycle pump, the engine's threads, the pattern's drawing in the server): the capture alone.
  double bare_alone = b.cpu_ms + std::max(0.0, b.server_ms - i.server_ms);
  double bgra_alone = std::max(0.0, g.cpu_ms - i.cpu_ms) + std::max(0.0, g.server_ms - i.server_ms);
  printf("bare_capture_alone_ms %.3f\n", bare_alone);
  printf("bgra_capture_alone_ms %.3f\n", bgra_alone);
  printf("bgra_alone_over_bare %.2f (target 1.2)\n", bgra_alone / std::max(0.001, bare_alone));
  bench_print_load("after");
  mavix_shutdown();
  return 0;
}
