// The extended screen on a private X server of 3840 × 1080 whose main monitor is its left
// half: the mode switched on and off, the extended display coming, going and mirrored, a
// second monitor already there, the display arrangement, and the capture reaching the media
// service's external capture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/util/base_util.h"
#include "core/mx_cell.h"
#include "dkw/media_service.h"
#include "dkw/plugin.h"
#include "dkw/service/media_test_support.h"
#include "dkw/testing/service_peer_fixture.h"
#include "media/mx_media_frame.h"
#include "peers/harness/peer_process.h"
#include "platform/display/display_config.h"
#include "platform/display/monitor_id.h"
#include "platform/displaylink/display_link.h"
#include "platform/displaystream/x11_desktop.h"
#include "platform/notifycenter/notification_center.h"
#include "plugin/linux/extend_screen/extendScreenController.h"
#include "plugin/linux/extend_screen/modal/DKWMirrorModeUtil.h"
#include "plugin/linux/extend_screen/modal/DKWWindowCaptureDriver.h"
#include "plugin/linux/extend_screen/modal/screen_list.h"

namespace lumora::plugin {
namespace {

using ::platform::display::Monitor;
using ::platform::display::MonitorSpec;

// What reaches the media service: on the main thread, one call at a time.
class RecordingMediaService : public platform::MediaService {
 public:
  struct Frame {
    uint32_t size = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
  };
  struct Cursor {
    bool image = false;
    int length = 0;
    DKWCursorSetting setting;
  };
  void EnableExternalCapture(bool on) override { external.push_back(on); }
  void UpdateScreenIndex(uint32_t index) override { indexes.push_back(index); }
  void FillMacExternalCapture(const uint8_t* data, uint32_t size, int width, int height) override {
    frames.push_back({size, width, height, std::vector<uint8_t>(data, data + size)});
  }
  void FillMacExternalCaptureCursor(const uint8_t* data,
                                    int length,
                                    DKWCursorSetting& setting) override {
    cursors.push_back({data != nullptr, length, setting});
  }
  std::vector<bool> external;
  std::vector<uint32_t> indexes;
  std::vector<Frame> frames;
  std::vector<Cursor> cursors;
};

// A private X server of 3840 × 1080 as $DISPLAY, whose main monitor is its left half, set
// through the same layer the plug-in uses.
struct PrivateDesktop {
  void Start() {
    peers::PeerProcess::Options options;
    options.argv = {"sh", "-c",
                    "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 3840x1080x24 "
                    "2>/dev/null"};
    options.waitForPort = false;
    server = peers::PeerProcess::start(options);
    ASSERT_TRUE(server->waitForOutput("", std::chrono::seconds(20)));
    display = ":" + server->output().front();
    if (const char* d = std::getenv("DISPLAY"))
      saved_display = d;
    setenv("DISPLAY", display.c_str(), 1);
    x = xcb_connect(display.c_str(), &screen);
    ASSERT_FALSE(xcb_connection_has_error(x));
    MonitorSpec main;
    main.name = "LUMORA-MAIN";
    main.primary = true;
    main.width = 1920;
    main.height = 1080;
    main.outputs = ::platform::display::ListOutputs(x, screen);
    ASSERT_EQ(::platform::display::SetMonitor(x, screen, main), 0);
    ASSERT_EQ(ScreenList().size(), 1u);
  }
  void Stop() {
    if (x)
      xcb_disconnect(x);
    x = nullptr;
    if (!saved_display.empty())
      setenv("DISPLAY", saved_display.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  std::unique_ptr<peers::PeerProcess> server;
  std::string display;
  std::string saved_display;
  xcb_connection_t* x = nullptr;
  int screen = 0;
};

// Ticks are given by hand: the link itself never fires within a test.
void PaceByHand() {
  DKWWindowCaptureDriver::sharedInstance().setLinkFactory(
      [](::platform::displaylink::DisplayLink::Callback cb) {
        return ::platform::displaylink::DisplayLink::CreateWithPeriod(std::chrono::hours(1),
                                                                      std::move(cb));
      });
}

class ExtendScreenTest : public testing::ServicePeerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(desk_.Start());
    x_ = desk_.x;
    screen_ = desk_.screen;
    display_ = desk_.display;
    testing::ServicePeerTest::SetUp();
    auto media = std::make_unique<RecordingMediaService>();
    media_ = media.get();
    context_->ReplaceMediaService(std::move(media));
    PaceByHand();
    token_ = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
        kExtendScreenNotification, [this](int64_t v) { notes_.push_back(static_cast<int>(v)); });
    Init();
    ReportAsLoggedIn("tok-ext");
    void* out = nullptr;
    ASSERT_EQ(context_->QueryPlugin(kExtendScreenPluginId, &out), 0);
    plugin_ = dynamic_cast<ExtendScreenMacPlugin*>(static_cast<Plugin*>(out));
    ASSERT_NE(plugin_, nullptr);
  }
  void TearDown() override {
    ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(token_);
    testing::ServicePeerTest::TearDown();
    desk_.Stop();
  }

