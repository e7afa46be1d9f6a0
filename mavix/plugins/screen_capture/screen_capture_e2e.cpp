// Screen-capture devices of a started engine on a private Xvfb (2880x1800, RandR) showing the
// pattern peer: frame rates, sizes and formats, the counter read back from the pixels,
// monitors coming and going, window capture and cursor data frames.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "device/mx_device.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_frame_luma.h"
#include "media/mx_media_frame.h"
#include "media/mx_media_test_util.h"
#include "peers/harness/peer_process.h"
#include "peers/screen_pattern/pattern_code.h"
#include "platform/display/monitor_id.h"
#include "platform/displaystream/display_stream.h"
#include "platform/pixelbuffer/pixel_buffer.h"
#include "suite_test_path.h"

namespace {

using mavix_test::Var;
namespace pb = platform::pixelbuffer;

struct SeenVideo {
  int32_t format, width, height;
  uint32_t storage;
  bool pooled;
  uint32_t buffer_format;
  uint32_t counter;
  uint64_t at;       // the frame's capture time (ms)
  uint64_t done_us;  // when the test had it (CLOCK_MONOTONIC), just before the next grab
  int64_t grab_us;   // when the display stream began its grab (the same clock); 0 for snapshots
};

// One frame of the pattern on the screen: its counter and when the server had it ("DRAWN").
struct ScDrawn {
  uint32_t counter;
  uint64_t us;
};

uint64_t ScMonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct SeenCursor {
  bool data;
  double l, t;
  uint32_t w, h, cw, ch, vw, vh;
  int64_t at_ms;
};

struct ScCollector {
  std::mutex m;
  std::vector<SeenVideo> video;
  std::vector<SeenCursor> cursor;
  double scale = 1.0;
  size_t video_count() {
    std::lock_guard<std::mutex> l(m);
    return video.size();
  }
  size_t cursor_count() {
    std::lock_guard<std::mutex> l(m);
    return cursor.size();
  }
  void clear() {
    std::lock_guard<std::mutex> l(m);
    video.clear();
    cursor.clear();
  }
};

// On the capture thread: reads what the checks need and keeps no frame, so the stream's
// small ring of buffers never runs dry because of the test.
int32_t ScOnFrame(void* user, void* data) {
  auto* c = static_cast<ScCollector*>(user);
  auto* f = static_cast<mx_media_frame*>(data);
  if (f->type == MX_FRAME_DATA) {
    mx_variant_s* d = mx_data_frame_get(f);
    mx_variant_s* img = mx_variant_array_peek(mx_vdict_peek(d, "imgs"), 0);
    SeenCursor s{mx_vdict_contains(img, "data"),
                 mx_vdict_get_double(img, "l", 0),
                 mx_vdict_get_double(img, "t", 0),
                 mx_vdict_get_uint32(img, "w", 0),
                 mx_vdict_get_uint32(img, "h", 0),
                 mx_vdict_get_uint32(img, "cw", 0),
                 mx_vdict_get_uint32(img, "ch", 0),
                 mx_vdict_get_uint32(d, "vw", 0),
                 mx_vdict_get_uint32(d, "vh", 0),
                 static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count())};
    std::lock_guard<std::mutex> l(c->m);
    c->cursor.push_back(s);
    return 0;
  }
  if (f->type != MX_FRAME_VIDEO)
    return 0;
  SeenVideo s{f->format.video.format,
              f->format.video.width,
              f->format.video.height,
              f->storage,
              f->pool != nullptr,
              f->storage == MX_STORAGE_PIXEL_BUFFER
                  ? pb::pixel_format(static_cast<pb::PixelBuffer*>(mx_media_frame_get_native(f)))
                  : 0,
              0,
              f->capture_time,
              0,
              platform::displaystream::DisplayStream::CurrentGrabTimeUs()};
  double scale;
  {
    std::lock_guard<std::mutex> l(c->m);
    scale = c->scale;
  }
  mx_media_frame_mem mem{};
  if (mx_media_frame_map(f, &mem, MX_MAP_READ) == 0) {
    s.counter = peers::screen_pattern::ReadCounter(
        [&](int x, int y) { return mx_video_frame_luma(f, mem, x, y); }, scale);
    mx_media_frame_unmap(f, MX_MAP_READ);
  }
  s.done_us = ScMonotonicUs();
  std::lock_guard<std::mutex> l(c->m);
  c->video.push_back(s);
  return 0;
}

