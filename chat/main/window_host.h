// What the runner hands to App for its window: the channel registrar (with
// the window's messenger), the root navigator, the desktop window itself and,
// for a secondary window, what the window hub handed it.
#pragma once

#include <QVariantMap>

#include <cstdint>
#include <optional>

class QWidget;

namespace platform::channel {
class Messenger;
class Registrar;
}  // namespace platform::channel
namespace platform::navigator {
class Navigator;
}
namespace platform::windows {
class HubLink;
class WindowHub;
}  // namespace platform::windows

namespace app {

struct WindowHost {
  platform::channel::Registrar* registrar = nullptr;
  platform::navigator::Navigator* navigator = nullptr;
  QWidget* window = nullptr;
  // A secondary window's initial data and id, as the window hub handed them;
  // none in the main window.
  std::optional<QVariantMap> initData;
  std::int64_t windowId = 0;
  // The main window's hub (null in secondary windows and where it could not listen).
  platform::windows::WindowHub* hub = nullptr;
  // A secondary window's link to the main window (null in the main window).
  platform::windows::HubLink* hubLink = nullptr;
};

// The host of this process's window, as given to main. Throws
// std::logic_error before main has run.
const WindowHost& windowHost();
// The window's messenger, on which App opens its method channels.
platform::channel::Messenger& windowMessenger();

}  // namespace app
