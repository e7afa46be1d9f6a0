// The QR-code authorisation of a visitor instance against the cast-platform test server over
// verified HTTPS: the code and its address, the status checks on the hand clock, renewals and
// the used-up state, failures and malformed replies, the login after authorisation, and the
// office-messenger login. Debug lines are on, so the log check at the end sees every line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/base_util.h"
#include "mvc/lumora_user_info.h"
#include "mvc/sender/main_cast_controller.h"
#include "mvc/testing/controller_peer_fixture.h"

namespace lumora::controller::sender {
namespace {

using testing::ControllerPeerTest;

const char kVisitorHost[] = "127.0.0.1:1";  // only ever shown, never reached
const char kPlaceholder[] =
    "network_error/network_error/network_error/network_error/network_error/network_error/"
    "network_error";

class QrAuthTest : public ControllerPeerTest {
 protected:
  void SetUp() override {
    ControllerPeerTest::SetUp();
    saved_key_ = kPublicKey;
    std::vector<std::string> key = peer_->Lines("QRKEY ");
    ASSERT_EQ(key.size(), 1u);
    std::string pem;
    base::Base64Decode(key[0].substr(6), pem);
    kPublicKey = pem;
    ControllerSettings s = GetControllerSettings();
    s.qr_host = "127.0.0.1:" + std::to_string(peer_->port());
    s.visitor_page_host = kVisitorHost;
    SetControllerSettings(s);
  }
  void TearDown() override {
    controller_.reset();
    pump_.Drain();
    EXPECT_TRUE(peer_->Sync());
    // The sealed tickets and the codes stay out of every log line, also in the request lines
    // at debug level.
    baseadapter::FlushLog();
    std::string logs = Logs();
    for (const std::string& line : Lines("QRCODE ")) {
      std::string code = line.substr(7);
      EXPECT_EQ(logs.find(code), std::string::npos) << code;
      EXPECT_EQ(logs.find(baseadapter::UrlDataEncode(code)), std::string::npos) << code;
    }
    for (const std::string& line : Lines("QRSEAL ")) {
      std::string seal = line.substr(line.rfind(' ') + 1);
      EXPECT_EQ(logs.find(seal), std::string::npos) << seal;
      EXPECT_EQ(logs.find(baseadapter::UrlDataEncode(seal).substr(0, 20)), std::string::npos);
    }
    EXPECT_EQ(Count("TICKET-BAD "), 0u) << "the server could not read a request";
    EXPECT_EQ(delegate_.off_main_thread, 0u) << "a delegate call off the main thread";
    kPublicKey = saved_key_;
    ControllerPeerTest::TearDown();
  }

  // A visitor instance up to its first code request.
  void StartVisitor(const std::string& nick = "mac-visitor") {
    InitializeParam p = Params("visitor");
    p.nick = nick;
    Start(p);
    LogDebugLines();
    controller_->LoadConfig();
  }
  size_t Calls(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& c : delegate_.calls)
      n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The QR-code calls in order.
  std::vector<std::string> QrCalls() const {
    std::vector<std::string> out;
    for (const std::string& c : delegate_.calls)
      if (c.rfind("OnAuthQrCode", 0) == 0)
        out.push_back(c);
    return out;
  }
  size_t CodeRequests() const { return Count("REQUEST GET /gen_auth_code "); }
  size_t StatusRequests() const { return Count("REQUEST GET /get_auth_result "); }
  // The status replies the controller has read (one of its three reply lines each).
  size_t StatusRepliesRead() {
    baseadapter::FlushLog();
    return LogCount("QrCodeAuthCheck error:") + LogCount("QrCodeAuthCheck resp empty:") +
           LogCount("QrCodeAuthCheck resp:");
  }
  size_t CodeRepliesRead() {
    baseadapter::FlushLog();
    return LogCount("GenerateQrCode error:") + LogCount("GenerateQrCode resp empty") +
           LogCount("GenerateQrCode resp:");
  }
  bool WaitFor(const std::function<bool()>& done) {
    return WaitUntil([&] {
      pump_.Drain();
      return peer_->Sync() && done();
    });
  }
  // One check: the clock's second passes and the status reply it asked for is read.
  void Check() {
    size_t read = StatusRepliesRead();
    Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return StatusRepliesRead() == read + 1; }));
  }
  std::string Address(const std::string& encoded_nick, const std::string& encoded_code) const {
    return "OnAuthQrCodeUpdate https://" + std::string(kVisitorHost) +
           "/an:lumora_visitor/visitor.html?type=1&device_name=" + encoded_nick +
           "&code=" + encoded_code;
  }

  std::string saved_key_;
};

