// The casting app's own media service casts its screen into a room of the access server on
// loopback: the application channel's peer answers the engine's room query with the access
// server, the service's join enters the room, its screen index picks the first screen of an
// Xvfb on which the pattern peer draws its counter, and enabling the cast sends the screen.
// An engine member host (mx_road_host --role member --watch 1) in the same room receives
// automatically, decodes and reads the counter from every decoded frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threading/mutex.h"
#include "core/mx_cell.h"
#include "dkw/lumora_config.h"
#include "dkw/service/mavix_data.h"
#include "dkw/service/media_service_mavix.h"
#include "dkw/service/media_test_support.h"
#include "dkw/session.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_media_frame.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/screen_pattern/pattern_code.h"
#include "suite_test_path.h"
#include "transport/road_host/loopback_cast.h"

namespace lumora::platform {
namespace {

namespace lc = mx_loopback_cast;
using mavix::mavix_data;

constexpr const char kCastTeaKey[] = "00112233445566778899aabbccddeeff";
constexpr const char kCastCmdApp[] = "svc.access.query";

std::string CastTail(const std::vector<std::string>& lines, size_t n) {
  std::string t;
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
    if (lines[i].rfind("DECODED", 0) != 0)
      t += "  " + lines[i] + "\n";
  }
  return t;
}

// The frames the cast's screen capture handed over, by capture time (the engine's monotonic ms,
// low 32 bits): when the test had each (CLOCK_MONOTONIC us), on the capture's thread before
// it grabs the next one.
struct CastCaptures {
  std::mutex m;
  std::map<uint32_t, long long> handed;
};

int32_t OnCastCaptured(void* user, void* data) {
  auto* f = static_cast<mx_media_frame*>(data);
  if (!f || f->type != MX_FRAME_VIDEO)
    return 0;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  auto* c = static_cast<CastCaptures*>(user);
  std::lock_guard<std::mutex> l(c->m);
  c->handed[static_cast<uint32_t>(f->capture_time)] = ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
  return 0;
}

bool CastHas(const peers::PeerProcess& p, const std::string& text) {
  std::vector<std::string> lines = p.output();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class MediaServiceCastTest : public testing::MediaEngineTest {
 protected:
  void SetUp() override {
    MediaEngineTest::SetUp();
    // Both engines read the room configuration (30 fps) from the private home's documents.
    std::ofstream(mavix_test::documents() + "/" + lc::kRoomConfName) << lc::room_conf();
    xvfb_ = lc::start_xvfb("1920x1080x24");
    ASSERT_NE(nullptr, xvfb_);
    display_ = lc::display_of(*xvfb_);
    pattern_ = lc::start_pattern(SUITE_BINARY_DIR, display_, "30", true);
    ASSERT_NE(nullptr, pattern_);
    const char* old = std::getenv("DISPLAY");
    had_display_ = old != nullptr;
    saved_display_ = old ? old : "";
  }
  void TearDown() override {
    if (context_)
      context_->EraseListener(this);
    if (capture_)
      mx_signal_disconnect(mx_cell_signal_get(capture_, "s_out"), OnCastCaptured, &captures_);
    MediaEngineTest::TearDown();
    for (auto* p : {&member_, &app_, &proxy_, &access_, &pattern_, &window_xvfb_, &xvfb_})
      p->reset();
    if (had_display_)
      setenv("DISPLAY", saved_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  // The decoded counters the member host printed.
  std::vector<long long> Decoded() const {
    std::vector<long long> out;
    for (const std::string& l : member_->output()) {
      if (l.rfind("DECODED ", 0) == 0)
        out.push_back(lc::field(l, "n"));
    }
    return out;
  }
  bool Until(const std::function<bool()>& done, std::chrono::seconds guard) {
    return WaitUntil(
        [&] {
          pump_.Drain();
          return done();
        },
        guard);
  }

  // The room, the application channel that names it, and the receiver's media side waiting
  // in it (for `seconds` after its entry, with `extra` arguments).
  // With `road` the cast's own datagrams go through the impairment proxy (those arguments) on
  // their way to the access server; the receiver's reach it directly.
  void OpenRoom(const std::string& seconds,
                const std::vector<std::string>& extra,
                const std::vector<std::string>* road = nullptr) {
    access_ = peers::PeerProcess::start(
        {"/usr/bin/python3",
         std::string(SUITE_SOURCE_DIR) + "/peers/access_server/access_server.py", "--proto-dir",
         std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_protos/proto", "--member-flag", "0x21",
         "--share-quality", "1920x1080x30x4000", "--cert", certs_->serverCertPath, "--key",
         certs_->serverKeyPath, "--lifetime", "200"});
    app_ = peers::PeerProcess::start(
        {"/usr/bin/python3",
         std::string(SUITE_SOURCE_DIR) + "/peers/app_channel/app_channel_peer.py", "--cert",
         certs_->serverCertPath, "--key", certs_->serverKeyPath, "--tea-key", kCastTeaKey,
         "--proto-dir", std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_protos/proto",
         "--cmd-app", kCastCmdApp, "--points", "127.0.0.1:" + std::to_string(RoadPort(road)) + ":0",
         "--lifetime", "200"});
    peers::PeerProcess::Options r;
    r.argv = {std::string(SUITE_BINARY_DIR) + "/mavix/mx_road_host",
              "--role",
              "member",
              "--port",
              std::to_string(access_->port()),
              "--account",
              "10002",
              "--auto-recv",
              "1",
              "--watch",
              "1",
              "--seconds",
              seconds};
    r.argv.insert(r.argv.end(), extra.begin(), extra.end());
    r.waitForPort = false;
    member_ = peers::PeerProcess::start(r);
    ASSERT_TRUE(member_->waitForOutput("EVENT channel type=2", std::chrono::seconds(30)))
        << CastTail(member_->output(), 20);
  }

  // The port the cast reaches the room at: the access server's, or that of a proxy in front
  // of it on `road`.
  int RoadPort(const std::vector<std::string>* road) {
    if (!road)
      return access_->port();
    std::vector<std::string> np = {
        "/usr/bin/python3", std::string(SUITE_SOURCE_DIR) + "/peers/netimpair/netimpair.py",
        "--target",         "127.0.0.1:" + std::to_string(access_->port()),
        "--max-seconds",    "200",
        "--max-packets",    "10000000"};
    np.insert(np.end(), road->begin(), road->end());
    proxy_ = peers::PeerProcess::start(np);
    return proxy_->port();
  }

  // The casting app's service starts the engine, enters the room, feeds the cast video from
  // the first screen of the display and enables the cast.
  void JoinAndCast() {
    // The engine's screen capture reads the screens of this process's display (the member
    // host, started before, keeps the session's own).
    setenv("DISPLAY", display_.c_str(), 1);
    // The engine trusts the test CA for the application channel and the room's DTLS.
    ASSERT_EQ(mx_ssl_set_ca_file(certs_->caCertPath.c_str()), 0);
    Init();
    MediaStartParam p;
    p.app_id = 1400123;
    p.account_type = 7;
    p.identifier = 10001;
    p.brondel_config_path = platform_helper::GetMavixConfig();
    p.server.url = "https://127.0.0.1:" + std::to_string(app_->port()) + "/sso";
    p.server.cmd_multi_app = kCastCmdApp;
    p.server.cmd_multi_info = "svc.access.info";
    ASSERT_EQ(media().Start(p), 0) << mavix_err_msg();
    // The deployment's key of the application channel (the engine has no built-in one, and
    // the casting app hands it none).
    mavix_data sso = Property("preference.net.sso");
    sso["key"] = kCastTeaKey;
    ASSERT_EQ(mavix_set_property("preference.net.sso", sso.value), 0);

    std::vector<int> entered;
    const std::vector<uint8_t> key(16, 'Z');
    media().EnterMediaRoom(MediaRoomParam{880001, 1400123, key},
                           [&](int code) { entered.push_back(code); });
    ASSERT_TRUE(Until([&] { return !entered.empty(); }, std::chrono::seconds(30)))
        << CastTail(app_->output(), 20) << CastTail(access_->output(), 20);
    ASSERT_EQ(entered, std::vector<int>{0}) << CastTail(access_->output(), 20);

    ASSERT_TRUE(Until(
        [&] {
          mavix_data screens = Property("device.screen-capture");
          return screens.type() == '[' && screens.size() > 0;
        },
        std::chrono::seconds(10)));
    media().UpdateScreenIndex(0);
    mavix_data input = Property("channel.stream-default.sub-video-out.input");
    ASSERT_NE(input.as_str(), nullptr);
    EXPECT_STRNE(input.as_str(), "window-capture");
    capture_ = mx_cell_find((std::string("device.screen-capture.") + input.as_str()).c_str());
    ASSERT_NE(nullptr, capture_) << input.as_str();
    mx_signal_connect(mx_cell_signal_get(capture_, "s_out"), OnCastCaptured, &captures_);
    ASSERT_EQ(media().EnableCast(true), 0) << mavix_err_msg();
    ASSERT_TRUE(media().cast_enabled());
  }

  // Stops the cast and leaves; the room hears the leave.
  void StopAndLeave() {
    std::vector<int> left;
    media().EnableCast(false);
    media().ExitMediaRoom([&](int code) { left.push_back(code); });
    ASSERT_TRUE(Until([&] { return !left.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(left, std::vector<int>{0});
    EXPECT_TRUE(Until([&] { return CastHas(*access_, "LEAVE proto="); }, std::chrono::seconds(10)));
    ExpectNoKeyLogged(std::string(16, 'Z'));
  }

  // Neither the channel's key nor the room's key bytes reached a log line.
  static void ExpectNoKeyLogged(const std::string& room_key) {
    const std::string logs = Logs();
    EXPECT_EQ(logs.find(kCastTeaKey), std::string::npos);
    EXPECT_EQ(logs.find(room_key), std::string::npos);
  }

  // The room with the receiver's window on a display of its own; the window's picture is
  // written in this test's own folder and then kept in test-artifacts as `name`.
  void OpenRoomWithWindow(const std::string& seconds, const std::string& name) {
    window_xvfb_ = lc::start_xvfb("1280x720x24");
    ASSERT_NE(nullptr, window_xvfb_);
    artifact_ = name;
    OpenRoom(seconds, {"--show", lc::display_of(*window_xvfb_), "--shot", shot_.file(name)});
  }

  // The decoded counters never go back and each carries the pattern.
  static void ExpectInOrder(const std::vector<long long>& got) {
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    for (long long n : got)
      ASSERT_GE(n, 0) << "every decoded frame carries the pattern";
  }

  // The host reads the first frames itself; once its view is bound the renderer takes them,
  // a few frames later. The wait ends when the window on its display shows a frame the host
  // did not read (the counter at least the last one the host decoded), so that the cast does
  // not end before the renderer drew anything.
  void WaitForTheWindow() {
    ASSERT_TRUE(Until([&] { return CastHas(*member_, "SHOW sub-video-in-10001 bind=0"); },
                      std::chrono::seconds(20)))
        << CastTail(member_->output(), 30);
    ASSERT_TRUE(Until([&] { return Decoded().size() >= 3; }, std::chrono::seconds(20)))
        << CastTail(member_->output(), 30);
    const std::string picture = shot_.file("live.ppm");
    long long shown = -1;
    ASSERT_TRUE(Until(
        [&] {
          shown = CounterOnTheWindow(picture);
          return shown > 0 && shown >= Decoded().back();
        },
        std::chrono::seconds(20)))
        << "the window shows " << shown << "; decoded " << ::testing::PrintToString(Decoded())
        << "\n"
        << CastTail(member_->output(), 30);
  }

  // Once the cast has ended the member reads its window back: the picture carries a counter
  // later than the first decoded frames and is kept whole, for the developer to look at.
  void ExpectTheWindowShowedTheCast() {
    const std::string shot = shot_.file(artifact_);
    ASSERT_TRUE(Until([&] { return CastHas(*member_, "SHOT "); }, std::chrono::seconds(40)))
        << CastTail(member_->output(), 30);
    long long shown = -1;
    for (const std::string& l : member_->output()) {
      if (l.rfind("SHOWN ", 0) == 0)
        shown = lc::field(l, "n");
    }
    std::vector<long long> got = Decoded();
    ASSERT_FALSE(got.empty());
    EXPECT_GE(shown, got.back()) << "the window follows the stream\n"
                                 << CastTail(member_->output(), 60);
    EXPECT_GT(shown, got.front());
    struct stat st {};
    ASSERT_EQ(0, stat(shot.c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(std::string("P6\n960 540\n255\n").size() + 960 * 540 * 3),
              st.st_size);
    const std::string dir = std::string(SUITE_BINARY_DIR) + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    std::error_code ec;
    std::filesystem::copy_file(shot, dir + "/" + artifact_,
                               std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  // The pattern's counter on the receiver's window as its display shows it now, read from a
  // picture of the window taken into `path` (-1 when no picture came).
  long long CounterOnTheWindow(const std::string& path) {
    peers::PeerProcess::Options o;
    o.argv = {"import", "-display", lc::display_of(*window_xvfb_), "-window", "root"};
    for (const char* arg : {"-crop", "960x540+0+0", "+repage", "-depth", "8"})
      o.argv.push_back(arg);
    o.argv.push_back("ppm:" + path);
    o.waitForPort = false;
    if (lc::wait_exit(peers::PeerProcess::start(o).get(), std::chrono::seconds(20)) != 0)
      return -1;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    std::vector<uint8_t> rgb(static_cast<size_t>(w > 0 && h > 0 ? w * h * 3 : 0));
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (magic != "P6" || w != 960 || h != 540 || max != 255 || !in)
      return -1;
    auto luma = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= w || y >= h)
        return 0;
      const uint8_t* px = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
      return (px[0] + px[1] + px[2]) / 3;
    };
    return peers::screen_pattern::ReadCounter(luma, 960.0 / 1920);
  }

  // Each decoded frame once, in capture order; and each the capture handed over (not one the
  // encoder reissued while the capture stalled) shows at least the newest counter the server
  // had when the frame decoded before it was handed over, as it was grabbed after that: a
  // repeat only where the pattern drew nothing newer.
  void ExpectEachFrameOnceAndUpToDate() {
    struct Frame {
      long long n;
      uint32_t cap;
    };
    std::vector<Frame> got;
    for (const std::string& l : member_->output()) {
      if (l.rfind("DECODED ", 0) == 0)
        got.push_back({lc::field(l, "n"), static_cast<uint32_t>(lc::field(l, "cap"))});
    }
    std::map<uint32_t, long long> handed;
    {
      std::lock_guard<std::mutex> l(captures_.m);
      handed = captures_.handed;
    }
    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(handed.empty());
    const long long last_handed = handed.rbegin()->second;
    // The pattern's draws, once it has logged one after the last hand-over.
    std::vector<std::pair<long long, long long>> drawn;  // {us, counter}
    ASSERT_TRUE(Until(
        [&] {
          drawn.clear();
          for (const std::string& l : pattern_->output()) {
            unsigned counter = 0;
            unsigned long long us = 0;
            if (sscanf(l.c_str(), "DRAWN %u %llu", &counter, &us) == 2)
              drawn.emplace_back(static_cast<long long>(us), counter);
          }
          return !drawn.empty() && drawn.back().first > last_handed;
        },
        std::chrono::seconds(10)));
    size_t checked = 0, repeats = 0;
    for (size_t i = 1; i < got.size(); ++i) {
      repeats += got[i].n == got[i - 1].n;
      EXPECT_GT(static_cast<int32_t>(got[i].cap - got[i - 1].cap), 0)
          << "frame " << i << " (counter " << got[i].n << ") decoded twice or out of order";
      const auto before = handed.find(got[i - 1].cap);
      if (before == handed.end() || handed.count(got[i].cap) == 0)
        continue;  // a reissue, or the frame before one
      long long on_screen = -1;
      for (const auto& [us, counter] : drawn) {
        if (us > before->second)
          break;
        on_screen = counter;
      }
      ++checked;
      EXPECT_GE(got[i].n, on_screen) << "frame " << i << " was grabbed after the server had "
                                     << on_screen << "; the frame before showed " << got[i - 1].n;
    }
    EXPECT_GT(checked, got.size() / 2) << "most decoded frames are frames the capture handed over";
    std::cout << got.size() << " frames decoded, " << checked << " checked against the screen, "
              << repeats << " repeating the frame before\n";
  }

  // What the cast's listeners heard, each when it was delivered (CLOCK_MONOTONIC us): the
  // engine's network stability and the network quality of the cast's streams.
  struct Heard {
    long long us;
    int value;
  };
  static long long NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void ListenToTheRoad() {
    context_->AddMavixNetworkListener(this, [this](bool stable) {
      stability_.push_back({NowUs(), stable ? 1 : 0});
    });
    context_->AddNetworkQualityChangeListener(this, [this](int quality) {
      quality_.push_back({NowUs(), quality});
    });
    // The engine's sending figures of each report, for the failure text.
    context_->AddTipsListener(this, [this](const std::string& tips) {
      const size_t at = tips.find("UDTSend:");
      if (at != std::string::npos)
        reports_.push_back(std::to_string(NowUs() / 1000) + "ms " +
                           tips.substr(at, tips.find("\r\n", at) - at));
    });
  }
  // The cast as the platform has it once the receiver is in: its reports' loss rates count.
  void CastOnTheRoad() {
    ASSERT_NO_FATAL_FAILURE(JoinAndCast());
    base::MutexGuard lock(*session().mutex);
    session().casting = true;
  }
  std::string HeardText() const {
    std::string t = "stability:";
    for (const Heard& h : stability_)
      t += " " + std::to_string(h.us / 1000) + "ms=" + std::to_string(h.value);
    t += "\nquality:";
    for (const Heard& h : quality_)
      t += " " + std::to_string(h.us / 1000) + "ms=" + std::to_string(h.value);
    for (const std::string& r : reports_)
      t += "\n  " + r;
    return t + "\n";
  }

  std::vector<Heard> stability_, quality_;
  std::vector<std::string> reports_;
  std::unique_ptr<peers::PeerProcess> xvfb_, window_xvfb_, pattern_, access_, proxy_, app_, member_;
  mx_cell* capture_ = nullptr;
  CastCaptures captures_;
  peers::TempDir shot_{"cast-window"};
  std::string artifact_;
  std::string display_, saved_display_;
  bool had_display_ = false;
};

// The member decodes the pattern: a steady run of frames whose counters rise, none twice, and
// none older than the screen showed when it was grabbed.
TEST_F(MediaServiceCastTest, TheMemberHostDecodesTheCastScreenInOrder) {
  ASSERT_NO_FATAL_FAILURE(OpenRoom("40", {}));
  ASSERT_NO_FATAL_FAILURE(JoinAndCast());
  ASSERT_TRUE(Until([&] { return Decoded().size() >= 60; }, std::chrono::seconds(30)))
      << "member:\n"
      << CastTail(member_->output(), 30) << "access:\n"
      << CastTail(access_->output(), 30);
  std::vector<long long> got = Decoded();
  ExpectInOrder(got);
  ExpectEachFrameOnceAndUpToDate();
  EXPECT_GT(got.back() - got.front(), 30) << "the pattern's counter moves";
  StopAndLeave();
}

// The receiver's window (a root view on a display of its own) shows the cast: the picture
// read back from it carries a counter later than the first decoded frames. The picture is
// kept in test-artifacts for the developer to look at.
TEST_F(MediaServiceCastTest, TheReceiversWindowShowsTheCastScreen) {
  ASSERT_NO_FATAL_FAILURE(OpenRoomWithWindow("12", "media_service_cast_window.ppm"));
  ASSERT_NO_FATAL_FAILURE(JoinAndCast());
  ASSERT_NO_FATAL_FAILURE(WaitForTheWindow());
  // The cast ends before the member reads its window back (a host still receiving while it
  // reads the window does not come back from its last draw).
  StopAndLeave();
  ExpectTheWindowShowedTheCast();
}

// The casting app's road: the configuration centre of the cast platform names the application
// channel, the login starts the engine with the deployment's key of that channel (a setting of
// the app) and trusts the deployment's CA, a cast by PIN enters the access server's room with
// the room's key bytes, and the receiver's media side decodes and shows the cast screen. The
// receiver's window is kept in test-artifacts for the developer to look at.
TEST_F(MediaServiceCastTest, AContextLoggedInAtTheCastPlatformCastsToTheReceiversMediaSide) {
  window_xvfb_ = lc::start_xvfb("1280x720x24");
  ASSERT_NE(nullptr, window_xvfb_);
  ASSERT_NO_FATAL_FAILURE(OpenRoom("90", {"--show", lc::display_of(*window_xvfb_)}));
  setenv("DISPLAY", display_.c_str(), 1);

  // What the casting app hands the platform from its settings before the start.
  struct KeepSettings {
    MediaServiceSettings saved = GetMediaServiceSettings();
    ~KeepSettings() { SetMediaServiceSettings(saved); }
  } keep;
  MediaServiceSettings settings = keep.saved;
  settings.stream_media_key = kCastTeaKey;
  SetMediaServiceSettings(settings);
  config::ConfigSettings cs = config::GetConfigSettings();
  const std::string host = "127.0.0.1:" + std::to_string(peer_->port());
  for (std::string& h : cs.conference_host)
    h = host;
  config::SetConfigSettings(cs);

  // The platform's configuration names the application channel; the cast server names this
  // device by a numeric dkw uid, its identifier in the room.
  const std::string app_url = "https://127.0.0.1:" + std::to_string(app_->port()) + "/sso";
  ASSERT_TRUE(
      peer_->Control("reply /config/pull {\"ret\":0,\"data\":{\"corpid\":\"corp-a\",\"domain\":{"
                     "\"account\":\"https://" +
                     host + "\",\"conn\":\"wss://" + host + "\",\"conn_cmd\":\"https://" + host +
                     "\",\"file\":\"https://" + host + "/files\"},\"stream_media\":{\"url\":\"" +
                     app_url + "\",\"cmd_multi_app\":\"" + kCastCmdApp +
                     "\",\"cmd_multi_info\":\"svc.access.info\",\"encryption_support\":1}}}"));
  ASSERT_TRUE(peer_->Control(
      "wslogin data {\"dkw_uid\":\"10001\",\"accounttype\":2,\"userconf\":{\"ret\":0,"
      "\"userconf\":\"\"}}"));

  ASSERT_NO_FATAL_FAILURE(Init(peer_->Url()));
  context_->GetConfig()->corp_auth_switch = false;
  int pulled = -1;
  context_->LoadConfigFromServer(LoadConfigParam{},
                                 [&](int code, const Json::Value&) { pulled = code; });
  ASSERT_TRUE(Until([&] { return pulled != -1; }, std::chrono::seconds(20)));
  ASSERT_EQ(pulled, 0);
  EXPECT_EQ(context_->GetConfig()->stream_media_url.get(), app_url);
  ASSERT_EQ(LoginAsRoadUser(), 0) << mavix_err_msg();
  EXPECT_NE(Logs().find("mavix_start ret:0 param:start param:"), std::string::npos);

  int cast = -1;
  CastParam by_pin;
  by_pin.pin = "cast-pin-7";
  context_->DoCast(by_pin, [&](int code) { cast = code; });
  ASSERT_TRUE(Until([&] { return cast != -1; }, std::chrono::seconds(40)))
      << CastTail(app_->output(), 20) << CastTail(access_->output(), 20);
  ASSERT_EQ(cast, 0) << CastTail(app_->output(), 20) << CastTail(access_->output(), 20);
  // The engine asked the application channel (the key matched, or the request would not have
  // been read) and entered the room as the cast server's dkw uid.
  EXPECT_TRUE(CastHas(*app_, "REQ ")) << CastTail(app_->output(), 10);
  EXPECT_TRUE(CastHas(*access_, "account=10001")) << CastTail(access_->output(), 20);
  // The receiver has entered: the casting app's controller turns the cast on.
  ASSERT_TRUE(context_->EnableCast(true));

  // The member decodes the frames, its window shows them: pictures of the window show the
  // pattern's counter moving on, never back. (The member reads the first frames itself until
  // its view is bound; those come in order too.)
  ASSERT_TRUE(Until([&] { return CastHas(*member_, "SHOW sub-video-in-10001 bind=0"); },
                    std::chrono::seconds(30)))
      << CastTail(member_->output(), 30);
  const std::string picture = shot_.file("window.ppm");
  std::vector<long long> shown;
  ASSERT_TRUE(Until(
      [&] {
        long long n = CounterOnTheWindow(picture);
        if (n > 0)
          shown.push_back(n);
        return !shown.empty() && shown.back() > shown.front() + 10;
      },
      std::chrono::seconds(60)))
      << ::testing::PrintToString(shown) << CastTail(member_->output(), 30);
  ExpectInOrder(Decoded());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
  // The last picture is kept for the developer to look at.
  const std::string dir = std::string(SUITE_BINARY_DIR) + "/test-artifacts";
  mkdir(dir.c_str(), 0755);
  std::error_code ec;
  std::filesystem::copy_file(picture, dir + "/media_service_login_cast_window.ppm",
                             std::filesystem::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << ec.message();

  // Ending the cast leaves the room.
  int ended = -1;
  context_->CancelAllCast(0, [&](int code) { ended = code; });
  ASSERT_TRUE(Until([&] { return ended != -1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(Until([&] { return CastHas(*access_, "LEAVE proto="); }, std::chrono::seconds(10)));
  EXPECT_FALSE(media().cast_enabled());
  std::string room_key;  // the cast platform peer hands out the bytes 1 to 16
  for (char b = 1; b <= 16; ++b)
    room_key += b;
  ExpectNoKeyLogged(room_key);
  ExpectNoKeyLogged("0102030405060708090a0b0c0d0e0f10");
}

// The access server goes while the cast runs over a clean road through the proxy: the engine
// reports the road it lost once a second has passed with no acknowledgement, at once and not at
// its next two-second beat, and the network listeners hear "unstable" well within the two
// seconds the strip has to show it in. Before it, the clean road is rated at its best and never
// unstable.
TEST_F(MediaServiceCastTest, TheAccessServersLossIsReportedUnstableWithinTwoSeconds) {
  const std::vector<std::string> road = {"--seed", "5"};
  ASSERT_NO_FATAL_FAILURE(OpenRoom("60", {}, &road));
  ListenToTheRoad();
  ASSERT_NO_FATAL_FAILURE(CastOnTheRoad());
  ASSERT_TRUE(
      Until([&] { return Decoded().size() >= 30 && !quality_.empty(); }, std::chrono::seconds(30)))
      << HeardText() << CastTail(member_->output(), 20);
  // Three more reports of the running cast.
  const long long cast_us = NowUs();
  Until([&] { return NowUs() - cast_us > 6000000; }, std::chrono::seconds(10));
  EXPECT_TRUE(stability_.empty()) << HeardText();
  EXPECT_EQ(quality_.back().value, 5) << "a clean road shows at its best\n" << HeardText();

  const long long lost_us = NowUs();
  kill(access_->pid(), SIGKILL);
  ASSERT_TRUE(Until([&] { return !stability_.empty(); }, std::chrono::seconds(10))) << HeardText();
  EXPECT_EQ(stability_.front().value, 0) << HeardText();
  const long long after_ms = (stability_.front().us - lost_us) / 1000;
  std::cout << "the access server's loss was reported unstable after " << after_ms << " ms\n";
  EXPECT_LE(after_ms, 1500) << HeardText();
  EXPECT_EQ(quality_.back().value, 1) << "a lost road shows at its worst\n" << HeardText();
  media().EnableCast(false);
}

// The lossy road (about 9 % of the datagrams lost either way in short bursts, 40 ms of delay
// with 20 ms of jitter) from 6 s into the cast on: within six reports of its start the
// listeners hear "unstable", and nothing else while it lasts; every quality they hear on it is
// the same low one (the screens' single bar), whatever the road's draws in this run.
class MediaServiceLossyRoadTest : public MediaServiceCastTest,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(MediaServiceLossyRoadTest, TheLossyRoadIsUnstableAndRatedAlikeInEveryRun) {
  const std::vector<std::string> road = {"--loss",        "0.04",
                                         "--recover",     "0.4",
                                         "--delay-ms",    "40",
                                         "--jitter-ms",   "20",
                                         "--seed",        std::to_string(GetParam()),
                                         "--loss-window", "6:300"};
  ASSERT_NO_FATAL_FAILURE(OpenRoom("60", {}, &road));
  ListenToTheRoad();
  ASSERT_NO_FATAL_FAILURE(CastOnTheRoad());
  long long from = -1;
  ASSERT_TRUE(Until(
      [&] {
        for (const std::string& l : proxy_->output()) {
          if (l.rfind("LOSSWINDOW", 0) == 0)
            from = lc::field(l, "from");
        }
        return from > 0 && NowUs() > from + 20000000;
      },
      std::chrono::seconds(45)))
      << HeardText();
  ASSERT_FALSE(stability_.empty()) << HeardText();
  EXPECT_EQ(stability_.size(), 1u) << "unstable once, and so while the road loses\n" << HeardText();
  EXPECT_EQ(stability_.front().value, 0) << HeardText();
  EXPECT_GT(stability_.front().us, from) << HeardText();
  // The first transmissions' loss is read of a window the acknowledgements have settled, some
  // 4 s behind the road, and a road losing in bursts needs two of its reports together.
  EXPECT_LE(stability_.front().us, from + 12000000) << HeardText();
  // A report covers the two seconds before it: from the second one into the lossy stretch on.
  for (const Heard& h : quality_) {
    if (h.us > from + 4000000)
      EXPECT_LE(h.value, 3) << "at " << (h.us - from) / 1000 << " ms\n" << HeardText();
  }
  media().EnableCast(false);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MediaServiceLossyRoadTest, ::testing::Values(3, 11));

}  // namespace
}  // namespace lumora::platform