// The pattern draws its counter in one request and runs faster than any stream here. The
// stream's thread hands a frame over and only then waits for its next grab, so every grab shows
// at least the newest counter the server had when the frame before it was handed over: a frame
// handed out again, a stale buffer of the ring or one out of order fails. So counters strictly
// rise; the one repeat that passes is a grab after which the pattern itself had drawn nothing
// newer (a loaded machine can hold the pattern up), which its own log shows.
void ScExpectFramesMoveOn(const std::vector<SeenVideo>& v, const std::vector<ScDrawn>& drawn) {
  ASSERT_FALSE(drawn.empty());
  size_t d = 0;
  uint32_t on_screen = 0;
  for (size_t i = 1; i < v.size(); ++i) {
    while (d < drawn.size() && drawn[d].us <= v[i - 1].done_us)
      on_screen = drawn[d++].counter;
    EXPECT_GE(v[i].counter, v[i - 1].counter) << "frame " << i;
    EXPECT_GE(v[i].counter, on_screen)
        << "frame " << i << " was grabbed after the server had counter " << on_screen;
    if (on_screen > v[i - 1].counter) {
      EXPECT_GT(v[i].counter, v[i - 1].counter) << "frame " << i;
    }
  }
  if (v.size() > 1) {
    EXPECT_GT(v.back().counter, v.front().counter);
  }
}

// A frame k of a stream started at `requested` (ms) with frame time `period_ms`: never before k
// frame times have passed (less `early_ms` a frame where the waits are counted in whole
// milliseconds), and at most k frame times after the first frame but for what a loaded machine
// adds: a tenth of the run plus 300 ms in all. A frame later than that may be late only because
// the grabs take longer than the frame time (a loaded machine, every core busy with other tests):
// where the display stream's grab times and the pattern's drawings are known, the stream must not
// have waited for a late frame but for the screen to change; otherwise a late frame fails. A
// stream at a lower rate than asked, or one that stalls, fails either way.
void ScExpectFrameTimes(const std::vector<SeenVideo>& v,
                        int64_t requested,
                        double period_ms,
                        double early_ms = 0,
                        const std::vector<ScDrawn>* drawn = nullptr) {
  int64_t waited_late_us = 0;  // what late frames waited beyond the next change on the screen
  size_t d = 0;
  for (size_t k = 0; k < v.size(); ++k) {
    // (the capture time is in whole milliseconds)
    EXPECT_GE(static_cast<double>(v[k].at) - static_cast<double>(requested),
              static_cast<double>(k) * (period_ms - early_ms) - 2)
        << "frame " << k << " too early";
    const bool late = static_cast<double>(v[k].at) - static_cast<double>(v[0].at) >
                      static_cast<double>(k) * period_ms * 1.1 + 300;
    if (!late)
      continue;
    if (!drawn || v[k].grab_us == 0 || v[k - 1].grab_us == 0) {
      ADD_FAILURE() << "frame " << k << " late: " << v[k].at - v[0].at << " ms after the first";
      continue;
    }
    // A change drawn after the last grab began is due at once; with none, the stream waits for
    // the next drawing.
    const int64_t began = v[k - 1].grab_us;
    const auto handed = static_cast<int64_t>(v[k - 1].done_us);
    while (d < drawn->size() && static_cast<int64_t>((*drawn)[d].us) <= began)
      ++d;
    const int64_t due =
        d < drawn->size() ? std::max(handed, static_cast<int64_t>((*drawn)[d].us)) : v[k].grab_us;
    // 1 ms a frame for the stream's own turn and the change's way from the server.
    waited_late_us += std::max<int64_t>(0, v[k].grab_us - due - 1000);
  }
  // 50 ms in all for a late frame's thread losing its core for a moment.
  EXPECT_LE(waited_late_us, 50000) << "late frames waited " << waited_late_us / 1000
                                   << " ms in all while the screen had changed";
}