TEST_F(QrAuthTest, TheCodeIsShownWithTheNicknameAndEachCheckAsksForThatCode) {
  ASSERT_TRUE(peer_->Control("qrnext c+d/e=f"));
  StartVisitor("Mac Book+1/的");
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == 1; }));
  EXPECT_EQ(delegate_.Last("OnAuthQrCodeUpdate"),
            Address("Mac%20Book%2B1%2F%E7%9A%84", "c%2Bd%2Fe%3Df"));
  EXPECT_EQ(controller_->qr_code(), "c+d/e=f");
  EXPECT_EQ(controller_->qr_code_count(), 1);
  EXPECT_TRUE(controller_->has_qr_check_timer());
  for (int i = 0; i < 2; ++i)
    ASSERT_NO_FATAL_FAILURE(Check());
  // The server opened every ticket with its key and read the query's values back intact.
  std::vector<Json::Value> code_tickets = Tickets("/gen_auth_code");
  ASSERT_EQ(code_tickets.size(), 1u);
  EXPECT_EQ(code_tickets[0]["type"], 1);
  std::vector<Json::Value> status_tickets = Tickets("/get_auth_result");
  ASSERT_EQ(status_tickets.size(), 2u);
  for (const Json::Value& t : status_tickets)
    EXPECT_EQ(t["code"], "c+d/e=f");
  EXPECT_NE(status_tickets[0]["random"], status_tickets[1]["random"]);
  EXPECT_NE(status_tickets[0]["random"], code_tickets[0]["random"]);
  // Waiting for authorisation is not a login, nor a failure.
  EXPECT_EQ(QrCalls().size(), 1u);
  EXPECT_EQ(Count("REQUEST POST /account/register "), 0u);
  EXPECT_EQ(Count("REQUEST POST /account/login "), 0u);
  EXPECT_TRUE(controller_->startup_pending());
}

