// The signed-in store with the suite's REST peer: its CA trusted, the session's
// services the recording ones, the peer's routes cleared for each test. Where
// the calls go (the navigation bases, the IM service) each suite says.
#pragma once

#include "common/zorvi_nav_config.h"
#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/store_fixture.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/storage_util.h"

#include <QDir>
#include <QString>

#include <utility>

namespace store_test {

class StoreRestTest : public StoreTest {
 protected:
  // One peer for the suite; a suite that wants other options starts its own
  // from its SetUpTestSuite.
  static void SetUpTestSuite() { startPeer(); }
  static void startPeer(peers::RestPeer::Options options = {}) {
    platform::async::testing::app();
    peer_ = new peers::RestPeer(std::move(options));
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure())
      return;
    SessionServices::install(&services_);
    NetSettings::setCaFile(QString::fromStdString(peer_->caFile()));
    peer_->clearRoutes();
  }
  void TearDown() override {
    leaveThePeer();
    StoreTest::TearDown();
  }
  // The calls ended and the services taken away, before the store closes.
  void leaveThePeer() {
    DioManager::instance().closeDio();
    testing_support::settle(10);
    SessionServices::install(nullptr);
  }

  static inline peers::RestPeer* peer_ = nullptr;
  testing_support::RecordingServices services_;
};

// The REST peer as the file server too: it checks the connection key, and
// downloads go into the test's own "downloads" folder.
class StoreFileServerTest : public StoreRestTest {
 protected:
  static constexpr const char* kRemoteKey = "conn-key";
  static void SetUpTestSuite() {
    peers::RestPeer::Options o;
    o.remoteKey = kRemoteKey;
    startPeer(o);
  }
  void SetUp() override {
    StoreRestTest::SetUp();
    if (HasFatalFailure())
      return;
    ZorviNavConfig::fileurl = QString::fromStdString(peer_->base());
    ZorviBaseInfo::_instance().remoteKey = kRemoteKey;
    downloads_ = dir_.filePath("downloads");
    QDir().mkpath(downloads_);
    QDir().mkpath(QString::fromStdString(peer_->filesDir()) + "/download");
    StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads_);
  }

  QString downloads_;
};

}  // namespace store_test