  bool HasMonitor(const std::string& name) {
    for (const Monitor& m : ScreenList())
      if (m.name == name)
        return true;
    return false;
  }
  bool Noted(int value) {
    for (int v : notes_)
      if (v == value)
        return true;
    return false;
  }
  // Switches the mode on without a second monitor and waits for the display to be in place.
  void OnUntilInPlace() {
    plugin_->EnableExtendScreen(true);
    EXPECT_EQ(notes_, std::vector<int>({2}));
    EXPECT_TRUE(HasMonitor(kExtendMonitorName));
    // The monitor appears at once here; the watcher's calls put the display in place.
    ASSERT_TRUE(pump_.Wait([&] { return Noted(0); }));
    EXPECT_EQ(notes_, std::vector<int>({2, 0}));
    // The guide comes half a second after the switch, on the runtime's clock.
    clock_.Advance(499);
    pump_.Drain();
    EXPECT_FALSE(Noted(4));
    clock_.Advance(1);
    ASSERT_TRUE(pump_.Wait([&] { return Noted(4); }));
    ASSERT_TRUE(pump_.Wait([&] { return !media_->external.empty() && media_->external.back(); }));
  }
  // One display refresh: the frame task on the capture queue, then the main thread's work.
  void Tick() {
    DKWWindowCaptureDriver::sharedInstance().tick();
    DrainLooper(DKWWindowCaptureDriver::sharedInstance().queue());
    pump_.Drain();
  }
  // A window of one colour (0xRRGGBB) over the given area of the root.
  void Paint(int x, int y, int w, int h, uint32_t rgb) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    xcb_window_t win = xcb_generate_id(x_);
    uint32_t values[] = {rgb, 1};
    xcb_create_window(x_, XCB_COPY_FROM_PARENT, win, s->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x_, win);
    xcb_clear_area(x_, 0, win, 0, 0, 0, 0);
    xcb_aux_sync_like();
  }
  void xcb_aux_sync_like() {
    free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
  }
  void Warp(int x, int y) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    xcb_warp_pointer(x_, XCB_NONE, s->root, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    xcb_aux_sync_like();
  }
  // Writes BGRA rows as a PNG into $LUMORA_SHOT_DIR (the build's test-artifacts folder when
  // ctest runs the test), for the developer to look at; nothing when it is unset.
  static void Shot(const std::string& name, const std::vector<uint8_t>& bgra, int w, int h) {
    const char* dir = std::getenv("LUMORA_SHOT_DIR");
    if (!dir || !*dir)
      return;
    ASSERT_GE(bgra.size(), static_cast<size_t>(w) * h * 4) << name;
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      rgb[i * 3] = bgra[i * 4 + 2];
      rgb[i * 3 + 1] = bgra[i * 4 + 1];
      rgb[i * 3 + 2] = bgra[i * 4];
    }
    mkdir(dir, 0755);
    std::string path = std::string(dir) + "/" + name + ".png";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    base::svpng(f, static_cast<uint32_t>(w), static_cast<uint32_t>(h), rgb.data(), 0);
    EXPECT_EQ(std::fclose(f), 0) << path;
  }

  PrivateDesktop desk_;
  std::string display_;
  xcb_connection_t* x_ = nullptr;
  int screen_ = 0;
  RecordingMediaService* media_ = nullptr;
  ExtendScreenMacPlugin* plugin_ = nullptr;
  std::vector<int> notes_;
  int token_ = 0;
};

