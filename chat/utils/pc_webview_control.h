// The desktop's native web views, reached through the "webview_mac" channel.
// A view is named by the integer its opening answers; -1 is none or a failed
// opening, so a caller that keeps -1 simply tries again next time.
#pragma once

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace platform::channel {
class Messenger;
}

// Where a view sits in the window: distances from the window's edges, or a size.
struct WebviewPlacement {
  std::optional<double> left, top, right, bottom, width, height;
};

class PCWebViewControl {
 public:
  // Opens `url` in a new view; its identifier, -1 for an empty address or
  // when the native side does not answer. With `inConversation` the view
  // belongs to the conversation pane and is listed for showing it again.
  static QCoro::Task<int> openUrlInWebview(QString url,
                                           WebviewPlacement placement,
                                           bool inConversation = false);
  static QCoro::Task<void> showViewWithIdentifier(std::optional<int> identifier);
  // Closes view `identifier`, or every view without one; the list of the
  // conversation's views forgets it first, whatever the native side answers.
  // Then commits "pc_webview_closed" with the std::optional<int> identifier.
  static QCoro::Task<void> closeWebViewInPc(std::optional<int> identifier = std::nullopt);
  static QCoro::Task<void> executeScript(QString functionName,
                                         QString argument,
                                         std::optional<int> identifier = std::nullopt);
  // The views opened with `inConversation`.
  static const std::vector<int>& inConversationIds();

  // The messenger the calls go through (the window's unless set); null goes back.
  static void setMessengerForTest(platform::channel::Messenger* messenger);
  static void resetForTest();
};

class WebviewMac {
 public:
  // A native view's focus changed: commits "show_hide_window_menu_copy" with
  // the flag as a bool, so the window's edit entries follow the view.
  static void focusChanged(const QVariant& flag);
  static QCoro::Task<void> hideAllWebView();
  static QCoro::Task<void> showViewWithIdentifier(int identifier);
  static QCoro::Task<void> closeWebViewWithIdentifier(int identifier);
  static QCoro::Task<void> closePCAllWebView();
  // The navigation bar's buttons, for the view shown last.
  static QCoro::Task<void> webGoBack();
  static QCoro::Task<void> webGoForward();
  static QCoro::Task<void> webReload();
  // Ctrl+C anywhere in the window sends "mac_webview_cmd_c", whether or not a
  // view is shown (the desktop's Command-C); installed once per window.
  static void installCopyKeyListener();
};
