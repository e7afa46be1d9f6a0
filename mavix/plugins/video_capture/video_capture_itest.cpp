// Camera devices of a started engine over the stand-in for the V4L2 ioctl layer (no camera on
// these machines; the node files, inotify and a private bus carrying logind's sleep signal are
// real): enumeration, streaming to "s_out" in the configured format and size, the host's
// preprocess event, settings that reopen the stream, hot plug, and sleep and wake.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "device/mx_device.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_media_frame.h"
#include "media/mx_media_test_util.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "platform/camera/v4l2_fake.h"

namespace {

namespace cam = platform::camera;
using mavix_test::Var;

struct VcSeen {
  int32_t format, width, height;
  int32_t source_type;
  uint8_t y0, uv0;  // first luma and chroma bytes
  bool native;      // the camera's buffer itself, not a copy
};

struct VcCollector {
  std::mutex m;
  std::vector<VcSeen> frames;
  std::vector<uintptr_t> preprocessed;
  size_t count() {
    std::lock_guard<std::mutex> l(m);
    return frames.size();
  }
};

int32_t VcOnFrame(void* user, void* data) {
  auto* c = static_cast<VcCollector*>(user);
  auto* f = static_cast<mx_media_frame*>(data);
  if (f->type != MX_FRAME_VIDEO)
    return 0;
  VcSeen s{f->format.video.format,
           f->format.video.width,
           f->format.video.height,
           f->source_type,
           0,
           0,
           f->storage == MX_STORAGE_NATIVE};
  mx_media_frame_mem mem{};
  if (mx_media_frame_map(f, &mem, MX_MAP_READ) == 0) {
    s.y0 = mem.data[0][0];
    s.uv0 = mem.count > 1 ? mem.data[1][0] : 0;
    mx_media_frame_unmap(f, MX_MAP_READ);
  }
  std::lock_guard<std::mutex> l(c->m);
  c->frames.push_back(s);
  return 0;
}

int32_t VcOnPreprocess(void* user, void* data) {
  auto* c = static_cast<VcCollector*>(user);
  auto* d = static_cast<mx_variant_s*>(data);
  auto* f = static_cast<mx_media_frame*>(mx_vdict_get_ptr(d, "media-frame", nullptr));
  std::lock_guard<std::mutex> l(c->m);
  if (f && mx_vdict_get_int32(d, "type", 0) == 6 && mx_vdict_get_int32(d, "class", 0) == 1)
    c->preprocessed.push_back(reinterpret_cast<uintptr_t>(f));
  return 0;
}

template <typename F>
bool VcEventually(F done, int ms = 8000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    mavix_cycle(0);
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

cam::FakeV4l2::Device VcCamera(const char* card, uint32_t fourcc) {
  cam::FakeV4l2::Device d;
  d.card = card;
  d.bus = std::string("usb-") + card;
  d.formats = {
      {fourcc, 640, 480, {30, 15}}, {fourcc, 1280, 720, {30, 10}}, {fourcc, 320, 240, {30}}};
  return d;
}

// Fills a picture of the layout with luma `y` and chroma `c`.
void VcPaint(uint8_t* p, size_t n, uint32_t fourcc, int32_t w, int32_t h, uint8_t y, uint8_t c) {
  if (fourcc == cam::kYUYV) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      p[i] = y;
      p[i + 1] = c;
    }
    return;
  }
  size_t luma = static_cast<size_t>(w) * h;
  memset(p, y, std::min(n, luma));
  if (n > luma)
    memset(p + luma, c, n - luma);
}