TEST_F(ExtendScreenTest, OnWithoutASecondMonitorMakesTheDisplayAndCapturesItThenOff) {
  OnUntilInPlace();
  EXPECT_TRUE(WaitSentEvents(160, 0, 1));
  EXPECT_TRUE(WaitSentEvents(111, 0, 1));
  std::vector<Monitor> screens = ScreenList();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1].name, kExtendMonitorName);
  EXPECT_EQ(screens[1].x, 1920);
  EXPECT_EQ(screens[1].width, 1920u);
  EXPECT_EQ(screens[1].height, 1080u);
  EXPECT_EQ(WithSession([](platform::Session& s) { return s.cast_monitor_id; }),
            ::platform::display::DisplayName(screens[1].id));

  // A known pattern over the extended display, the pointer on it.
  Paint(1920 + 100, 100, 400, 300, 0xFF8040);
  Paint(200, 200, 100, 100, 0x00FF00);  // on the main monitor: not in the extended frame
  Warp(1920 + 500, 400);
  for (int i = 0; i < 20; ++i)
    Tick();
  // Frames on every fourth tick, of the monitor's rectangle, rows packed.
  ASSERT_EQ(media_->frames.size(), 5u);
  const RecordingMediaService::Frame& f = media_->frames.back();
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.height, 1080);
  EXPECT_EQ(f.size, 1920u * 1080u * 4u);
  size_t at = (static_cast<size_t>(250) * 1920 + 300) * 4;
  EXPECT_EQ(f.pixels[at], 0x40);
  EXPECT_EQ(f.pixels[at + 1], 0x80);
  EXPECT_EQ(f.pixels[at + 2], 0xFF);
  Shot("extended-frame", f.pixels, f.width, f.height);
  // The cursor at every tick: its image on every tenth, the position between with the last
  // image's size.
  ASSERT_EQ(media_->cursors.size(), 20u);
  std::vector<size_t> images;
  for (size_t i = 0; i < media_->cursors.size(); ++i) {
    const RecordingMediaService::Cursor& c = media_->cursors[i];
    if (c.image) {
      images.push_back(i);
      EXPECT_EQ(c.length, static_cast<int>(c.setting.width * c.setting.height * 4));
    } else {
      EXPECT_EQ(c.length, 0);
    }
    EXPECT_EQ(c.setting.container_width, 1920u);
    EXPECT_EQ(c.setting.container_height, 1080u);
  }
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1] - images[0], 10u);
  for (size_t i = images[0]; i < media_->cursors.size(); ++i)
    EXPECT_GT(media_->cursors[i].setting.width, 0u) << i;
  // The image's top left edge on the extended display, from the pointer and the hot spot.
  std::unique_ptr<::platform::displaystream::Desktop> desktop =
      ::platform::displaystream::Desktop::Open(display_.c_str());
  ASSERT_TRUE(desktop);
  ::platform::displaystream::CursorImage image;
  ASSERT_TRUE(desktop->Cursor(&image));
  EXPECT_EQ(media_->cursors[0].setting.left, 500 - image.xhot);
  EXPECT_EQ(media_->cursors[0].setting.top, 400 - image.yhot);
  EXPECT_EQ(media_->cursors[images[0]].setting.width, static_cast<uint32_t>(image.width));
  // Far to the left of the extended display: reported once.
  Warp(100, 400);
  Tick();
  Tick();
  Tick();
  ASSERT_EQ(media_->cursors.size(), 21u);
  EXPECT_LT(media_->cursors.back().setting.left, -20);
  Warp(1920 + 10, 10);
  Tick();
  EXPECT_EQ(media_->cursors.size(), 22u);

  // The layout: the whole screen, both monitors.
  {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> img(
        xcb_get_image_reply(x_,
                            xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                          xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root, 0,
                                          0, 3840, 1080, ~0u),
                            nullptr),
        &std::free);
    ASSERT_TRUE(img);
    const uint8_t* d = xcb_get_image_data(img.get());
    Shot("screen-layout", std::vector<uint8_t>(d, d + xcb_get_image_data_length(img.get())), 3840,
         1080);
  }

  // Off: exit type 0, the display gone, capture back on the main screen.
  plugin_->EnableExtendScreen(false);
  EXPECT_TRUE(Noted(3));
  EXPECT_FALSE(HasMonitor(kExtendMonitorName));
  pump_.Drain();
  ASSERT_TRUE(pump_.Wait([&] { return !media_->external.back(); }));
  EXPECT_EQ(media_->indexes.back(), 0u);
  EXPECT_TRUE(WaitSentEvents(161, 0, 1));
  EXPECT_TRUE(WaitSentEvents(113, 0, 1));
  size_t frames = media_->frames.size();
  Tick();
  EXPECT_EQ(media_->frames.size(), frames);  // stopped
}