template <typename F>
bool ScEventually(F done, int ms = 8000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    mavix_cycle(0);
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class ScreenCaptureE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::PeerProcess::Options x;
    x.argv = {"sh", "-c",
              "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 2880x1800x24 2>/dev/null"};
    x.waitForPort = false;
    xvfb_ = peers::PeerProcess::start(x);
    ASSERT_TRUE(xvfb_->waitForOutput("", std::chrono::seconds(20)));
    display_ = ":" + xvfb_->output().front();
    setenv("DISPLAY", display_.c_str(), 1);
    pattern_ = StartPattern({"--rate", "120", "--log-draws"});
    std::vector<platform::display::Monitor> monitors =
        platform::display::ListMonitors(display_.c_str());
    ASSERT_EQ(1u, monitors.size());
    screen_id_ = monitors[0].id;
    device_ = platform::display::DisplayName(screen_id_);
    ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
    ASSERT_TRUE(ScEventually([&] { return Cell(device_) && Cell("window-capture"); }));
  }
  void TearDown() override {
    for (const auto& [name, cookie] : started_)
      DevStart(name, cookie, false);
    Disconnect();
    mavix_shutdown();
    pattern_.reset();
    xvfb_.reset();
  }

  std::unique_ptr<peers::PeerProcess> StartPattern(std::vector<std::string> args) {
    peers::PeerProcess::Options o;
    o.argv = {std::string(SUITE_BINARY_DIR) + "/peers/screen_pattern/screen_pattern"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env["DISPLAY"] = display_;
    o.waitForPort = false;
    auto p = peers::PeerProcess::start(o);
    EXPECT_TRUE(p->waitForOutput("WINDOW", std::chrono::seconds(10)));
    return p;
  }
  // The pattern's frames as its log has them, once it has logged one drawn after `after_us`
  // (so none drawn before is still on its way).
  static std::vector<ScDrawn> Draws(peers::PeerProcess* p, uint64_t after_us) {
    std::vector<ScDrawn> out;
    ScEventually([&] {
      out.clear();
      for (const std::string& line : p->output()) {
        unsigned counter = 0;
        unsigned long long us = 0;
        if (sscanf(line.c_str(), "DRAWN %u %llu", &counter, &us) == 2)
          out.push_back({counter, us});
      }
      return !out.empty() && out.back().us > after_us;
    });
    return out;
  }
  static uint32_t WindowOf(peers::PeerProcess* p) {
    for (const std::string& line : p->output()) {
      if (line.rfind("WINDOW ", 0) == 0)
        return static_cast<uint32_t>(std::stoul(line.substr(7)));
    }
    return 0;
  }

  static mx_cell* Cell(const std::string& name) {
    return mx_cell_find(("device.screen-capture." + name).c_str());
  }
  int32_t DevStart(const std::string& name, void* cookie, bool on) {
    Var v(mx_variant_new_dict());
    mx_vdict_set_ptr(v.v, "cookie", cookie);
    mx_vdict_set_bool(v.v, "start", on);
    return mavix_set_property(("device.screen-capture." + name + ".dev-start").c_str(), v.v);
  }
  int32_t State(const std::string& name) {
    return mavix_test::get_int(("device.screen-capture." + name + ".state").c_str());
  }
  void Start(const std::string& name) {
    Connect(name);
    ASSERT_EQ(0, DevStart(name, this, true));
    started_.emplace_back(name, this);
    ASSERT_TRUE(ScEventually([&] { return State(name) == 2; })) << name;
  }
  void Stop(const std::string& name) {
    ASSERT_EQ(0, DevStart(name, this, false));
    for (auto it = started_.begin(); it != started_.end(); ++it) {
      if (it->first == name) {
        started_.erase(it);
        break;
      }
    }
    ASSERT_TRUE(ScEventually([&] { return State(name) == 1; })) << name;
    Disconnect();
  }
  void Connect(const std::string& name) {
    Disconnect();
    connected_ = Cell(name);
    ASSERT_NE(nullptr, connected_);
    mx_signal_connect(mx_cell_signal_get(connected_, "s_out"), ScOnFrame, &seen_);
  }
  void Disconnect() {
    if (connected_)
      mx_signal_disconnect(mx_cell_signal_get(connected_, "s_out"), ScOnFrame, &seen_);
    connected_ = nullptr;
  }
  int32_t Setting(const std::string& name, const char* json) {
    Var v(mx_media_test::json(json));
    return mavix_set_property(("device.screen-capture." + name + ".setting").c_str(), v.v);
  }
  int32_t Preference(const char* json) {
    Var v(mx_media_test::json(json));
    return mavix_set_property("preference.screen-capture", v.v);
  }
  // Waits for `n` video frames of the given size and returns them.
  std::vector<SeenVideo> Frames(size_t n, int32_t width, int32_t height, int ms = 8000) {
    std::vector<SeenVideo> out;
    ScEventually(
        [&] {
          std::lock_guard<std::mutex> l(seen_.m);
          out.clear();
          for (const SeenVideo& v : seen_.video) {
            if (v.width == width && v.height == height)
              out.push_back(v);
          }
          return out.size() >= n;
        },
        ms);
    return out;
  }

  std::unique_ptr<peers::PeerProcess> xvfb_;
  std::unique_ptr<peers::PeerProcess> pattern_;
  std::string display_;
  uint32_t screen_id_ = 0;
  std::string device_;
  ScCollector seen_;
  mx_cell* connected_ = nullptr;
  std::vector<std::pair<std::string, void*>> started_;
};

