#include "plugin_host.h"

#include "platform/channel/channel.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <optional>
#include "suite_test_path.h"

using namespace platform::channel;
using zorvi::runner::PluginHost;

namespace {

class PluginHostTest : public ::testing::Test {
 protected:
  // Runs the loop until `done` holds or the bound is reached.
  template <class F>
  void pumpUntil(F done) {
    for (int i = 0; i < 200 && !done(); ++i)
      QCoreApplication::processEvents();
  }
  QVariant call(const QString& channel, const QString& method, const QVariant& args) {
    std::optional<QVariant> value;
    QString error;
    auto body = [&]() -> QCoro::Task<> {
      // Named locals, not temporaries, in the co_await: GCC 12 mishandles
      // temporaries with destructors there when an exception follows.
      MethodChannel ch(messenger, channel);
      try {
        value = co_await ch.invokeMethod(method, args);
      } catch (const std::exception& e) {
        error = e.what();
        value = QVariant();
      }
    };
    auto task = body();
    pumpUntil([&] { return value.has_value(); });
    EXPECT_TRUE(value.has_value()) << "no answer to " << method.toStdString();
    lastError = error;
    return value.value_or(QVariant());
  }

  int argc = 1;
  char arg0[8] = "test";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app{argc, argv};
  Messenger messenger;
  Registrar registrar{messenger};
  QString lastError;
};

TEST_F(PluginHostTest, RoundTripBetweenAppAndAPluginInBothDirections) {
  // App's side answers the plug-in's call made during registration.
  MethodChannel appSide(messenger, "test/app");
  QVariantMap helloArgs;
  appSide.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
    helloArgs = c.arguments.toMap();
    r.success(QVariantList{qlonglong(7), QString("ok")});
  });

  PluginHost host;
  QString error;
  ASSERT_TRUE(host.load(QString(ZORVI_TEST_PLUGIN_DIR) + "/libzorvi_test_echo_plugin.so", registrar,
                        &error))
      << error.toStdString();
  EXPECT_TRUE(messenger.hasHandler("test/echo"));

  QVariantMap sent{{"int", 1},
                   {"long", qlonglong(1) << 33},
                   {"real", 0.5},
                   {"bytes", QByteArray("\xff\x00", 2)},
                   {"list", QVariantList{QVariant(), true}}};
  QVariant echoed = call("test/echo", "echo", sent);
  EXPECT_TRUE(lastError.isEmpty()) << lastError.toStdString();
  EXPECT_EQ(echoed.toMap(), sent);
  EXPECT_EQ(echoed.toMap()["long"].typeId(), QMetaType::LongLong);

  pumpUntil([&] { return !helloArgs.isEmpty(); });
  EXPECT_EQ(helloArgs.value("from"), "plugin");
  QVariantMap last = call("test/echo", "lastHello", {}).toMap();
  EXPECT_EQ(last.value("error").toString(), "");
  EXPECT_EQ(last.value("answer"), QVariant(QVariantList{qlonglong(7), QString("ok")}));

  call("test/echo", "unknown", {});
  EXPECT_EQ(lastError, "No implementation found for method unknown on channel test/echo");
}

TEST_F(PluginHostTest, LoadsTheShippedPluginsAndRefusesWhatIsNoPlugin) {
  PluginHost host;
  QString error;
  for (const QString& name : zorvi::runner::pluginNames()) {
    QString path = QString(ZORVI_BIN_DIR) + "/plugins/lib" + name + ".so";
    EXPECT_TRUE(host.load(path, registrar, &error)) << error.toStdString();
  }
  EXPECT_EQ(host.loaded().size(), 3);

  EXPECT_FALSE(host.load(QString(ZORVI_BIN_DIR) + "/plugins/libnothing.so", registrar, &error));
  EXPECT_FALSE(error.isEmpty());
  // A real library without the registration entry point.
  error.clear();
  EXPECT_FALSE(host.load("libz.so.1", registrar, &error));
  EXPECT_TRUE(error.contains("no entry point zorvi_plugin_register")) << error.toStdString();
  EXPECT_EQ(host.loaded().size(), 3);
}

TEST_F(PluginHostTest, PluginPathsFollowTheOverride) {
  qputenv("ZORVI_PLUGIN_DIR", "/opt/zorvi/plugins");
  EXPECT_EQ(zorvi::runner::pluginPath("klipset"), "/opt/zorvi/plugins/libklipset.so");
  qunsetenv("ZORVI_PLUGIN_DIR");
  EXPECT_EQ(zorvi::runner::pluginPath("klipset"),
            QCoreApplication::applicationDirPath() + "/plugins/libklipset.so");
}

TEST(WebSandbox, IsSwitchedOffOnlyForRootAndOnlyWithoutAChoiceOfItsOwn) {
  const char* kVar = "QTWEBENGINE_DISABLE_SANDBOX";
  const QByteArray saved = qgetenv(kVar);
  const bool wasSet = qEnvironmentVariableIsSet(kVar);
  const struct {
    const char* name;
    unsigned euid;
    std::optional<QByteArray> before;
    bool switchedOff;
    std::optional<QByteArray> after;
  } cases[] = {
      {"an ordinary user keeps the sandbox", 1000, std::nullopt, false, std::nullopt},
      {"root without a choice gets it off", 0, std::nullopt, true, QByteArray("1")},
      {"root who chose keeps the choice", 0, QByteArray("0"), false, QByteArray("0")},
      {"a window started by the first one logs nothing again", 0, QByteArray("1"), false,
       QByteArray("1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before)
      qputenv(kVar, *c.before);
    else
      qunsetenv(kVar);
    EXPECT_EQ(zorvi::runner::switchOffWebSandboxForRoot(c.euid), c.switchedOff);
    EXPECT_EQ(qEnvironmentVariableIsSet(kVar), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(qgetenv(kVar), *c.after);
    }
  }
  if (wasSet)
    qputenv(kVar, saved);
  else
    qunsetenv(kVar);
}

}  // namespace