TEST_F(ExtendScreenTest, RemovingTheExtendedDisplayClosesTheMode) {
  OnUntilInPlace();
  ASSERT_EQ(::platform::display::DeleteMonitor(x_, screen_, kExtendMonitorName), 0);
  ASSERT_TRUE(pump_.Wait([&] { return Noted(1); }));
  EXPECT_TRUE(WaitSentEvents(161, 3, 1));
  EXPECT_TRUE(WaitSentEvents(113, 0, 1));
  ASSERT_TRUE(pump_.Wait([&] { return !media_->external.back(); }));
  // Only the main monitor is left: nothing is captured through the external input.
  pump_.Drain();
  EXPECT_FALSE(media_->external.back());
}

TEST_F(ExtendScreenTest, MirroringTheExtendedDisplayClosesTheModeHalfASecondLater) {
  OnUntilInPlace();
  MonitorSpec mirror;
  mirror.name = kExtendMonitorName;
  mirror.width = 1920;
  mirror.height = 1080;
  ASSERT_EQ(::platform::display::SetMonitor(x_, screen_, mirror), 0);
  ASSERT_TRUE(pump_.Wait([&] { return LogCount("closeAirplay because of MirrorMode") == 1; }));
  EXPECT_TRUE(WaitSentEvents(161, 2, 1));
  EXPECT_FALSE(Noted(1));
  clock_.Advance(500);
  ASSERT_TRUE(pump_.Wait([&] { return Noted(1); }));
  EXPECT_FALSE(HasMonitor(kExtendMonitorName));
  EXPECT_TRUE(WaitSentEvents(113, 0, 1));
}

TEST_F(ExtendScreenTest, ASecondMonitorAlreadyThereIsCapturedAtOnce) {
  MonitorSpec second;
  second.name = "LUMORA-SECOND";
  second.x = 1920;
  second.width = 1920;
  second.height = 1080;
  size_t seen = LogCount("displayReconfigurationCallBack");
  ASSERT_EQ(::platform::display::SetMonitor(x_, screen_, second), 0);
  // The watcher's news of that monitor is handled while the extended screen is still off: it
  // was there before, not the extended display arriving.
  ASSERT_TRUE(pump_.Wait([&] { return LogCount("displayReconfigurationCallBack") > seen; }));
  pump_.Drain();
  Paint(1920 + 10, 10, 50, 50, 0x3366CC);
  plugin_->EnableExtendScreen(true);
  EXPECT_EQ(notes_, std::vector<int>());
  pump_.Drain();
  ASSERT_TRUE(pump_.Wait([&] { return !media_->external.empty() && media_->external.back(); }));
  for (int i = 0; i < 4; ++i)
    Tick();
  ASSERT_EQ(media_->frames.size(), 1u);
  size_t at = (static_cast<size_t>(20) * 1920 + 20) * 4;
  EXPECT_EQ(media_->frames[0].pixels[at], 0xCC);
  EXPECT_EQ(media_->frames[0].pixels[at + 2], 0x33);
  EXPECT_EQ(SentEventCount(160, 0), 0u);
  plugin_->EnableExtendScreen(false);
  pump_.Drain();
  EXPECT_EQ(notes_, std::vector<int>());
  ASSERT_TRUE(pump_.Wait([&] { return !media_->external.back(); }));
  // Pausing before any start does nothing; after a stop neither.
  plugin_->PauseExtendScreen(true);
  EXPECT_FALSE(DKWWindowCaptureDriver::sharedInstance().timerStarted());
}

