// What the runner hands to App for its window: the channel registrar (with
// the window's messenger), the root navigator and the desktop window itself.
#pragma once

class QWidget;

namespace platform::channel {
class Messenger;
class Registrar;
}  // namespace platform::channel
namespace platform::navigator {
class Navigator;
}

namespace app {

struct WindowHost {
  platform::channel::Registrar* registrar = nullptr;
  platform::navigator::Navigator* navigator = nullptr;
  QWidget* window = nullptr;
};

// The host of this process's window, as given to main. Throws
// std::logic_error before main has run.
const WindowHost& windowHost();
// The window's messenger, on which App opens its method channels.
platform::channel::Messenger& windowMessenger();

}  // namespace app
