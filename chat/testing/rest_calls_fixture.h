// The IM REST calls against the local REST peer: a signed-in session whose
// navigation bases point at the peer, fresh preferences, a hand-driven clock,
// the recording services, and the events the calls commit.
#pragma once

#include "common/zorvi_nav_config.h"
#include "manager/im_http_manager.h"
#include "models/zorvi_base_info.h"
#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class RestCallsTest : public ::testing::Test {
 protected:
  using J = nlohmann::json;

  // One peer for the suite; a suite that wants other options starts its own
  // from its SetUpTestSuite.
  static void SetUpTestSuite() { startPeer(); }
  static void startPeer(const peers::RestPeer::Options& options = {}) {
    app();
    peer_ = new peers::RestPeer(options);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    platform::async::Clock::setCurrent(&clock_);
    SessionServices::install(&services_);
    NetSettings::setCaFile(QString::fromStdString(peer_->caFile()));
    NetSettings::setImServiceUrl(base());
    NetSettings::setOpsServiceUrl(QStringLiteral("https://ops.example.org"));
    qputenv("XDG_DATA_HOME", dir_.file("data").c_str());
    StorageUtil::_ins().init(
        PreferenceStore::open(QString::fromStdString(dir_.file("prefs.json"))));
    ZorviNavConfig::resetForTest();
    ZorviNavConfig::httpurl = base() + "/package/newapi";
    ZorviNavConfig::javaurl = base();
    ZorviNavConfig::fileurl = base();
    ZorviNavConfig::leaderurl = base() + "/leader";
    ZorviNavConfig::mobileurl = base() + "/mobile";
    ZorviNavConfig::newSearchurl = base() + "/search";
    ZorviNavConfig::domain = "test.zorvi";
    auto& info = ZorviBaseInfo::_instance();
    info.reset();
    info.userName = "alice";
    info.domain = "test.zorvi";
    info.remoteKey = "remote-key";
    info.jidModel.resource = "pc";
    ImHttpManager::resetGroupCachesForTest();
    peer_->clearRoutes();
  }

  void TearDown() override {
    for (auto& [name, handle] : listeners_)
      EventBus::instance().removeEvent(name, handle);
    listeners_.clear();
    DioManager::instance().closeDio();
    settle(10);
    StorageUtil::_ins().close();
    ZorviBaseInfo::_instance().reset();
    SessionServices::install(nullptr);
    finishLogWriterOn(clock_);
    platform::async::Clock::setCurrent(nullptr);
  }

  static QString base() { return QString::fromStdString(peer_->base()); }
  static QString qs(const std::string& s) { return QString::fromStdString(s); }

  // Records every commit of `name` (payloads in order).
  std::vector<std::any>& listen(const QString& name) {
    auto& list = events_[name];
    auto handle =
        EventBus::instance().addEvent(name, [&list](const QString&, const std::any& payload,
                                                    const std::any&) { list.push_back(payload); });
    listeners_.emplace_back(name, handle);
    return list;
  }

  // Waits until the peer's log holds every request made so far: the peer
  // prints each request before answering it, and its lines are read in order,
  // so once a marker request shows, all earlier ones are there too.
  static void syncPeer() {
    static int marker = 0;
    const std::string tag = "sync=" + std::to_string(++marker);
    auto r = wait(DioManager::instance().getRequestSync<Json>(base() + "/echo?" + qs(tag)));
    (void)r;
    pumpUntil([&tag] {
      for (const auto& req : peer_->requestsTo("/echo"))
        if (req.value("rawQuery", "") == tag)
          return true;
      return false;
    });
  }
  // The requests the peer got for `path`, oldest first.
  static std::vector<J> sent(const std::string& path) {
    syncPeer();
    return peer_->requestsTo(path);
  }
  // Every request but the markers.
  static size_t allSent() {
    syncPeer();
    size_t n = 0;
    for (const auto& r : peer_->requests())
      n += r.value("path", "") != "/echo";
    return n;
  }
  static J lastTo(const std::string& path) {
    auto all = sent(path);
    if (all.empty())
      throw std::runtime_error("no request to " + path);
    return all.back();
  }

 public:
  // The JSON body of a recorded request (discarded when it is no JSON).
  static J body(const J& request) {
    return J::parse(request.value("body", std::string("null")), nullptr, false);
  }

 protected:
  // A 48 x 48 picture of one colour that the peer serves as /files/<name>, and its address.
  static QString servedPicture(const QString& name, QColor colour) {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(colour);
    const QString dir = QString::fromStdString(peer_->filesDir()) + QStringLiteral("/download");
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name, "PNG"));
    return base() + QStringLiteral("/files/") + name;
  }

  static peers::RestPeer* peer_;
  platform::async::ManualClock clock_{1'765'100'000'000};
  peers::TempDir dir_{"rest-calls"};
  RecordingServices services_;
  std::map<QString, std::vector<std::any>> events_;
  std::vector<std::pair<QString, EventBus::Handle>> listeners_;
};

inline peers::RestPeer* RestCallsTest::peer_ = nullptr;

}  // namespace testing_support
