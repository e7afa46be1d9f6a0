#include "platform/channel/channel.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPoint>

#include <optional>

using namespace platform::channel;

namespace {

class ChannelTest : public ::testing::Test {
 protected:
  void pump() {
    for (int i = 0; i < 20; ++i)
      QCoreApplication::processEvents();
  }
  // Runs the event loop until the task ends; gives its value or its error.
  template <class F>
  std::pair<QVariant, std::exception_ptr> run(F&& invoke) {
    std::optional<QVariant> value;
    std::exception_ptr error;
    // The coroutine lambda must outlive its task: its captures live in it.
    auto body = [&]() -> QCoro::Task<> {
      try {
        value = co_await invoke();
      } catch (...) {
        error = std::current_exception();
      }
    };
    auto task = body();
    for (int i = 0; i < 100 && !value && !error; ++i)
      QCoreApplication::processEvents();
    EXPECT_TRUE(value || error) << "the call never ended";
    return {value.value_or(QVariant()), error};
  }

  int argc = 1;
  char arg0[8] = "test";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app{argc, argv};
  Messenger messenger;
};

template <class E>
const E* errorAs(const std::exception_ptr& p, std::optional<E>& holder) {
  try {
    if (p)
      std::rethrow_exception(p);
  } catch (const E& e) {
    holder.emplace(e);
    return &*holder;
  } catch (...) {
  }
  return nullptr;
}

TEST_F(ChannelTest, CallsRoundTripAsynchronouslyWithTypesIntact) {
  MethodChannel plugin(messenger, "echo");
  std::vector<QString> seen;
  plugin.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    seen.push_back(call.method);
    result.success(QVariantMap{{"args", call.arguments}, {"n", qlonglong(1) << 40}});
  });

  MethodChannel app(messenger, "echo");
  QVariantList args{1, qlonglong(2), 3.0, QByteArray("\0\1", 2), QVariant()};
  auto task = app.invokeMethod("ping", args);
  EXPECT_TRUE(seen.empty());  // nothing is delivered inside the caller's own call
  auto [value, error] = run([&] { return std::move(task); });
  ASSERT_FALSE(error);
  EXPECT_EQ(seen, std::vector<QString>{"ping"});
  QVariantMap m = value.toMap();
  EXPECT_EQ(m["args"].toList(), args);
  EXPECT_EQ(m["args"].toList()[1].typeId(), QMetaType::LongLong);
  EXPECT_EQ(m["n"].toLongLong(), qlonglong(1) << 40);
}

TEST_F(ChannelTest, ErrorsAndMissingImplementations) {
  MethodChannel ch(messenger, "bridge");
  ch.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "fail")
      result.error("E_BAD", "went wrong", QVariantList{1});
    else if (call.method == "throw")
      throw std::runtime_error("handler blew up");
    else
      result.notImplemented();
  });

  std::optional<MethodError> me;
  auto [v1, e1] = run([&] { return ch.invokeMethod("fail"); });
  ASSERT_TRUE(errorAs(e1, me));
  EXPECT_EQ(me->code, "E_BAD");
  EXPECT_EQ(me->message, "went wrong");
  EXPECT_EQ(me->details, QVariant(QVariantList{1}));

  auto [v2, e2] = run([&] { return ch.invokeMethod("throw"); });
  ASSERT_TRUE(errorAs(e2, me));
  EXPECT_EQ(me->code, "error");
  EXPECT_EQ(me->message, "handler blew up");

  std::optional<MissingPluginError> mp;
  auto [v3, e3] = run([&] { return ch.invokeMethod("other"); });
  ASSERT_TRUE(errorAs(e3, mp));
  EXPECT_EQ(mp->reason, MissingPluginError::Reason::NotImplemented);
  EXPECT_STREQ(mp->what(), "No implementation found for method other on channel bridge");

  // No handler at all (a window whose plug-in did not register), and after removal.
  auto [v4, e4] = run([&] { return MethodChannel(messenger, "absent").invokeMethod("x"); });
  ASSERT_TRUE(errorAs(e4, mp));
  EXPECT_EQ(mp->reason, MissingPluginError::Reason::NoHandler);
  ch.setMethodCallHandler(nullptr);
  EXPECT_FALSE(messenger.hasHandler("bridge"));
  auto [v5, e5] = run([&] { return ch.invokeMethod("fail"); });
  ASSERT_TRUE(errorAs(e5, mp));
  EXPECT_EQ(mp->reason, MissingPluginError::Reason::NoHandler);
}

TEST_F(ChannelTest, UnansweredCallsEndWithNullAndLateAnswersArrive) {
  MethodChannel ch(messenger, "bridge");
  std::optional<MethodResult> kept;
  ch.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    if (call.method == "later")
      kept = result;  // answered from outside the handler
    // "setCookies" and the rest: never answered
  });

  auto [v1, e1] = run([&] { return ch.invokeMethod("setCookies", QVariantList{}); });
  EXPECT_FALSE(e1);
  EXPECT_FALSE(v1.isValid());

  bool ended = false;
  QVariant got;
  auto body = [&]() -> QCoro::Task<> {
    got = co_await ch.invokeMethod("later");
    ended = true;
  };
  auto task = body();
  pump();
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(ended);
  kept->success(QString("first"));
  kept->success(QString("second"));  // only the first answer counts
  kept->error("E");
  pump();
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, QVariant(QString("first")));
  EXPECT_TRUE(kept->answered());

  // A caller that does not wait may drop the task.
  ch.invokeMethod("setCookies");
  pump();
}

TEST_F(ChannelTest, BadArgumentsAndBadRepliesFailTheCall) {
  MethodChannel ch(messenger, "c");
  bool called = false;
  ch.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    called = true;
    result.success(QVariant(QMetaType::fromType<QPoint>()));  // cannot be encoded
  });
  auto [v1, e1] =
      run([&] { return ch.invokeMethod("m", QVariant(QMetaType::fromType<QPoint>())); });
  EXPECT_THROW(std::rethrow_exception(e1), CodecError);
  EXPECT_FALSE(called);

  std::optional<MethodError> me;
  auto [v2, e2] = run([&] { return ch.invokeMethod("m"); });
  ASSERT_TRUE(errorAs(e2, me));
  EXPECT_EQ(me->code, "error");

  // A raw message that is no method call is answered with an error, not a crash.
  std::optional<QByteArray> raw;
  messenger.send("c", QByteArray("\x0f", 1), [&](std::optional<QByteArray> r) { raw = r; });
  pump();
  ASSERT_TRUE(raw.has_value());
  Envelope e = codec::decodeEnvelope(*raw);
  EXPECT_FALSE(e.success);
  EXPECT_TRUE(e.errorMessage.contains("unknown type byte"));
}

TEST_F(ChannelTest, RegistrarKeepsObjectsAndView) {
  auto token = std::make_shared<int>(5);
  std::weak_ptr<int> weak = token;
  {
    Registrar registrar(messenger);
    EXPECT_EQ(&registrar.messenger(), &messenger);
    EXPECT_EQ(registrar.view(), nullptr);
    registrar.keep(std::move(token));
    EXPECT_FALSE(weak.expired());
  }
  EXPECT_TRUE(weak.expired());
}

}  // namespace
