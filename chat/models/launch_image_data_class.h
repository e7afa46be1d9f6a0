// The image of the splash page: while its address is empty the splash page
// shows its plain loading page.
#pragma once

#include <string>

class LaunchImageDataClass {
 public:
  std::string url;
};