TEST_F(ScreenCaptureE2e, RatesSizesAndFormats) {
  // Preferences and settings stay with the device from case to case.
  struct Case {
    const char* name;
    const char* preference;
    const char* setting;  // the device's own, given before the start
    int32_t format, width, height;
    uint32_t buffer_format;
    size_t frames;
    double period_ms;  // the frame time the stream keeps
  } cases[] = {
      {"BGRA for 1920x1080 is 1728x1080; fps 100 is capped at 60",
       R"({"format": 1, "width": 1920, "height": 1080, "fps": 100})", nullptr, 1, 1728, 1080,
       pb::k32BGRA, 60, 1000.0 / 60},
      {"420f", R"({"format": 24, "fps": 30})", nullptr, 24, 1728, 1080, pb::k420BiPlanarFull, 30,
       1000.0 / 30},
      {"420v, maximum size only", R"({"format": 9, "max-width": 1280, "max-height": 720})", nullptr,
       9, 1152, 720, pb::k420BiPlanarVideo, 30, 1000.0 / 30},
      {"BGRA at the screen's own size",
       R"({"format": 1, "width": 2880, "height": 1800, "max-width": 2880, "max-height": 1800})",
       nullptr, 1, 2880, 1800, pb::k32BGRA, 30, 1000.0 / 30},
      {"max-fps 0 is one frame a second", R"({"width": 1920, "height": 1080})", R"({"max-fps": 0})",
       1, 1728, 1080, pb::k32BGRA, 3, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, Preference(c.preference)) << mavix_err_msg();
    if (c.setting) {
      ASSERT_EQ(0, Setting(device_, c.setting));
    }
    {
      std::lock_guard<std::mutex> l(seen_.m);
      seen_.scale = static_cast<double>(c.width) / 2880;
    }
    seen_.clear();
    int64_t requested = mx_time_now_ms();
    Start(device_);
    std::vector<SeenVideo> v = Frames(c.frames, c.width, c.height, 12000);
    ASSERT_GE(v.size(), c.frames);
    for (size_t i = 0; i < v.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(c.format, v[i].format);
      EXPECT_EQ(static_cast<uint32_t>(MX_STORAGE_PIXEL_BUFFER), v[i].storage);
      EXPECT_EQ(c.buffer_format, v[i].buffer_format);
      // The stream's own buffer reaches "s_out": no copy of the engine's in between.
      EXPECT_FALSE(v[i].pooled);
    }
    v.resize(c.frames);
    const std::vector<ScDrawn> drawn = Draws(pattern_.get(), v.back().done_us);
    ScExpectFramesMoveOn(v, drawn);
    // The stream's clock starts after the request: frame k comes k frame times later at the
    // earliest, however late any single frame was (a buffer's first use is slow).
    ScExpectFrameTimes(v, requested, c.period_ms, 0, &drawn);
    Stop(device_);
  }
}

