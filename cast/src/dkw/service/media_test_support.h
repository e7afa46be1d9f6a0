// Test support of the media service's integration tests: the context against the
// cast-platform peer with the engine's home in a private folder, reading the shipped role file
// the build puts beside its programs.
#pragma once

#include <unistd.h>

#include <string>

#include "dkw/api/lumora_context_impl.h"
#include "dkw/service/mavix_data.h"
#include "dkw/service/media_service_mavix.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/helper_settings.h"
#include "mavix/src/mavix_test_env.h"

namespace lumora::testing {

class MediaEngineTest : public ServicePeerTest {
 protected:
  void SetUp() override {
    mavix_test::home();
    ServicePeerTest::SetUp();
    saved_helpers_ = platform_helper::GetHelperSettings();
    // The platform's own choice of data folder: the build's share/lumora.
    ASSERT_EQ(::access(platform_helper::GetMavixConfig().c_str(), R_OK), 0)
        << platform_helper::GetMavixConfig();
  }
  void TearDown() override {
    ServicePeerTest::TearDown();  // the context's teardown shuts the engine down
    EXPECT_EQ(mavix_get_property("preference.auto-recv"), nullptr);
    platform_helper::SetHelperSettings(saved_helpers_);
  }

  platform::MediaServiceMavix& media() {
    return static_cast<platform::MediaServiceMavix&>(context_->media_service());
  }
  static mavix::mavix_data Property(const char* path) {
    return mavix::mavix_data::adopt(mavix_get_property(path));
  }
  // The engine's events carry their rates as floats, which the service only reads.
  static void SetFloat(mavix::mavix_data& d, const char* key, float value) {
    d.put(key, mavix::mavix_data::adopt(mavix_variant_float_new(value)));
  }

  platform_helper::HelperSettings saved_helpers_;
};

}  // namespace lumora::testing
