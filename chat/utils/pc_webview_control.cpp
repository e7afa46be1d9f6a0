#include "utils/pc_webview_control.h"

#include "main/window_host.h"
#include "utils/log.h"

#include "platform/channel/channel.h"

#include <QUrl>
#include <QVariantMap>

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

QCoro::Task<void> WebviewMac::hideAllWebView() {
  co_await pwcCall(QStringLiteral("hideAllWebView"), QVariantMap());
}

QCoro::Task<void> WebviewMac::showViewWithIdentifier(int identifier) {
  QVariantMap args;
  args.insert(QStringLiteral("identifier"), identifier);
  co_await pwcCall(QStringLiteral("showViewWithIdentifier"), args);
}