// A private bus standing in for the system bus, and a client on it that owns logind's name.
struct VcLogind {
  std::unique_ptr<peers::PeerProcess> daemon;
  std::string address;
  DBusConnection* conn = nullptr;
  VcLogind() {
    peers::PeerProcess::Options o;
    o.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
    o.waitForPort = false;
    daemon = peers::PeerProcess::start(o);
    if (!daemon->waitForOutput("unix:", std::chrono::seconds(10)))
      return;
    for (const std::string& l : daemon->output()) {
      if (l.rfind("unix:", 0) == 0)
        address = l;
    }
    DBusError err;
    dbus_error_init(&err);
    conn = dbus_connection_open_private(address.c_str(), &err);
    if (conn && dbus_bus_register(conn, &err))
      dbus_bus_request_name(conn, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    dbus_error_free(&err);
  }
  ~VcLogind() {
    if (conn) {
      dbus_connection_close(conn);
      dbus_connection_unref(conn);
    }
  }
  void Sleep(bool sleeping) {
    DBusMessage* m = dbus_message_new_signal("/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "PrepareForSleep");
    dbus_bool_t b = sleeping;
    dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID);
    dbus_connection_send(conn, m, nullptr);
    dbus_connection_flush(conn);
    dbus_message_unref(m);
  }
};

class VideoCaptureItest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(logind_.address.empty());
    cam::CameraHost host;
    host.dir = dir_.path();
    host.io = &io_;
    host.sleep_bus = logind_.address;
    cam::SetHostForTesting(host);
  }
  void TearDown() override {
    if (connected_) {
      mx_signal_disconnect(mx_cell_signal_get(connected_, "s_out"), VcOnFrame, &seen_);
      DevStart(connected_name_, false);
    }
    mavix_shutdown();
    cam::SetHostForTesting(cam::CameraHost{});
  }
  void Plug(const std::string& node, const cam::FakeV4l2::Device& d) {
    io_.Add(Node(node), d);
    FILE* f = fopen(Node(node).c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
  }
  std::string Node(const std::string& n) { return dir_.path() + "/" + n; }
  static mx_cell* Cell(const std::string& name) {
    return mx_cell_find(("device.camera." + name).c_str());
  }
  int32_t DevStart(const std::string& name, bool on) {
    Var v(mx_variant_new_dict());
    mx_vdict_set_ptr(v.v, "cookie", this);
    mx_vdict_set_bool(v.v, "start", on);
    return mavix_set_property(("device.camera." + name + ".dev-start").c_str(), v.v);
  }
  int32_t State(const std::string& name) {
    return mavix_test::get_int(("device.camera." + name + ".state").c_str());
  }
  void Start(const std::string& name) {
    connected_ = Cell(name);
    connected_name_ = name;
    ASSERT_NE(nullptr, connected_);
    mx_signal_connect(mx_cell_signal_get(connected_, "s_out"), VcOnFrame, &seen_);
    ASSERT_EQ(0, DevStart(name, true));
    ASSERT_TRUE(VcEventually([&] { return State(name) == 2; })) << name;
  }
  int32_t Setting(const std::string& name, const char* json) {
    Var v(mx_media_test::json(json));
    return mavix_set_property(("device.camera." + name + ".setting").c_str(), v.v);
  }
  // Produces pictures until one more frame than before arrived; the frame.
  bool Next(const std::string& node, uint8_t y, uint8_t c, VcSeen* out) {
    size_t before = seen_.count();
    cam::FakeV4l2::Stats st = io_.stats(Node(node));
    uint32_t fourcc = st.fourcc;
    int32_t w = static_cast<int32_t>(st.width), h = static_cast<int32_t>(st.height);
    bool ok = VcEventually([&] {
      io_.Produce(Node(node), [&](uint8_t* p, size_t n) { VcPaint(p, n, fourcc, w, h, y, c); });
      return seen_.count() > before;
    });
    if (ok) {
      std::lock_guard<std::mutex> l(seen_.m);
      *out = seen_.frames[before];
    }
    return ok;
  }

  peers::TempDir dir_{"cams"};
  cam::FakeV4l2 io_;
  VcLogind logind_;
  VcCollector seen_;
  mx_cell* connected_ = nullptr;
  std::string connected_name_;
};

TEST_F(VideoCaptureItest, NoCameraIsAnEmptyListAndNoError) {
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  mx_cell* manager = mx_cell_find("device-manager.camera");
  ASSERT_NE(nullptr, manager);
  EXPECT_STREQ("device-manager.video-capture", manager->cls->name);
  mavix_cycle(0);
  EXPECT_EQ("", mavix_test::get_str("device.camera.default"));
}