TEST_F(ExtendScreenTest, MainMonitorReconfigurationsOnceTheDisplayIsInPlace) {
  OnUntilInPlace();
  pump_.Drain();
  std::vector<Monitor> screens = ScreenList();
  ASSERT_EQ(screens.size(), 2u);
  uint32_t main = screens[0].id;
  uint32_t ext = screens[1].id;
  extendScreenController& controller = extendScreenController::sharedInstance();
  size_t notes = notes_.size();
  // A resolution change: the capture stays on the extended display, nothing is announced.
  controller.handleDisplayReconfiguration(main, kDisplayBeginConfigurationFlag);
  controller.handleDisplayReconfiguration(ext, kDisplayBeginConfigurationFlag);
  controller.handleDisplayReconfiguration(main, 0);
  EXPECT_EQ(LogCount("handleDisplayReconfiguration normal ChangeResolution"), 1u);
  EXPECT_EQ(notes_.size(), notes);
  EXPECT_TRUE(WithSession([&](platform::Session& s) {
    return s.cast_monitor_id == ::platform::display::DisplayName(ext);
  }));
  // All three bits of 0x2220 only record the main monitor.
  controller.handleDisplayReconfiguration(main, kDisplayNewMainFlags);
  EXPECT_EQ(LogCount("(8736) means new displayID"), 1u);
  EXPECT_EQ(LogCount("abnormal situation"), 0u);
  // The main monitor without the monitors announced first is an abnormal situation.
  controller.handleDisplayReconfiguration(main, 0);
  EXPECT_EQ(LogCount("abnormal situation"), 1u);
  EXPECT_EQ(notes_.size(), notes);
  EXPECT_EQ(SentEventCount(111, 0), 1u);
}

TEST_F(ExtendScreenTest, DisplayArrangementAsATable) {
  DKWMirrorModeUtil& util = DKWMirrorModeUtil::sharedInstance();
  EXPECT_EQ(util.setExtendDisplayMode(2), 1);  // one monitor
  EXPECT_TRUE(util.isSeparateDisplayMode());
  MonitorSpec second;
  second.name = "LUMORA-SECOND";
  second.x = 1920;
  second.width = 1920;
  second.height = 1080;
  ASSERT_EQ(::platform::display::SetMonitor(x_, screen_, second), 0);
  struct Case {
    int mode;
    int result;
    int second_x;
    bool separate;
  } cases[] = {
      {0, 0, 1920, true}, {1, 0, 0, false},   {3, 0, 1920, true},
      {3, 0, 0, false},   {2, 0, 1920, true}, {7, 0, 1920, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util.setExtendDisplayMode(c.mode), c.result) << c.mode;
    std::vector<Monitor> screens = ScreenList();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1].x, c.second_x) << c.mode;
    EXPECT_EQ(util.isSeparateDisplayMode(), c.separate) << c.mode;
  }
  // A secondary monitor that no screen of the server's range can hold beside the main one:
  // the configuring error is returned, not reported as 0.
  ::platform::display::ScreenSizeRange range;
  ASSERT_TRUE(::platform::display::GetScreenSizeRange(x_, screen_, &range));
  second.width = static_cast<unsigned>(range.max_width);
  second.x = 0;
  ASSERT_EQ(::platform::display::SetMonitor(x_, screen_, second), 0);
  EXPECT_NE(util.setExtendDisplayMode(2), 0);
}

