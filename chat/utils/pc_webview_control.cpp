#include "utils/pc_webview_control.h"

#include "main/window_host.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/spawn.h"
#include "platform/channel/channel.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <exception>

namespace {

platform::channel::Messenger*& pwcTestMessenger() {
  static platform::channel::Messenger* m = nullptr;
  return m;
}

std::vector<int>& pwcInConversation() {
  static std::vector<int> ids;
  return ids;
}

// The native side's answer; null when there is no window, no handler or an error.
QCoro::Task<QVariant> pwcCall(QString method, QVariantMap arguments) {
  platform::channel::Messenger* messenger = pwcTestMessenger();
  if (!messenger) {
    try {
      messenger = &app::windowMessenger();
    } catch (const std::exception&) {
      co_return QVariant();
    }
  }
  try {
    platform::channel::MethodChannel channel(*messenger, QStringLiteral("webview_mac"));
    const QVariant args = arguments;
    QVariant answer = co_await channel.invokeMethod(method, args);
    co_return answer;
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("web view ") + method + QStringLiteral(" not answered: ") +
           QString::fromUtf8(e.what()));
  }
  co_return QVariant();
}

void pwcPlace(QVariantMap& args, const WebviewPlacement& placement) {
  const std::pair<const char*, std::optional<double>> values[] = {
      {"left", placement.left},     {"top", placement.top},     {"right", placement.right},
      {"bottom", placement.bottom}, {"width", placement.width}, {"height", placement.height}};
  for (const auto& [key, value] : values)
    if (value)
      args.insert(QString::fromLatin1(key), *value);
}

}  // namespace

QCoro::Task<int> PCWebViewControl::openUrlInWebview(QString url,
                                                    WebviewPlacement placement,
                                                    bool inConversation) {
  if (url.isEmpty())
    co_return -1;
  QVariantMap args;
  args.insert(QStringLiteral("url"), QString::fromUtf8(QUrl(url).toEncoded()));
  args.insert(QStringLiteral("isPopup"), inConversation);
  pwcPlace(args, placement);
  const QVariant answer = co_await pwcCall(QStringLiteral("showWebView"), args);
  bool ok = false;
  const int tag = answer.toMap().value(QStringLiteral("tag")).toInt(&ok);
  if (!ok)
    co_return -1;
  if (inConversation)
    pwcInConversation().push_back(tag);
  co_return tag;
}

QCoro::Task<void> PCWebViewControl::showViewWithIdentifier(std::optional<int> identifier) {
  if (!identifier)
    co_return;
  QVariantMap args;
  args.insert(QStringLiteral("identifier"), *identifier);
  co_await pwcCall(QStringLiteral("showViewWithIdentifier"), args);
}

QCoro::Task<void> PCWebViewControl::executeScript(QString functionName,
                                                  QString argument,
                                                  std::optional<int> identifier) {
  QVariantMap args;
  args.insert(QStringLiteral("functionName"), functionName);
  args.insert(QStringLiteral("executeString"), argument);
  if (identifier)
    args.insert(QStringLiteral("identifier"), *identifier);
  co_await pwcCall(QStringLiteral("runJavaScript"), args);
}

QCoro::Task<void> PCWebViewControl::closeWebViewInPc(std::optional<int> identifier) {
  auto& ids = pwcInConversation();
  if (!identifier) {
    ids.clear();
    co_await WebviewMac::closePCAllWebView();
  } else {
    ids.erase(std::remove(ids.begin(), ids.end(), *identifier), ids.end());
    co_await WebviewMac::closeWebViewWithIdentifier(*identifier);
  }
  // Whoever keeps a view's identifier to show it again (the title bar's
  // plug-in panels) forgets it: the view is gone.
  EventBus::instance().commit(QStringLiteral("pc_webview_closed"), identifier);
}

const std::vector<int>& PCWebViewControl::inConversationIds() {
  return pwcInConversation();
}

void PCWebViewControl::setMessengerForTest(platform::channel::Messenger* messenger) {
  pwcTestMessenger() = messenger;
}

void PCWebViewControl::resetForTest() {
  pwcTestMessenger() = nullptr;
  pwcInConversation().clear();
}

void WebviewMac::focusChanged(const QVariant& flag) {
  const bool focused = flag.toBool();
  Log::f(QStringLiteral("handleBridge WebViewFocuseChanged ") + (focused ? "true" : "false"));
  EventBus::instance().commit(QStringLiteral("show_hide_window_menu_copy"), focused);
}

QCoro::Task<void> WebviewMac::hideAllWebView() {
  co_await pwcCall(QStringLiteral("hideAllWebView"), QVariantMap());
}

QCoro::Task<void> WebviewMac::showViewWithIdentifier(int identifier) {
  QVariantMap args;
  args.insert(QStringLiteral("identifier"), identifier);
  co_await pwcCall(QStringLiteral("showViewWithIdentifier"), args);
}

QCoro::Task<void> WebviewMac::closeWebViewWithIdentifier(int identifier) {
  QVariantMap args;
  args.insert(QStringLiteral("identifier"), identifier);
  co_await pwcCall(QStringLiteral("closeWebView"), args);
}

QCoro::Task<void> WebviewMac::closePCAllWebView() {
  co_await pwcCall(QStringLiteral("closeAllWebView"), QVariantMap());
}

QCoro::Task<void> WebviewMac::webGoBack() {
  co_await pwcCall(QStringLiteral("webGoBack"), QVariantMap());
}

QCoro::Task<void> WebviewMac::webGoForward() {
  co_await pwcCall(QStringLiteral("webGoForward"), QVariantMap());
}

QCoro::Task<void> WebviewMac::webReload() {
  co_await pwcCall(QStringLiteral("webReload"), QVariantMap());
}

namespace {

class PwcCopyKeyListener : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A key-down reaches the filter once for every widget it is offered to on
    // its way up; its time tells one key-down from the next.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier) &&
          (key->timestamp() != lastTime_ || key->timestamp() == 0)) {
        lastTime_ = key->timestamp();
        platform::async::spawn(pwcCall(QStringLiteral("mac_webview_cmd_c"), QVariantMap()));
      }
    }
    return false;
  }

 private:
  quint64 lastTime_ = 0;
};

}  // namespace

void WebviewMac::installCopyKeyListener() {
  static PwcCopyKeyListener* listener = nullptr;
  if (listener || !QCoreApplication::instance())
    return;
  listener = new PwcCopyKeyListener(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(listener);
}