TEST_F(VideoCaptureItest, StreamsInTheConfiguredFormatAndSize) {
  Plug("video0", VcCamera("Cam1", cam::kNV12));
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  ASSERT_TRUE(VcEventually([&] { return Cell("Cam1") != nullptr; }));
  EXPECT_STREQ("device.video-capture", Cell("Cam1")->cls->name);
  EXPECT_EQ("Cam1", mavix_test::get_str("device.camera.default"));
  ASSERT_EQ(0, mavix_test::set_bool("device.camera.preprocess", true));
  ASSERT_EQ(0, mavix_handle_event("event.device.prepocess", VcOnPreprocess, &seen_));
  Start("Cam1");
  // The camera preference (640x480, NV12, 15 fps) chose the driver's format and rate, so the
  // picture goes on as the camera's own buffer.
  cam::FakeV4l2::Stats st = io_.stats(Node("video0"));
  EXPECT_EQ(640u, st.width);
  EXPECT_EQ(480u, st.height);
  EXPECT_DOUBLE_EQ(15, st.rate_set);
  VcSeen f{};
  ASSERT_TRUE(Next("video0", 100, 60, &f));
  EXPECT_EQ(9, f.format);
  EXPECT_EQ(640, f.width);
  EXPECT_EQ(480, f.height);
  EXPECT_EQ(1, f.source_type);
  EXPECT_EQ(100, f.y0);
  EXPECT_EQ(60, f.uv0);
  EXPECT_TRUE(f.native);
  {
    std::lock_guard<std::mutex> l(seen_.m);
    EXPECT_FALSE(seen_.preprocessed.empty());  // the host saw it before "s_out"
  }
  // A smaller size: same layout, the nearest camera size, a scaled frame.
  ASSERT_EQ(0, Setting("Cam1", R"({"width": 300, "height": 200, "fps": 30})"));
  ASSERT_TRUE(VcEventually([&] {
    cam::FakeV4l2::Stats s = io_.stats(Node("video0"));
    return s.width == 320 && s.rate_set == 30 && s.streamons >= 2;
  }));
  ASSERT_TRUE(VcEventually([&] {
    VcSeen g{};
    return Next("video0", 80, 128, &g) && g.width == 300 && g.height == 200;
  }));
  // Preprocess off: the host is no longer asked.
  ASSERT_EQ(0, mavix_test::set_bool("device.camera.preprocess", false));
  size_t asked;
  {
    std::lock_guard<std::mutex> l(seen_.m);
    asked = seen_.preprocessed.size();
  }
  ASSERT_TRUE(Next("video0", 90, 128, &f));
  ASSERT_TRUE(Next("video0", 90, 128, &f));
  std::lock_guard<std::mutex> l(seen_.m);
  EXPECT_EQ(asked, seen_.preprocessed.size());
}

TEST_F(VideoCaptureItest, YuyvCameraConvertedToNv12) {
  Plug("video0", VcCamera("Yuyv", cam::kYUYV));
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  ASSERT_TRUE(VcEventually([&] { return Cell("Yuyv") != nullptr; }));
  Start("Yuyv");
  EXPECT_EQ(cam::kYUYV, io_.stats(Node("video0")).fourcc);
  VcSeen f{};
  ASSERT_TRUE(Next("video0", 150, 90, &f));
  EXPECT_EQ(9, f.format);
  EXPECT_EQ(640, f.width);
  EXPECT_FALSE(f.native);
  EXPECT_EQ(150, f.y0);
  EXPECT_EQ(90, f.uv0);
}

TEST_F(VideoCaptureItest, CamerasPluggedAndUnplugged) {
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  mavix_cycle(0);
  Plug("video4", VcCamera("Late", cam::kNV12));
  ASSERT_TRUE(VcEventually([&] { return Cell("Late") != nullptr; }));
  EXPECT_EQ("Late", mavix_test::get_str("device.camera.default"));
  io_.Unplug(Node("video4"));
  ASSERT_EQ(0, unlink(Node("video4").c_str()));
  ASSERT_TRUE(VcEventually([&] { return Cell("Late") == nullptr; }));
}

TEST_F(VideoCaptureItest, SleepStopsARunningCameraAndWakeRestartsIt) {
  Plug("video0", VcCamera("Cam1", cam::kNV12));
  Plug("video1", VcCamera("Cam2", cam::kNV12));
  ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
  ASSERT_TRUE(VcEventually([&] { return Cell("Cam1") && Cell("Cam2"); }));
  Start("Cam1");
  // Cam2 was opened, started and stopped before the sleep: it stays stopped.
  ASSERT_EQ(0, DevStart("Cam2", true));
  ASSERT_TRUE(VcEventually([&] { return State("Cam2") == 2; }));
  ASSERT_EQ(0, DevStart("Cam2", false));
  ASSERT_TRUE(VcEventually([&] { return State("Cam2") == 1; }));
  int cam2_ons = io_.stats(Node("video1")).streamons;
  VcSeen f{};
  ASSERT_TRUE(Next("video0", 10, 128, &f));
  logind_.Sleep(true);
  ASSERT_TRUE(VcEventually([&] { return io_.stats(Node("video0")).open_now == 0; }));
  logind_.Sleep(false);
  ASSERT_TRUE(VcEventually([&] { return io_.stats(Node("video0")).streamons == 2; }));
  ASSERT_TRUE(Next("video0", 20, 128, &f));
  EXPECT_EQ(20, f.y0);
  EXPECT_EQ(cam2_ons, io_.stats(Node("video1")).streamons);
}

}  // namespace
