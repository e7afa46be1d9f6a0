// Key grabs on a private X server, with keys typed through XTest (xdotool).
#include "platform/hotkeys/x11_hot_keys.h"

#include "peers/harness/peer_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <functional>

namespace {

QCoreApplication& hkApp() {
  static int argc = 1;
  static char name[] = "x11_hot_keys_itest";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

bool hkPumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return done();
}

class X11HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hkApp();
    peers::PeerProcess::Options options;
    options.argv = {"sh", "-c",
                    "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 320x240x24 "
                    "2>/dev/null"};
    options.waitForPort = false;
    server_ = peers::PeerProcess::start(options);
    ASSERT_TRUE(server_->waitForOutput("", std::chrono::seconds(20)));
    display_ = ":" + server_->output().front();
  }

  // Types with XTest; waits for xdotool, which has sent the keys by then.
  void Type(const QStringList& keys) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display_));
    p.setProcessEnvironment(env);
    p.start("xdotool", QStringList{"key"} + keys);
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0);
  }

  std::unique_ptr<peers::PeerProcess> server_;
  std::string display_;
};

TEST_F(X11HotKeysTest, AGrabbedCombinationFiresWithTheLocksOnAndOnlyItself) {
  namespace hk = platform::hotkeys;
  auto keys = hk::X11HotKeys::open(display_.c_str());
  ASSERT_TRUE(keys);
  QList<int> pressed, released;
  QObject::connect(keys.get(), &hk::X11HotKeys::pressed, [&](int id) { pressed << id; });
  QObject::connect(keys.get(), &hk::X11HotKeys::released, [&](int id) { released << id; });
  QString error;
  ASSERT_TRUE(keys->grab(1, 'a', hk::kMod1, &error)) << error.toStdString();
  ASSERT_TRUE(keys->grab(2, 'w', hk::kMod1, &error)) << error.toStdString();
  ASSERT_TRUE(keys->grab(3, 0xff1b /* Escape */, 0, &error)) << error.toStdString();

  struct Case {
    const char* name;
    QStringList typed;
    QList<int> expected;
  } cases[] = {
      {"Alt+A", {"alt+a"}, {1}},
      {"Alt+W", {"alt+w"}, {2}},
      {"Escape without modifiers", {"Escape"}, {3}},
      {"Alt+A with CapsLock on", {"Caps_Lock", "alt+a", "Caps_Lock"}, {1}},
      {"Alt+A with NumLock on", {"Num_Lock", "alt+a", "Num_Lock"}, {1}},
      // Not grabbed: other modifiers, or the bare key. The final Escape marks
      // the end, since nothing arrives for keys that are not grabbed.
      {"Ctrl+A and A", {"ctrl+a", "a", "alt+shift+a", "Escape"}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pressed.clear();
    released.clear();
    Type(c.typed);
    ASSERT_TRUE(hkPumpUntil([&] { return released.size() >= c.expected.size(); }))
        << pressed.size() << " pressed, " << released.size() << " released";
    EXPECT_EQ(pressed, c.expected);
    EXPECT_EQ(released, c.expected);
  }

  keys->ungrabAll();
  EXPECT_EQ(keys->grabCount(), 0);
  // Once let go, another client can take the key.
  auto other = hk::X11HotKeys::open(display_.c_str());
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->grab(1, 'a', hk::kMod1, &error)) << error.toStdString();
}

TEST_F(X11HotKeysTest, AKeyAnotherClientHoldsIsRefusedWholly) {
  namespace hk = platform::hotkeys;
  auto first = hk::X11HotKeys::open(display_.c_str());
  auto second = hk::X11HotKeys::open(display_.c_str());
  ASSERT_TRUE(first && second);
  QString error;
  ASSERT_TRUE(first->grab(1, 'a', hk::kMod1, &error));
  EXPECT_FALSE(second->grab(1, 'a', hk::kMod1, &error));
  EXPECT_EQ(error, "another program holds this key combination");
  EXPECT_EQ(second->grabCount(), 0);
  // The same key with other modifiers is free.
  EXPECT_TRUE(second->grab(2, 'a', hk::kMod1 | hk::kShift, &error)) << error.toStdString();
  EXPECT_FALSE(second->grab(3, 0x10fffff, 0, &error));
  EXPECT_TRUE(error.startsWith("no key of the keyboard")) << error.toStdString();

  // The refused grab left nothing behind: the holder still gets the key.
  QList<int> pressed;
  QObject::connect(first.get(), &hk::X11HotKeys::pressed, [&](int id) { pressed << id; });
  Type({"alt+a"});
  ASSERT_TRUE(hkPumpUntil([&] { return !pressed.isEmpty(); }));
  EXPECT_EQ(pressed, QList<int>{1});
}

TEST(X11HotKeysOpen, ADisplayThatIsNotThereIsReported) {
  QString error;
  EXPECT_FALSE(platform::hotkeys::X11HotKeys::open(":996", &error));
  EXPECT_EQ(error, "the display cannot be reached");
}

}  // namespace
