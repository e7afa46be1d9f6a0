// The signed-in store with the suite's REST peer: its CA trusted, the session's
// services the recording ones, the peer's routes cleared for each test. Where
// the calls go (the navigation bases, the IM service) each suite says.
#pragma once

#include "manager/session_services.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/store_fixture.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"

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

}  // namespace store_test