TEST_F(QrAuthTest, AFailedFirstCodeRequestShowsThePlaceholderThenDisablesOnce) {
  const struct {
    const char* reply;  // the first code request's scripted answer
    const char* disable;
  } cases[] = {
      {"drop", "OnAuthQrCodeDisable 7 1 0"},
      {"statusbody 503 busy", "OnAuthQrCodeDisable 7 1 0"},
      {"body", "OnAuthQrCodeDisable 9 1 0"},
      {"malformed", "OnAuthQrCodeDisable 9 1 0"},
      {"body [\"code\",\"expire_time\"]", "OnAuthQrCodeDisable 9 1 0"},
      {"body {\"code\":\"x\"} trailing", "OnAuthQrCodeDisable 9 1 0"},
      {"body {\"expire_time\":300000}", "OnAuthQrCodeDisable -1 1 0"},
      {"body {\"code\":\"x\"}", "OnAuthQrCodeDisable -1 1 0"},
      {"body {\"code\":\"\",\"expire_time\":300000}", "OnAuthQrCodeDisable -1 1 0"},
      {"body {\"code\":{\"a\":1},\"expire_time\":300000}", "OnAuthQrCodeDisable -1 1 0"},
      {"body {\"code\":\"x\",\"expire_time\":\"300000\"}", "OnAuthQrCodeDisable -1 1 0"},
      {"body {\"code\":\"x\",\"expire_time\":0}", "OnAuthQrCodeDisable -1 1 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ASSERT_TRUE(peer_->Control(std::string("once /gen_auth_code ") + c.reply));
    StartVisitor();
    ASSERT_TRUE(WaitFor([&] { return QrCalls().size() == 2; }));
    EXPECT_EQ(QrCalls(), (std::vector<std::string>{
                             std::string("OnAuthQrCodeUpdate ") + kPlaceholder, c.disable}));
    EXPECT_EQ(controller_->qr_code_count(), 0);
    EXPECT_TRUE(controller_->qr_disabled());
    controller_.reset();
    pump_.Drain();
    delegate_.calls.clear();
  }
  EXPECT_EQ(std::string(kPlaceholder).size(), 97u);
}

TEST_F(QrAuthTest, FailuresWhileDisabledAreNotReportedAgain) {
  ASSERT_TRUE(peer_->Control("once /gen_auth_code drop"));
  StartVisitor();
  ASSERT_TRUE(WaitFor([&] { return QrCalls().size() == 2; }));
  // The next check asks for a code again and for the status of none; both fail.
  ASSERT_TRUE(peer_->Control("once /gen_auth_code drop"));
  ASSERT_TRUE(peer_->Control("once /get_auth_result drop"));
  size_t codes = CodeRepliesRead();
  ASSERT_NO_FATAL_FAILURE(Check());
  ASSERT_TRUE(WaitFor([&] { return CodeRepliesRead() == codes + 1; }));
  EXPECT_EQ(CodeRequests(), 2u);
  EXPECT_EQ(QrCalls().size(), 2u);
  // The third check gets a code, which is shown (its status request stays unanswered); the
  // status reply of the check after it (not yet authorised) makes the code usable again.
  ASSERT_TRUE(peer_->Control("once /get_auth_result silent"));
  Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return QrCalls().size() == 3 && StatusRequests() == 2; }));
  EXPECT_EQ(QrCalls()[2], Address("mac-visitor", "qc-1"));
  ASSERT_NO_FATAL_FAILURE(Check());
  ASSERT_EQ(QrCalls().size(), 4u);
  EXPECT_EQ(QrCalls()[3], "OnAuthQrCodeDisable 0 0 0");
}

TEST_F(QrAuthTest, StatusRepliesDisableAndEnableTheShownCode) {
  StartVisitor();
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == 1; }));
  const struct {
    const char* reply;     // the status request's scripted answer; "" for the server's own
    const char* reported;  // the call it leads to; "" for none
  } steps[] = {
      {"", ""},  // not yet authorised, not disabled
      {"drop", "OnAuthQrCodeDisable 7 1 0"},
      {"statusbody 500 oops", ""},  // 7 again: already disabled
      {"body", ""},                 // 9: already disabled
      {"malformed", "OnAuthQrCodeDisable 0 0 0"},
      {"body {\"retcode\":\"0\"}", ""},  // a text is no authorisation
      {"body {\"retcode\":0} {}", ""},   // nor is an object with more after it
      {"body [0]", ""},
      {"body {\"retcode\":0.5}", ""},
      {"body {\"retcode\":9}", "OnAuthQrCodeDisable 9 1 0"},
      {"", "OnAuthQrCodeDisable 0 0 0"},
      {"body {\"retcode\":7}", "OnAuthQrCodeDisable 7 1 0"},
      {"body {\"retcode\":12345}", "OnAuthQrCodeDisable 0 0 0"},
      {"body {\"retcode\":12345}", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.reply);
    if (*step.reply) {
      ASSERT_TRUE(peer_->Control(std::string("once /get_auth_result ") + step.reply));
    }
    size_t before = QrCalls().size();
    ASSERT_NO_FATAL_FAILURE(Check());
    std::vector<std::string> calls = QrCalls();
    if (*step.reported) {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), step.reported);
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
  EXPECT_EQ(CodeRequests(), 1u);
  EXPECT_EQ(Calls("OnAuthQrCodeAccess"), 0u);
  EXPECT_EQ(Count("REQUEST POST /account/login "), 0u);
}

