// Named method channels between App and the native plug-ins of one window.
//
// Both ends speak through the window's Messenger with the standard method
// codec. Every call and every reply is delivered on the event loop, never
// inside the sender's own call, just as if it crossed to another engine.
//
//   MethodChannel channel(registrar.messenger(), "klipset");
//   channel.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
//     if (call.method == "getPlatformVersion") result.success("Linux");
//     else result.notImplemented();
//   });
//   QVariant v = co_await channel.invokeMethod("getPlatformVersion");
#pragma once

#include "platform/channel/codec.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QObject;

namespace platform::channel {

// Carries encoded messages by channel name. One per window.
class Messenger {
 public:
  // The encoded reply: empty means "not implemented".
  using Reply = std::function<void(const QByteArray& reply)>;
  using Handler = std::function<void(const QByteArray& message, Reply reply)>;
  // std::nullopt: nobody handles the channel.
  using OnReply = std::function<void(std::optional<QByteArray> reply)>;

  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // Installs (or, with an empty handler, removes) the handler of `channel`.
  void setMessageHandler(const QString& channel, Handler handler);
  bool hasHandler(const QString& channel) const;

  // Delivers `message` on the event loop; `onReply` runs later on the loop.
  // A handler that drops its Reply without calling it answers a null success,
  // so a caller never waits for a call that will not be answered.
  void send(const QString& channel, const QByteArray& message, OnReply onReply);

  struct Impl;  // internal

 private:
  std::shared_ptr<Impl> impl_;
};

// The answer of an error reply.
class MethodError : public std::runtime_error {
 public:
  MethodError(QString code, QString message, QVariant details);
  QString code;
  QString message;
  QVariant details;
};

// No handler on the channel, or the handler answered "not implemented".
class MissingPluginError : public std::runtime_error {
 public:
  enum class Reason { NoHandler, NotImplemented };
  MissingPluginError(const QString& method, const QString& channel, Reason reason);
  Reason reason;
};

// The answer handle of one incoming call. Copies share one answer; the first
// of success/error/notImplemented counts, later ones are ignored. When the last
// copy goes unanswered, the caller receives a null success.
class MethodResult {
 public:
  explicit MethodResult(Messenger::Reply reply);
  void success(const QVariant& result = {});
  void error(const QString& code, const QString& message = {}, const QVariant& details = {});
  void notImplemented();
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class MethodChannel {
 public:
  using Handler = std::function<void(const MethodCall& call, MethodResult result)>;

  MethodChannel(Messenger& messenger, QString name);
  const QString& name() const { return name_; }
  Messenger& messenger() const { return *messenger_; }

  // Installs the one handler of this channel name (replacing any other), or
  // removes it with an empty handler. A handler that throws answers an error
  // reply with code "error"; a call that cannot be decoded is answered the same.
  void setMethodCallHandler(Handler handler) const;

  // The answer of `method`. Throws MethodError on an error reply,
  // MissingPluginError when nobody implements it, CodecError when the
  // arguments or the reply cannot be carried. Callers that do not wait may
  // simply drop the task.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

 private:
  Messenger* messenger_;
  QString name_;
};

// What a window hands to every plug-in: its messenger, its root view (whose
// window() is the desktop window) and a place to keep the plug-in's objects
// alive for the window's life.
class Registrar {
 public:
  explicit Registrar(Messenger& messenger, QWidget* view = nullptr);
  Messenger& messenger() const { return *messenger_; }
  QWidget* view() const { return view_.data(); }
  void setView(QWidget* view) { view_ = view; }
  void keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

 private:
  Messenger* messenger_;
  QPointer<QWidget> view_;
  std::vector<std::shared_ptr<void>> kept_;
};

// Every plug-in library exports this entry point; the runner calls it once per
// window with that window's registrar.
using RegisterFunction = void (*)(Registrar* registrar);
inline constexpr const char* kRegisterSymbol = "zorvi_plugin_register";

}  // namespace platform::channel

#define ZORVI_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