// A window of the test's own on the screen, filled with one colour at a time; a drawing returns
// once the server has it.
class ScCanvas {
 public:
  explicit ScCanvas(const std::string& display) {
    int screen = 0;
    c_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(c_))
      return;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    w_ = xcb_generate_id(c_);
    uint32_t values[] = {0x202020, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, s->root, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, w_);
    gc_ = xcb_generate_id(c_);
    uint32_t colour = 0xe0e0e0;
    xcb_create_gc(c_, gc_, w_, XCB_GC_FOREGROUND, &colour);
    Sync();
  }
  ~ScCanvas() { xcb_disconnect(c_); }
  ScCanvas(const ScCanvas&) = delete;
  ScCanvas& operator=(const ScCanvas&) = delete;
  bool ok() const { return !xcb_connection_has_error(c_); }
  std::chrono::steady_clock::time_point draw(uint32_t rgb) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{10, 10, 200, 100};
    xcb_poly_fill_rectangle(c_, w_, gc_, 1, &r);
    Sync();
    return std::chrono::steady_clock::now();
  }

 private:
  void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_ = nullptr;
  xcb_window_t w_ = 0;
  xcb_gcontext_t gc_ = 0;
};

// The stream's time, moved on by the test: a wait returns once the clock reaches its due time,
// and Advance returns once the stream waits again for a time still to come, so every grab that
// fell due has been handed over by then.
class DrivenStreamClock final : public platform::displaystream::StreamClock {
 public:
  int64_t NowUs() override {
    std::lock_guard<std::mutex> l(m_);
    return now_;
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock,
                 std::condition_variable& wake,
                 int64_t due_us,
                 const std::function<bool()>& cancelled) override {
    {
      std::lock_guard<std::mutex> l(m_);
      stream_mutex_ = lock.mutex();
      stream_wake_ = &wake;
      due_ = due_us;
    }
    settled_.notify_all();
    wake.wait(lock, [&] { return cancelled() || NowUs() >= due_us; });
    std::lock_guard<std::mutex> l(m_);
    due_ = -1;
  }
  // On the test's thread.
  bool Advance(int64_t us) {
    std::mutex* stream_mutex;
    std::condition_variable* stream_wake;
    {
      std::lock_guard<std::mutex> l(m_);
      now_ += us;
      stream_mutex = stream_mutex_;
      stream_wake = stream_wake_;
    }
    if (stream_mutex) {
      // Under the stream's lock, so the call falls before its check or into its wait.
      std::lock_guard<std::mutex> l(*stream_mutex);
      stream_wake->notify_all();
    }
    return Settled();
  }
  bool Settled() {
    std::unique_lock<std::mutex> l(m_);
    return settled_.wait_for(l, std::chrono::seconds(20), [&] { return due_ > now_; });
  }
  // On the stream's thread, inside a frame: a grab that took `us`.
  void Spend(int64_t us) {
    std::lock_guard<std::mutex> l(m_);
    now_ += us;
  }

 private:
  std::mutex m_;
  std::condition_variable settled_;
  int64_t now_ = 1000000;
  int64_t due_ = -1;
  std::mutex* stream_mutex_ = nullptr;
  std::condition_variable* stream_wake_ = nullptr;
};

