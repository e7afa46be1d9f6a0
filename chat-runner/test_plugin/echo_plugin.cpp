// A plug-in used only by the runner's tests: it answers on "test/echo" and,
// when registered, calls App's "test/app" channel, so one test sees calls in
// both directions across a library boundary.
#include "platform/channel/channel.h"

#include <memory>

using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodResult;

namespace {
struct EchoPlugin {
  QVariant helloAnswer;
  QString helloError;
};
QCoro::Task<> sayHello(MethodChannel ch, std::weak_ptr<EchoPlugin> w) {
  const QVariantMap args{{"from", QString("plugin")}};
  try {
    QVariant v = co_await ch.invokeMethod("hello", args);
    if (auto p = w.lock())
      p->helloAnswer = v;
  } catch (const std::exception& e) {
    if (auto p = w.lock())
      p->helloError = QString::fromUtf8(e.what());
  }
}
}  // namespace

ZORVI_PLUGIN_EXPORT void zorvi_plugin_register(platform::channel::Registrar* registrar) {
  auto plugin = std::make_shared<EchoPlugin>();
  registrar->keep(plugin);
  MethodChannel echo(registrar->messenger(), "test/echo");
  std::weak_ptr<EchoPlugin> weak = plugin;
  echo.setMethodCallHandler([weak](const MethodCall& call, MethodResult result) {
    auto p = weak.lock();
    if (call.method == "echo")
      result.success(call.arguments);
    else if (call.method == "lastHello" && p)
      result.success(QVariantMap{{"answer", p->helloAnswer}, {"error", p->helloError}});
    else
      result.notImplemented();
  });

  // Calls towards App: the task runs on the loop after registration returns.
  sayHello(MethodChannel(registrar->messenger(), "test/app"), weak);
}