TEST_F(QrAuthTest, ThreeExpiredRepliesRenewTheCodeAndTheFourthCodesExpiryIsReportedOnce) {
  ASSERT_TRUE(peer_->Control("qrvalid 5000"));
  StartVisitor();
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == 1; }));
  for (int n = 2; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(peer_->Control("qrexpire"));
    Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == static_cast<size_t>(n); }));
    EXPECT_EQ(delegate_.Last("OnAuthQrCodeUpdate"),
              Address("mac-visitor", "qc-" + std::to_string(n)));
  }
  EXPECT_EQ(controller_->qr_code_count(), 4);
  // The fourth code arrived now: four checks within its 5000 ms ask for its status, the
  // fifth finds it past its validity and reports the used-up state without asking.
  for (int i = 0; i < 4; ++i)
    ASSERT_NO_FATAL_FAILURE(Check());
  EXPECT_EQ(Calls("OnAuthQrCodeDisable"), 0u);
  size_t statuses = StatusRequests();
  // The timer has fired when the clock returns; the check waits for the main loop.
  clock_.Advance(1000);
  EXPECT_EQ(Calls("OnAuthQrCodeDisable"), 0u);
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeDisable") == 1; }));
  EXPECT_EQ(delegate_.Last("OnAuthQrCodeDisable"), "OnAuthQrCodeDisable 17 0 1");
  EXPECT_EQ(StatusRequests(), statuses);
  EXPECT_TRUE(controller_->qr_expired());
  // Later checks keep asking after the last code, and report nothing more; no fifth code.
  ASSERT_TRUE(peer_->Control("qrexpire"));
  for (int i = 0; i < 2; ++i)
    ASSERT_NO_FATAL_FAILURE(Check());
  EXPECT_EQ(Calls("OnAuthQrCodeDisable"), 1u);
  EXPECT_EQ(CodeRequests(), 4u);
  std::vector<Json::Value> last = Tickets("/get_auth_result");
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back()["code"], "qc-4");
}

TEST_F(QrAuthTest, ACodePastItsValidityIsRenewedByTheNextCheck) {
  ASSERT_TRUE(peer_->Control("qrvalid 2000"));
  StartVisitor();
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == 1; }));
  ASSERT_NO_FATAL_FAILURE(Check());
  EXPECT_EQ(CodeRequests(), 1u);
  // 2000 ms on: a new code is asked for, and the status still for the old one.
  ASSERT_NO_FATAL_FAILURE(Check());
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == 2; }));
  EXPECT_EQ(delegate_.Last("OnAuthQrCodeUpdate"), Address("mac-visitor", "qc-2"));
  std::vector<Json::Value> statuses = Tickets("/get_auth_result");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses.back()["code"], "qc-1");
  ASSERT_NO_FATAL_FAILURE(Check());
  EXPECT_EQ(Tickets("/get_auth_result").back()["code"], "qc-2");
  EXPECT_EQ(Calls("OnAuthQrCodeDisable"), 0u);
}

TEST_F(QrAuthTest, AnAuthorisedCodeStopsTheChecksThenTheDeviceAccountLogsIn) {
  StartVisitor();
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == 1; }));
  ASSERT_NO_FATAL_FAILURE(Check());
  ASSERT_TRUE(peer_->Control("qrauth"));
  Advance(1000);
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("LoginSuccess") == 1; }));
  auto at = [&](const std::string& call) {
    return std::find(delegate_.calls.begin(), delegate_.calls.end(), call) -
           delegate_.calls.begin();
  };
  EXPECT_LT(at("OnAuthQrCodeAccess"), at("LoginSuccess"));
  EXPECT_EQ(delegate_.Count("OnAuthQrCodeAccess"), 1u);
  EXPECT_FALSE(controller_->has_qr_check_timer());
  EXPECT_TRUE(controller_->logged_in());
  EXPECT_FALSE(controller_->startup_pending());
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Count("REQUEST POST /account/register "), 1u);
  EXPECT_EQ(Count("REQUEST POST /account/login "), 1u);
  size_t statuses = StatusRequests();
  Advance(3000);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(StatusRequests(), statuses);
}

