// Test support of the media service's integration tests: the context against the
// cast-platform peer with the engine's home in a private folder and the engine's role file
// installed where the platform looks for it.
#pragma once

#include <fstream>
#include <string>

#include "dkw/api/lumora_context_impl.h"
#include "dkw/service/mavix_data.h"
#include "dkw/service/media_service_mavix.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/helper_settings.h"
#include "mavix/src/mavix_test_env.h"

namespace lumora::testing {

// A role file with one role, as the engine's role configuration reads it.
inline constexpr const char* kMediaRoleFile =
    R"({"ret": 0, "data": {"biz_id": 1, "platform": 3, "scheme": 2, "sequence": 1, "conf": [)"
    R"({"role": "LiveGuest", "type": 0, "audio": {"aec": 1, "channel": 1, "sample_rate": 48000},)"
    R"( "video": {"is_default": 1, "fps": 15}, "net": {"quick_send": 1}}]}})";

class MediaEngineTest : public ServicePeerTest {
 protected:
  void SetUp() override {
    mavix_test::home();
    ServicePeerTest::SetUp();
    saved_helpers_ = platform_helper::GetHelperSettings();
    platform_helper::HelperSettings h = saved_helpers_;
    h.data_dir = home_.path();
    platform_helper::SetHelperSettings(h);
    std::ofstream(home_.path() + "/1400046799.conf") << kMediaRoleFile;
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
