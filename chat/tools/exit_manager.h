// Ends the client through its normal quit path: the user's database is closed,
// then the event loop ends with exit code 0.
#pragma once

#include <functional>

class ExitManager {
 public:
  static void exitApp();
  // What ends the loop (QCoreApplication::exit by default); tests record it.
  using Quit = std::function<void(int code)>;
  static void setQuitForTest(Quit quit);
};