TEST_F(QrAuthTest, UnInitializeEndsTheChecks) {
  StartVisitor();
  ASSERT_TRUE(WaitFor([&] { return Calls("OnAuthQrCodeUpdate") == 1; }));
  ASSERT_TRUE(peer_->Control("once /get_auth_result silent"));
  Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return StatusRequests() == 1; }));
  controller_->UnInitialize();
  EXPECT_FALSE(controller_->has_qr_check_timer());
  clock_.Advance(3000);
  pump_.Drain();
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(StatusRequests(), 1u);
  EXPECT_EQ(QrCalls().size(), 1u);
}

TEST_F(QrAuthTest, WithoutItsSettingsNoQrRequestIsSent) {
  const struct {
    const char* what;
    bool qr_host;
    bool visitor_host;
    const char* key;  // nullptr: the server's
  } cases[] = {
      {"no QR host", false, true, nullptr},
      {"no visitor page host", true, false, nullptr},
      {"no key", true, true, ""},
      {"a key that is not one", true, true, "-----BEGIN PUBLIC KEY-----\nAAAA\n"},
  };
  const ControllerSettings full = GetControllerSettings();
  const std::string server_key = kPublicKey;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ControllerSettings s = full;
    if (!c.qr_host)
      s.qr_host.clear();
    if (!c.visitor_host)
      s.visitor_page_host.clear();
    SetControllerSettings(s);
    kPublicKey = c.key ? c.key : server_key;
    StartVisitor();
    ASSERT_TRUE(WaitFor([&] { return QrCalls().size() == 2; }));
    EXPECT_EQ(QrCalls(),
              (std::vector<std::string>{std::string("OnAuthQrCodeUpdate ") + kPlaceholder,
                                        "OnAuthQrCodeDisable 7 1 0"}));
    controller_.reset();
    pump_.Drain();
    delegate_.calls.clear();
  }
  EXPECT_EQ(CodeRequests(), 0u);
  EXPECT_GE(LogCount("QR-code request not sent"), 4u);
}

TEST_F(QrAuthTest, TheOfficeMessengerCodeLogsInAsTheAuthorisationCode) {
  const struct {
    const char* login_reply;  // scripted answer of the login route; "" for its own
    std::vector<std::string> calls;
  } cases[] = {
      {"", {"LoginSuccess"}},
      {"ret 21004", {"LoginFailed 9", "LoginFailedPaas 2", "ShowError 9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login_reply);
    if (*c.login_reply) {
      ASSERT_TRUE(peer_->Control(std::string("once /account/login ") + c.login_reply));
    }
    Start(Params("app"));
    controller_->user_info().b_register = true;
    size_t before = delegate_.calls.size();
    controller_->LoginBrenloOpen("brenlo-code-7");
    ASSERT_TRUE(pump_.Wait([&] { return delegate_.calls.size() == before + c.calls.size(); }));
    EXPECT_EQ(std::vector<std::string>(delegate_.calls.begin() + before, delegate_.calls.end()),
              c.calls);
    EXPECT_EQ(controller_->user_info().auth_code, "brenlo-code-7");
    EXPECT_EQ(controller_->network_available(), *c.login_reply == '\0');
    // Unlike the start-up login: the account stays registered, start-up stays pending.
    EXPECT_TRUE(controller_->user_info().b_register);
    EXPECT_TRUE(controller_->startup_pending());
    controller_.reset();
    pump_.Drain();
    delegate_.calls.clear();
  }
  EXPECT_EQ(Logs().find("brenlo-code-7"), std::string::npos);
}

}  // namespace
}  // namespace lumora::controller::sender