// The display stream under the driven clock, grabbing the real screen: whatever the step the
// time moves by, the grabs keep to the stream's period on average (within 10 %) with no gap
// above two periods, even after a grab that took longer than a period; and frame k never comes
// before k periods have passed.
TEST_F(ScreenCaptureE2e, GrabsKeepTheFramePeriodOnTheStreamsClock) {
  namespace ds = platform::displaystream;
  struct Case {
    const char* name;
    double fps;
    int64_t step_us;  // how far the clock moves at a time
    int slow_frame;   // the frame whose grab takes 1.5 periods; -1 none
    size_t frames;
  } cases[] = {
      {"30 fps, steps that do not divide the period", 30, 8334, -1, 60},
      {"30 fps, one grab of 1.5 periods", 30, 8334, 20, 60},
      {"60 fps, steps of 0.7 periods", 60, 11667, -1, 60},
      {"1 fps, steps of a tenth", 1, 100000, 10, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<DrivenStreamClock>();
    const double period = 1e6 / c.fps;
    std::mutex m;
    std::vector<int64_t> at;
    ds::StreamOptions o;
    o.display = display_;
    o.monitor_id = screen_id_;
    o.pixel_format = pb::k32BGRA;
    o.minimum_frame_time = 1.0 / c.fps;
    o.show_cursor = true;  // every tick grabs: no tick waits for damage
    o.clock = clock;
    std::unique_ptr<ds::DisplayStream> stream =
        ds::DisplayStream::Create(o, [&](ds::FrameStatus status, pb::PixelBuffer*) {
          if (status != ds::FrameStatus::kComplete)
            return;
          std::lock_guard<std::mutex> l(m);
          at.push_back(ds::DisplayStream::CurrentGrabTimeUs());
          if (static_cast<int>(at.size()) - 1 == c.slow_frame)
            clock->Spend(static_cast<int64_t>(1.5 * period));
        });
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(0, stream->Start());
    ASSERT_TRUE(clock->Settled());
    // Twice the time the frames need at most: a stream that stops grabbing ends the loop too.
    for (int64_t moved = 0; moved < static_cast<int64_t>(2 * c.frames * period);
         moved += c.step_us) {
      {
        std::lock_guard<std::mutex> l(m);
        if (at.size() >= c.frames)
          break;
      }
      ASSERT_TRUE(clock->Advance(c.step_us));
    }
    ASSERT_EQ(0, stream->Stop());
    stream.reset();
    ASSERT_GE(at.size(), c.frames);
    at.resize(c.frames);
    const double mean = static_cast<double>(at.back() - at.front()) / (at.size() - 1);
    EXPECT_NEAR(period, mean, period * 0.1);
    for (size_t k = 1; k < at.size(); ++k) {
      EXPECT_LE(static_cast<double>(at[k] - at[k - 1]), 2 * period) << "frame " << k;
      // (1 us a frame for the clock's resolution)
      EXPECT_GE(static_cast<double>(at[k] - at.front()), k * (period - 1)) << "frame " << k;
    }
  }
}

// A still screen is grabbed once; a change is grabbed when it is drawn, not at the next tick of
// the frame period (2 s here); a second change right after it waits for the frame budget.
TEST_F(ScreenCaptureE2e, AChangeOnAStillScreenIsGrabbedWhenDrawn) {
  namespace ds = platform::displaystream;
  using SteadyClock = std::chrono::steady_clock;
  pattern_.reset();  // nothing draws but the test
  ScCanvas canvas(display_);
  ASSERT_TRUE(canvas.ok());

  std::mutex m;
  std::condition_variable cv;
  std::vector<SteadyClock::time_point> at;
  std::vector<int64_t> grab_us;  // on the stream's clock
  ds::StreamOptions o;
  o.display = display_;
  o.monitor_id = screen_id_;
  o.pixel_format = pb::k32BGRA;
  o.minimum_frame_time = 2.0;
  std::unique_ptr<ds::DisplayStream> stream =
      ds::DisplayStream::Create(o, [&](ds::FrameStatus status, pb::PixelBuffer*) {
        if (status != ds::FrameStatus::kComplete)
          return;
        std::lock_guard<std::mutex> l(m);
        at.push_back(SteadyClock::now());
        grab_us.push_back(ds::DisplayStream::CurrentGrabTimeUs());
        cv.notify_all();
      });
  ASSERT_NE(nullptr, stream);
  ASSERT_EQ(0, stream->Start());
  auto frames = [&](size_t n, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, within, [&] { return at.size() >= n; });
    return at.size();
  };
  ASSERT_EQ(1u, frames(1, std::chrono::seconds(5)));
  // Past the first tick, which finds the screen unchanged.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(1u, frames(1, std::chrono::milliseconds(0)));
  const SteadyClock::time_point drawn = canvas.draw(0xe0e0e0);
  ASSERT_EQ(2u, frames(2, std::chrono::seconds(3)));
  // The next tick would have come 1.5 s after the drawing.
  EXPECT_LT(at[1] - drawn, std::chrono::milliseconds(750));
  canvas.draw(0x4080c0);
  ASSERT_EQ(3u, frames(3, std::chrono::seconds(5)));
  // The frame budget holds a quarter frame beyond the one spent.
  EXPECT_GE(grab_us[2] - grab_us[1], 1500000);
  ASSERT_EQ(0, stream->Stop());
  stream.reset();
}

