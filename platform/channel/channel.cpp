#include "platform/channel/channel.h"

#include <QObject>

#include <coroutine>
#include <exception>
#include <utility>

namespace platform::channel {

struct Messenger::Impl {
  QObject context;  // queued deliveries die with it
  std::map<QString, Handler> handlers;

  void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context, std::move(fn), Qt::QueuedConnection);
  }
};

namespace {
// The reply side of one delivered message.
struct ReplyState {
  std::weak_ptr<Messenger::Impl> impl;
  Messenger::OnReply onReply;
  bool done = false;

  void answer(QByteArray bytes) {
    if (done)
      return;
    done = true;
    if (auto i = impl.lock())
      i->post([cb = std::move(onReply), bytes = std::move(bytes)] { cb(bytes); });
  }
  ~ReplyState() {
    if (!done)
      answer(codec::encodeSuccess(QVariant()));
  }
};
}  // namespace

Messenger::Messenger() : impl_(std::make_shared<Impl>()) {}
Messenger::~Messenger() = default;

void Messenger::setMessageHandler(const QString& channel, Handler handler) {
  if (handler)
    impl_->handlers[channel] = std::move(handler);
  else
    impl_->handlers.erase(channel);
}

bool Messenger::hasHandler(const QString& channel) const {
  return impl_->handlers.count(channel) != 0;
}

void Messenger::send(const QString& channel, const QByteArray& message, OnReply onReply) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->post([weak, channel, message, onReply = std::move(onReply)]() mutable {
    auto impl = weak.lock();
    if (!impl)
      return;
    auto it = impl->handlers.find(channel);
    if (it == impl->handlers.end()) {
      impl->post([cb = std::move(onReply)] { cb(std::nullopt); });
      return;
    }
    Handler handler = it->second;  // the handler may replace itself
    auto state = std::make_shared<ReplyState>();
    state->impl = weak;
    state->onReply = std::move(onReply);
    handler(message, [state](const QByteArray& bytes) { state->answer(bytes); });
  });
}

MethodError::MethodError(QString c, QString m, QVariant d)
    : std::runtime_error("method error " + c.toStdString() + ": " + m.toStdString()),
      code(std::move(c)),
      message(std::move(m)),
      details(std::move(d)) {}

MissingPluginError::MissingPluginError(const QString& method, const QString& channel, Reason r)
    : std::runtime_error("No implementation found for method " + method.toStdString() +
                         " on channel " + channel.toStdString()),
      reason(r) {}

struct MethodResult::State {
  Messenger::Reply reply;
  bool answered = false;
  void send(QByteArray bytes) {
    if (answered)
      return;
    answered = true;
    reply(bytes);
  }
};

MethodResult::MethodResult(Messenger::Reply reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
}

void MethodResult::success(const QVariant& result) {
  if (state_->answered)
    return;
  QByteArray bytes;
  try {
    bytes = codec::encodeSuccess(result);
  } catch (const CodecError& e) {
    bytes = codec::encodeError("error", QString::fromStdString(e.what()), {});
  }
  state_->send(std::move(bytes));
}

void MethodResult::error(const QString& code, const QString& message, const QVariant& details) {
  if (state_->answered)
    return;
  QByteArray bytes;
  try {
    bytes = codec::encodeError(code, message, details);
  } catch (const CodecError&) {
    bytes = codec::encodeError(code, message, {});  // details the codec cannot carry are dropped
  }
  state_->send(std::move(bytes));
}

void MethodResult::notImplemented() {
  state_->send(QByteArray());
}

bool MethodResult::answered() const {
  return state_->answered;
}

MethodChannel::MethodChannel(Messenger& messenger, QString name)
    : messenger_(&messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(Handler handler) const {
  if (!handler) {
    messenger_->setMessageHandler(name_, nullptr);
    return;
  }
  messenger_->setMessageHandler(
      name_, [handler = std::move(handler)](const QByteArray& message, Messenger::Reply reply) {
        MethodResult result(std::move(reply));
        MethodCall call;
        try {
          call = codec::decodeMethodCall(message);
        } catch (const CodecError& e) {
          result.error("error", QString::fromStdString(e.what()));
          return;
        }
        try {
          handler(call, result);
        } catch (const std::exception& e) {
          result.error("error", QString::fromStdString(e.what()));
        }
      });
}

namespace {
struct ReplyAwaiter {
  Messenger* messenger;
  QString channel;
  QByteArray message;
  std::optional<QByteArray> reply;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    messenger->send(channel, message, [this, h](std::optional<QByteArray> r) {
      reply = std::move(r);
      h.resume();
    });
  }
  std::optional<QByteArray> await_resume() { return std::move(reply); }
};

// Turns an encoded reply into the call's value or its error.
QVariant replyValue(const QString& method,
                    const QString& channel,
                    const std::optional<QByteArray>& reply) {
  if (!reply)
    throw MissingPluginError(method, channel, MissingPluginError::Reason::NoHandler);
  if (reply->isEmpty())
    throw MissingPluginError(method, channel, MissingPluginError::Reason::NotImplemented);
  Envelope e = codec::decodeEnvelope(*reply);
  if (!e.success)
    throw MethodError(e.errorCode, e.errorMessage, e.errorDetails);
  return e.result;
}

}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
  // Copy what we need: the channel object may be gone by the time the reply
  // comes. The awaiter is a named local, not a temporary of the co_await.
  ReplyAwaiter awaiter{messenger_, name_, codec::encodeMethodCall({method, arguments}), {}};
  std::optional<QByteArray> reply = co_await awaiter;
  co_return replyValue(method, awaiter.channel, reply);
}

Registrar::Registrar(Messenger& messenger, QWidget* view) : messenger_(&messenger), view_(view) {}

}  // namespace platform::channel
