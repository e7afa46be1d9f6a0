// The main window's first page ("page/spalshPage"): a loading screen while it
// decides between the automatic sign-in of the last account and the login page.
#pragma once

#include "models/launch_image_data_class.h"

#include "platform/pages/page.h"

#include <memory>

struct SplashState {
  LaunchImageDataClass loadingImage;
  SplashState clone() const { return *this; }
};

namespace SplashAction {
inline constexpr const char* setLoadingImageUrl =
    "splash/setLoadingImageUrl";  // LaunchImageDataClass
}

class SplashPage {
 public:
  static std::shared_ptr<platform::pages::Page<SplashState>> create();
  // The automatic-login decision; navigates by itself.
  static QCoro::Task<void> pcLogin();
  // The wait before each navigation (a setting).
  static int delayMs;
};