// A stream that cannot keep up (each grab takes two frame times) with a screen that changes
// after every grab never waits, neither for a change nor for the frame budget: a stop still ends
// it at once instead of when the machine gets quicker or the screen still.
TEST_F(ScreenCaptureE2e, AStreamThatCannotKeepUpStopsAtOnce) {
  namespace ds = platform::displaystream;
  pattern_.reset();  // nothing draws but the test
  ScCanvas canvas(display_);
  ASSERT_TRUE(canvas.ok());
  auto clock = std::make_shared<DrivenStreamClock>();
  const int64_t period = 1000000 / 60;
  std::atomic<bool> drawing{true};
  std::mutex m;
  std::condition_variable cv;
  size_t frames = 0;
  bool stopped = false;
  ds::StreamOptions o;
  o.display = display_;
  o.monitor_id = screen_id_;
  o.pixel_format = pb::k32BGRA;
  o.minimum_frame_time = 1.0 / 60;
  o.clock = clock;  // damage-driven: no cursor drawn in
  std::unique_ptr<ds::DisplayStream> stream =
      ds::DisplayStream::Create(o, [&](ds::FrameStatus status, pb::PixelBuffer*) {
        std::unique_lock<std::mutex> l(m);
        if (status == ds::FrameStatus::kStopped) {
          stopped = true;
          cv.notify_all();
          return;
        }
        uint32_t colour = ++frames % 2 ? 0x4080c0 : 0xe0e0e0;
        cv.notify_all();
        l.unlock();
        clock->Spend(2 * period);
        if (drawing)
          canvas.draw(colour);  // the server has it, and the stream its damage, on return
      });
  ASSERT_NE(nullptr, stream);
  ASSERT_EQ(0, stream->Start());
  auto wait = [&](std::chrono::milliseconds within, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, within, done);
  };
  ASSERT_TRUE(wait(std::chrono::seconds(10), [&] { return frames >= 5; })) << frames;
  ASSERT_EQ(0, stream->Stop());
  EXPECT_TRUE(wait(std::chrono::seconds(2), [&] { return stopped; }));
  drawing = false;  // a stream that missed the stop ends once the screen is still
  EXPECT_TRUE(wait(std::chrono::seconds(10), [&] { return stopped; }));
  stream.reset();
}

}  // namespace

