// The receive dispatcher's routing of handshake and control frames: the log
// line each signal writes and what it asks of the connection.
#include "network/pb_message_manager.h"

#include "network/handshake_sink.h"
#include "network/im_signal.h"
#include "network/message.pb.h"
#include "network/pb_message_decoder.h"
#include "testing/qt_test_support.h"
#include "utils/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zorvi::im;

namespace {

// Records what the dispatcher asks of the connection, in order; frames are
// recorded by their signal type.
class DispatchRecordingSink : public HandshakeSink {
 public:
  SocketConnectStatus auth = SocketConnectStatus::no;
  std::vector<std::string> calls;

  SocketConnectStatus tlsStage() const override { return SocketConnectStatus::yes; }
  SocketConnectStatus authStage() const override { return auth; }
  QCoro::Task<void> sendMsgWithoutAuth(QByteArray frame) override {
    PBMessageDecoder decoder;
    const auto parsed = decoder.parseMessage(frame);
    calls.push_back(parsed.messages.size() == 1
                        ? "send " + std::to_string(parsed.messages[0].signaltype())
                        : std::string("send unreadable"));
    co_return;
  }
  QCoro::Task<void> startTlS() override {
    calls.push_back("startTlS");
    co_return;
  }
  void authCompleted() override { calls.push_back("authCompleted"); }
  QCoro::Task<void> refusePlainConnection() override {
    calls.push_back("refusePlainConnection");
    co_return;
  }
  QCoro::Task<void> refuseProtocolViolation(QString) override {
    calls.push_back("refuseProtocolViolation");
    co_return;
  }
  QCoro::Task<void> shutdown() override {
    calls.push_back("shutdown");
    co_return;
  }
  QCoro::Task<void> reconnectScocket(bool force, bool reset) override {
    calls.push_back(std::string("reconnect ") + (force ? "force" : "keep") +
                    (reset ? " reset" : " count"));
    co_return;
  }
};

ProtoMessage dispatchFrame(int signal, const std::string& payload = {}) {
  ProtoMessage m;
  m.set_signaltype(signal);
  m.set_message(payload);
  return m;
}

std::string welcomeOf(const char* sockmod) {
  WelcomeMessage w;
  w.set_sockmod(sockmod);
  return w.SerializeAsString();
}

std::string streamEndOf(int code) {
  StreamEnd e;
  e.set_code(code);
  e.set_reason("bye");
  return e.SerializeAsString();
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = Log::level().value;
    Log::setLogLevel(LogLevels::INFO.value);
    listener_ = Log::addRecordListener([this](const LogRecord& r) { lines_.push_back(r.message); });
  }
  void TearDown() override {
    Log::removeRecordListener(listener_);
    Log::setLogLevel(savedLevel_);
  }

  // The dispatcher's own line about the frame: the one naming what came in.
  std::vector<QString> receiveLines() const {
    std::vector<QString> out;
    for (const QString& l : lines_)
      if (l.startsWith(QStringLiteral("收到内层")) ||
          l.startsWith(QStringLiteral("遗漏的收到消息类型")))
        out.push_back(l);
    return out;
  }

  std::vector<QString> lines_;

 private:
  int savedLevel_ = 0;
  int listener_ = 0;
};

TEST_F(DispatchTest, HandshakeAndControlSignalsLogTheirKindAndDriveTheConnection) {
  struct Case {
    const char* what;
    ProtoMessage message;
    SocketConnectStatus auth;
    const char* logHead;  // the whole line when it names the signal as not recognised
    std::vector<std::string> calls;
  };
  const std::string startTls = "send " + std::to_string(im_signal::startTls);
  const std::string bind = "send " + std::to_string(im_signal::iqRequest);
  const std::vector<Case> cases = {
      {"welcome asking for TLS",
       dispatchFrame(im_signal::welcome, welcomeOf("TLS")),
       SocketConnectStatus::no,
       "收到内层welcome消息",
       {startTls}},
      {"welcome without TLS",
       dispatchFrame(im_signal::welcome, welcomeOf("PLAIN")),
       SocketConnectStatus::no,
       "收到内层welcome消息",
       {"refusePlainConnection"}},
      {"ProceedTLS",
       dispatchFrame(im_signal::proceedTls),
       SocketConnectStatus::no,
       "收到内层proceedTls消息",
       {"startTlS"}},
      {"success before the bind",
       dispatchFrame(im_signal::authSucceeded),
       SocketConnectStatus::no,
       "遗漏的收到消息类型4",
       {bind}},
      {"success once authenticated",
       dispatchFrame(im_signal::authSucceeded),
       SocketConnectStatus::yes,
       "遗漏的收到消息类型4",
       {}},
      {"stream end without a body",
       dispatchFrame(im_signal::streamEnd),
       SocketConnectStatus::yes,
       "收到内层streamEnd消息",
       {"shutdown"}},
      {"stream end asking for a reconnect",
       dispatchFrame(im_signal::streamEnd, streamEndOf(150)),
       SocketConnectStatus::yes,
       "收到内层streamEnd消息",
       {"shutdown", "reconnect keep reset"}},
      {"a signal no one sends",
       dispatchFrame(999),
       SocketConnectStatus::yes,
       "遗漏的收到消息类型999",
       {}},
      {"a message without a signal",
       dispatchFrame(0),
       SocketConnectStatus::yes,
       "遗漏的收到消息类型0",
       {}},
  };
  for (const Case& c : cases) {
    DispatchRecordingSink sink;
    sink.auth = c.auth;
    BPMessageManager manager(sink);
    lines_.clear();
    testing_support::wait(manager._paserWithSignalType(c.message));
    const auto logged = receiveLines();
    ASSERT_EQ(logged.size(), 1u) << c.what;
    const QString head = QString::fromUtf8(c.logHead);
    if (head.startsWith(QStringLiteral("遗漏")))
      EXPECT_EQ(logged[0], head) << c.what;
    else
      EXPECT_TRUE(logged[0].startsWith(head)) << c.what << ": " << logged[0].toStdString();
    EXPECT_EQ(sink.calls, c.calls) << c.what;
  }
}

}  // namespace