// Once per run the engine itself takes the frames, on its external input "ext1".
int g_engine_frames = 0;
int g_engine_frame_width = 0;
int32_t CountEngineFrame(void*, void* data) {
  // The cursor travels on the same input as data frames; only pictures are counted.
  auto* frame = static_cast<mx_media_frame*>(data);
  if (frame && frame->type == MX_FRAME_VIDEO) {
    ++g_engine_frames;
    g_engine_frame_width = frame->format.video.width;
  }
  return 0;
}

class ExtendScreenEngineTest : public testing::MediaEngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(desk_.Start());
    testing::MediaEngineTest::SetUp();
    PaceByHand();
  }
  void TearDown() override {
    testing::MediaEngineTest::TearDown();
    desk_.Stop();
  }
  PrivateDesktop desk_;
};

TEST_F(ExtendScreenEngineTest, TheEngineTakesTheExtendedDisplaysFramesOnItsExternalInput) {
  Init();
  platform::MediaStartParam p;
  p.app_id = 1400123;
  p.account_type = 7;
  p.identifier = 900100200301ull;
  p.brondel_config_path = platform_helper::GetMavixConfig();
  p.server.url = "https://127.0.0.1:1";
  ASSERT_EQ(media().Start(p), 0) << mavix_err_msg();
  mx_cell* ext = mx_cell_find("device.external.ext1");
  ASSERT_NE(ext, nullptr);
  ASSERT_EQ(mx_signal_connect(mx_cell_signal_get(ext, "s_out"), CountEngineFrame, nullptr), 0);
  void* out = nullptr;
  ASSERT_EQ(context_->QueryPlugin(kExtendScreenPluginId, &out), 0);
  auto* plugin = dynamic_cast<ExtendScreenMacPlugin*>(static_cast<Plugin*>(out));
  ASSERT_NE(plugin, nullptr);
  plugin->EnableExtendScreen(true);
  ASSERT_TRUE(pump_.Wait([&] { return LogCount("startExtendScreen Success!") == 1; }));
  pump_.Drain();
  g_engine_frames = 0;
  for (int i = 0; i < 8; ++i) {
    DKWWindowCaptureDriver::sharedInstance().tick();
    DrainLooper(DKWWindowCaptureDriver::sharedInstance().queue());
    pump_.Drain();
  }
  EXPECT_EQ(g_engine_frames, 2);  // every fourth tick, each one accepted at its size
  EXPECT_EQ(g_engine_frame_width, 1920);
  mx_signal_disconnect(mx_cell_signal_get(ext, "s_out"), CountEngineFrame, nullptr);
  plugin->EnableExtendScreen(false);
  pump_.Drain();
}

TEST(ExtendScreenCapture, RowsArePackedToTheWidth) {
  // Two rows of 3 pixels with 4 bytes of padding each.
  std::vector<uint8_t> padded;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      for (int b = 0; b < 4; ++b)
        padded.push_back(static_cast<uint8_t>(y * 100 + x * 10 + b));
    padded.insert(padded.end(), {0xEE, 0xEE, 0xEE, 0xEE});
  }
  std::vector<uint8_t> packed = PackRows(padded.data(), 16, 3, 2);
  ASSERT_EQ(packed.size(), 3u * 2u * 4u);
  EXPECT_EQ(packed[12], 100);  // the second row starts right after the first
  for (uint8_t b : packed)
    EXPECT_NE(b, 0xEE);
  EXPECT_TRUE(PackRows(padded.data(), 8, 3, 2).empty());  // a stride shorter than a row
  EXPECT_TRUE(PackRows(nullptr, 16, 3, 2).empty());
}

}  // namespace
}  // namespace lumora::plugin