namespace {

// Runs xrandr against the test's server.
int ScXrandr(const std::string& display, const std::string& args) {
  std::string cmd = "DISPLAY=" + display + " xrandr " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST_F(ScreenCaptureE2e, MonitorsComeAndGoAndMoveTheDefault) {
  EXPECT_EQ(device_, mavix_test::get_str("device.screen-capture.default"));
  mx_device* d = mx_device_of(Cell(device_));
  ASSERT_NE(nullptr, d);
  EXPECT_STREQ(std::to_string(screen_id_).c_str(), d->id);
  ASSERT_EQ(0, ScXrandr(display_, "--setmonitor MXTEST 1440/380x900/240+1440+0 none"));
  uint32_t id = 0;
  for (const auto& m : platform::display::ListMonitors(display_.c_str())) {
    if (m.name == "MXTEST")
      id = m.id;
  }
  ASSERT_NE(0u, id);
  std::string added = platform::display::DisplayName(id);
  ASSERT_TRUE(ScEventually([&] { return Cell(added) != nullptr; })) << added;
  EXPECT_EQ(device_, mavix_test::get_str("device.screen-capture.default"));
  // The new monitor captures its own part of the screen at its own size.
  ASSERT_EQ(0, Preference(R"({"format": 1, "width": 2880, "height": 1800, "max-width": 2880,
                              "max-height": 1800, "fps": 30})"));
  Start(added);
  EXPECT_GE(Frames(2, 1440, 900).size(), 2u);
  Stop(added);
  // Removing the default moves it to the group's first device.
  ASSERT_EQ(0, mavix_test::set_str("device.screen-capture.default", added.c_str()));
  ASSERT_EQ(0, ScXrandr(display_, "--delmonitor MXTEST"));
  ASSERT_TRUE(ScEventually([&] { return Cell(added) == nullptr; }));
  EXPECT_EQ(device_, mavix_test::get_str("device.screen-capture.default"));
}

TEST_F(ScreenCaptureE2e, WindowCaptureUntilTheWindowGoes) {
  std::unique_ptr<peers::PeerProcess> small =
      StartPattern({"--rate", "60", "--geometry", "320x240+100+100", "--client-list", "--block",
                    "8", "--log-draws"});
  uint32_t window = WindowOf(small.get());
  ASSERT_NE(0u, window);
  ASSERT_EQ(0, Preference(R"({"format": 24, "width": 1920, "height": 1080, "fps": 20})"));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    seen_.scale = 0.5;  // blocks of 8 pixels read as 16 at half scale
  }
  std::string setting = "{\"window-id\": " + std::to_string(window) + "}";
  ASSERT_EQ(0, Setting("window-capture", setting.c_str()));
  const int64_t requested = mx_time_now_ms();
  Start("window-capture");
  std::vector<SeenVideo> v = Frames(20, 320, 240);
  ASSERT_GE(v.size(), 20u);
  v.resize(20);
  for (size_t i = 0; i < v.size(); ++i) {
    // Snapshots are copied into frames of the device's own, in its format.
    EXPECT_EQ(24, v[i].format);
    EXPECT_TRUE(v[i].pooled);
  }
  ScExpectFramesMoveOn(v, Draws(small.get(), v.back().done_us));
  // A snapshot every frame time (20 a second), each one's wait counted in whole milliseconds
  // from its start.
  ScExpectFrameTimes(v, requested, 1000.0 / 20, 1);
  small->stop();
  ASSERT_TRUE(ScEventually([&] { return State("window-capture") == 1; }));
  started_.clear();
}

TEST_F(ScreenCaptureE2e, CursorDataFrames) {
  ASSERT_EQ(0, Preference(R"({"format": 1, "width": 1920, "height": 1080, "fps": 30})"));
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display_.c_str(), &screen);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 700, 500);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  Start(device_);
  // The first: the image, the position relative to the display and the hot spot.
  ASSERT_TRUE(ScEventually([&] { return seen_.cursor_count() >= 1; }));
  SeenCursor first;
  {
    std::lock_guard<std::mutex> l(seen_.m);
    first = seen_.cursor[0];
  }
  EXPECT_TRUE(first.data);
  EXPECT_EQ(2880u, first.cw);
  EXPECT_EQ(1800u, first.ch);
  EXPECT_EQ(1728u, first.vw);
  EXPECT_GT(first.w, 0u);
  // Moves send positions only.
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 750, 520);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(ScEventually([&] {
    std::lock_guard<std::mutex> l(seen_.m);
    return seen_.cursor.back().l == first.l + 50;
  }));
  SeenCursor moved;
  size_t after_move;
  {
    std::lock_guard<std::mutex> l(seen_.m);
    moved = seen_.cursor.back();
    after_move = seen_.cursor.size();
  }
  // Positions only, unless the 2 s refresh fell on this round.
  if (moved.data) {
    EXPECT_GE(moved.at_ms - first.at_ms, 1900);
  }
  EXPECT_EQ(first.t + 20, moved.t);
  // Still: while twenty more video frames arrive, no cursor frame without a new image (a
  // refresh every 2 s may resend the image).
  size_t frames = seen_.video_count();
  ASSERT_TRUE(ScEventually([&] { return seen_.video_count() >= frames + 20; }));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    for (size_t i = after_move; i < seen_.cursor.size(); ++i) {
      EXPECT_TRUE(seen_.cursor[i].data);
      EXPECT_GE(seen_.cursor[i].at_ms - first.at_ms, 1900);
    }
    after_move = seen_.cursor.size();
  }
  // A new cursor of the root window: its image once.
  xcb_font_t font = xcb_generate_id(c);
  xcb_open_font(c, font, 6, "cursor");
  xcb_cursor_t cursor = xcb_generate_id(c);
  xcb_create_glyph_cursor(c, cursor, font, font, 58, 59, 0, 0, 0, 0xffff, 0xffff, 0xffff);
  uint32_t value = cursor;
  xcb_change_window_attributes(c, root, XCB_CW_CURSOR, &value);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(ScEventually([&] {
    std::lock_guard<std::mutex> l(seen_.m);
    return seen_.cursor.size() > after_move && seen_.cursor.back().data;
  }));
  xcb_disconnect(c);
}

}  // namespace
