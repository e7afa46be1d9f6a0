// The casting controller of a running cast against the cast-platform test server: a real
// context, receivers through the server's pushes or the context's raisers, the report events
// read back from the server's report rows, and every period on the hand-driven clock.
#include "mvc/sender/casting_controller.h"

#include <gtest/gtest.h>

#include "dkw/session.h"
#include "mvc/mvc_common.h"
#include "mvc/testing/controller_peer_fixture.h"

namespace lumora::controller::sender {
namespace {

std::string CcBit(bool b) {
  return b ? "1" : "0";
}

// Every casting-controller delegate call as a line, e.g. "ExitCastView 80018".
class RecordingCastingDelegate : public CastingControllerDelegate {
 public:
  std::vector<std::string> calls;
  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
  size_t CountPrefix(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& c : calls)
      n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The calls but those that begin with `prefix`.
  std::vector<std::string> Without(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) != 0)
        out.push_back(c);
    return out;
  }

  void OnNetWorkStateTips(bool s) override { calls.push_back("OnNetWorkStateTips " + CcBit(s)); }
  void OnNetworkStateGridChange(LumoraNetworkGrid g) override {
    calls.push_back("OnNetworkStateGridChange " + std::to_string(g));
  }
  void OnDisconnectPopup(const std::string&) override { calls.push_back("OnDisconnectPopup"); }
  void OnStreamReconnect(const std::string&) override { calls.push_back("OnStreamReconnect"); }
  void ExitCastView(int c) override { calls.push_back("ExitCastView " + std::to_string(c)); }
  void InitAudioSwitchButton(bool b) override {
    calls.push_back("InitAudioSwitchButton " + CcBit(b));
  }
  void OnMultiCastDiscovery(const std::string& i) override {
    calls.push_back("OnMultiCastDiscovery " + i);
  }
  void OnShowFeatureGuideSuccess() override { calls.push_back("OnShowFeatureGuideSuccess"); }
  void OnShowFeatureGuideFailed(int c) override {
    calls.push_back("OnShowFeatureGuideFailed " + std::to_string(c));
  }
  void OnAddCastSuccess() override { calls.push_back("OnAddCastSuccess"); }
  void OnAddCastFailed(UIErrorCode c) override {
    calls.push_back("OnAddCastFailed " + std::to_string(c));
  }
  void ShowTips(const std::string& t) override { calls.push_back("ShowTips " + t); }
  void HandleC2CMessage(uint32_t type, const std::string& text) override {
    calls.push_back("HandleC2CMessage " + std::to_string(type) + " " + text);
  }
  void OnListArrowStateChange(bool b) override {
    calls.push_back("OnListArrowStateChange " + CcBit(b));
  }
  void OnPauseButtonStateChange(bool b) override {
    calls.push_back("OnPauseButtonStateChange " + CcBit(b));
  }
  void OnAudioButtonStateChange(bool b) override {
    calls.push_back("OnAudioButtonStateChange " + CcBit(b));
  }
  void MemberListViewRefresh(bool folded, const DkwUserSet& r) override {
    calls.push_back("MemberListViewRefresh " + CcBit(folded) + " " + std::to_string(r.size()));
  }
  void UpdateReceiverMember(const DkwUserSet& r) override {
    std::string line = "UpdateReceiverMember";
    for (const DkwUser& u : r)
      line += " " + u.dkwuid;
    calls.push_back(line);
  }
  void UpdateShowingCastingMemberName(const DkwUser& u) override {
    calls.push_back("UpdateShowingCastingMemberName " + u.dkwuid + "/" + u.device_name);
  }
  void OnPauseButtonEnable(bool b) override { calls.push_back("OnPauseButtonEnable " + CcBit(b)); }
  void OnPaasAddCastSuccess(const CastParam& p) override {
    calls.push_back("OnPaasAddCastSuccess " + p.pin);
  }
  void OnPaasAddCastFailed(PaasErrorCode c, const CastParam& p) override {
    calls.push_back("OnPaasAddCastFailed " + std::to_string(c) + " " + p.pin);
  }
  void OnReceiverEnter(const DkwUser& u) override {
    calls.push_back("OnReceiverEnter " + u.dkwuid);
  }
  void OnReceiverLeft() override { calls.push_back("OnReceiverLeft"); }
};

DkwUserInner CcMember(const std::string& uid, int role = 1, const std::string& discovery = "") {
  DkwUserInner u;
  u.dkwuid = uid;
  u.role = role;
  u.device_name = "TV " + uid;
  u.discovery_info = discovery;
  return u;
}

class CastingControllerTest : public testing::ControllerPeerTest {
 protected:
  void TearDown() override {
    if (casting_)
      casting_->UnInitialize();
    casting_.reset();
    testing::ControllerPeerTest::TearDown();
  }
  // A logged-in context and a casting controller started on it (no room of its own).
  void StartCasting() {
    StartAndLogIn(Params("app"));
    NewController();
  }
  // A casting controller of its own for the next cast, on the logged-in context.
  void NewController() {
    if (casting_)
      casting_->UnInitialize();
    casting_ = std::make_shared<CastingController>();
    casting_->SetOnExitCast([this](int code) { exits_.push_back(code); });
    casting_->Initialize();
    casting_->SetCastingControllerDelegate(&cd_);
  }
  void Raise(UserChangeType type,
             const std::vector<DkwUserInner>& changed,
             const std::vector<DkwUserInner>& all) {
    context()->RaiseUserChange(type, changed, all);
    pump_.Drain();
  }
  // The report rows as "event=result" in the order the server received them.
  std::vector<std::string> EventRows() const {
    std::vector<std::string> out;
    for (const std::string& line : Lines("ROW ")) {
      size_t at = line.find(' ', 4);
      Json::Value v;
      Json::Reader().parse(line.substr(at + 1), v);
      if (v.isMember("api_key"))
        out.push_back(v["api_key"].asString() + "=" + v["error_code"].asString());
    }
    return out;
  }
  // Waits until the server holds the row "event=result".
  bool WaitForRow(const std::string& row) {
    if (!WaitForEvent(std::atoi(row.c_str())))
      return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::string> rows = EventRows();
      if (std::find(rows.begin(), rows.end(), row) != rows.end())
        return true;
      if (std::chrono::steady_clock::now() > until)
        return false;
      context()->GetReport()->FlushReport();
      peer_->Sync();
      pump_.Wait([] { return false; }, std::chrono::milliseconds(20));
    }
  }
  size_t RowCount(const std::string& row) {
    std::vector<std::string> rows = EventRows();
    return static_cast<size_t>(std::count(rows.begin(), rows.end(), row));
  }

  RecordingCastingDelegate cd_;
  std::shared_ptr<CastingController> casting_;
  std::vector<int> exits_;
};

TEST_F(CastingControllerTest, NoReceiverWithinFiveSecondsEndsTheCastWith80018) {
  StartCasting();
  EXPECT_TRUE(casting_->waiting());
  EXPECT_EQ(casting_->cast_state(), 3u);
  Advance(4999);
  EXPECT_TRUE(exits_.empty());
  Advance(1);
  EXPECT_EQ(exits_, std::vector<int>{80018});
  EXPECT_EQ(cd_.Count("ExitCastView 80018"), 1u);
  EXPECT_EQ(casting_->cast_state(), 0u);
  for (const char* row : {"1002=0", "1003=0", "1004=0", "1005=0"})
    EXPECT_TRUE(WaitForRow(row)) << row;
  // Ended once: a later abnormal end and a stop only log.
  casting_->AbnormalExit(80009);
  casting_->OnExitButtonClick();
  EXPECT_EQ(exits_.size(), 1u);
  EXPECT_EQ(cd_.CountPrefix("ExitCastView"), 1u);
}

TEST_F(CastingControllerTest, AReceiverBeforeTheDeadlineStopsTheTimer) {
  StartCasting();
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  EXPECT_FALSE(casting_->waiting());
  EXPECT_FALSE(casting_->has_first_receiver_timer());
  Advance(6000);
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(cd_.Count("OnReceiverEnter rx-a"), 1u);
  EXPECT_EQ(cd_.Count("OnPauseButtonStateChange 1"), 0u);  // not paused: sending starts
}

TEST_F(CastingControllerTest, FirstJoinWhilePausedKeepsThePauseAndTellsTheButton) {
  StartCasting();
  casting_->OnPauseButtonClick();
  ASSERT_TRUE(casting_->paused());
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  EXPECT_EQ(cd_.Count("OnPauseButtonStateChange 1"), 1u);
  // A paused sender (state 3) joining also marks the cast paused.
  casting_->OnPauseButtonClick();
  ASSERT_FALSE(casting_->paused());
  DkwUserInner paused_sender = CcMember("snd-b", 0);
  paused_sender.state = 3;
  Raise(kUserJoined, {paused_sender}, {CcMember("self", 0), paused_sender, CcMember("rx-a")});
  EXPECT_TRUE(casting_->paused());
  EXPECT_EQ(casting_->senders().size(), 1u);
}

TEST_F(CastingControllerTest, MembersArrowStateRepeatedUidAndTheShownReceiver) {
  StartCasting();
  DkwUserInner self = CcMember("self", 0);
  Raise(kUserJoined, {CcMember("rx-b", 1, "disc-b")}, {self, CcMember("rx-b")});
  EXPECT_EQ(cd_.Count("OnMultiCastDiscovery disc-b"), 1u);
  EXPECT_EQ(cd_.Count("UpdateShowingCastingMemberName rx-b/TV rx-b"), 1u);
  EXPECT_EQ(cd_.Count("OnListArrowStateChange 0"), 0u);
  Raise(kUserJoined, {CcMember("rx-a")}, {self, CcMember("rx-a"), CcMember("rx-b")});
  EXPECT_EQ(cd_.Count("OnListArrowStateChange 0"), 1u);
  EXPECT_EQ(cd_.calls.back(), "UpdateReceiverMember rx-a rx-b");
  // The shown one stays while present, though a smaller uid arrived.
  EXPECT_EQ(casting_->showing_member().dkwuid, "rx-b");
  // The same uid again keeps the old record and brings no second discovery.
  DkwUserInner again = CcMember("rx-b", 1, "disc-new");
  again.device_name = "renamed";
  Raise(kUserJoined, {again}, {self, CcMember("rx-a"), again});
  EXPECT_EQ(cd_.CountPrefix("OnMultiCastDiscovery"), 1u);
  EXPECT_EQ(casting_->receivers().find(again)->device_name, "TV rx-b");
  // The shown receiver leaves: the smallest uid becomes the shown one.
  cd_.calls.clear();
  Raise(kUserLeft, {CcMember("rx-b")}, {self, CcMember("rx-a")});
  EXPECT_EQ(cd_.Count("OnListArrowStateChange 1"), 1u);
  EXPECT_EQ(cd_.Count("UpdateShowingCastingMemberName rx-a/TV rx-a"), 1u);
  EXPECT_EQ(cd_.Count("OnReceiverLeft"), 1u);
  // The last receiver leaves while another sender remains: nobody receives the cast, so it
  // ends as a room left empty does, with the emptied list shown first.
  cd_.calls.clear();
  Raise(kUserLeft, {CcMember("rx-a")}, {self, CcMember("snd-x", 0)});
  EXPECT_TRUE(casting_->receivers().empty());
  EXPECT_EQ(casting_->showing_member().dkwuid, "rx-a");
  EXPECT_EQ(cd_.CountPrefix("UpdateShowingCastingMemberName"), 0u);
  EXPECT_EQ(cd_.Count("OnReceiverLeft"), 0u);
  EXPECT_EQ(cd_.calls, (std::vector<std::string>{"UpdateReceiverMember", "ExitCastView 80017"}));
  EXPECT_EQ(exits_, std::vector<int>{80017});
}

TEST_F(CastingControllerTest, ASenderLeavingKeepsTheCastAndTellsNothing) {
  StartCasting();
  Raise(kUserJoined, {CcMember("rx-a"), CcMember("snd-x", 0)},
        {CcMember("self", 0), CcMember("rx-a"), CcMember("snd-x", 0)});
  cd_.calls.clear();
  Raise(kUserLeft, {CcMember("snd-x", 0)}, {CcMember("self", 0), CcMember("rx-a")});
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(cd_.Count("OnReceiverLeft"), 0u);
  EXPECT_EQ(casting_->receivers().size(), 1u);
}

// One of the engine's two-second reports, as the media service leaves it in the session (at
// the driven clock's time).
void Report(uint32_t loss) {
  platform::Session* s = MvcCommon::getInstance()->GetSession();
  base::MutexGuard lock(*s->mutex);
  s->quality.NoteReport(loss, baseadapter::GetMonotonicTickCount());
}

TEST_F(CastingControllerTest, MediaThatReachesNoReceiverForFourSecondsEndsTheCast) {
  StartCasting();
  Report(0);
  EXPECT_FALSE(casting_->watching_media());
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  EXPECT_TRUE(casting_->watching_media());
  // A spell of nothing that ends before four seconds, and an unknown loss, change nothing.
  struct Step {
    uint32_t loss;
    int64_t ms;
  };
  for (const Step& s :
       {Step{100, 4000}, Step{0, 2000}, Step{100, 4000}, Step{0xFFFFFFFFu, 12000}, Step{0, 2000}}) {
    for (int64_t t = 0; t < s.ms; t += 2000) {
      Report(s.loss);
      Advance(2000);
    }
  }
  EXPECT_TRUE(exits_.empty());
  // While paused nothing is sent: a full loss then is no loss of the receivers, and the reports
  // of the pause do not count after it.
  casting_->OnPauseButtonClick();
  for (int i = 0; i < 7; ++i) {
    Report(100);
    Advance(2000);
  }
  EXPECT_TRUE(exits_.empty());
  casting_->OnPauseButtonClick();
  cd_.calls.clear();
  // Four seconds of nothing at all: the list is emptied and the cast ends.
  Report(100);
  Advance(2000);
  Report(100);
  Advance(2000);
  EXPECT_TRUE(exits_.empty());
  Report(100);
  Advance(2000);
  EXPECT_EQ(exits_, std::vector<int>{80017});
  EXPECT_EQ(cd_.Without("OnPauseButton"),
            (std::vector<std::string>{"UpdateReceiverMember", "ExitCastView 80017"}));
  EXPECT_FALSE(casting_->watching_media());
  Report(0);
}

// The engine reports its road unstable as nothing reaches the receivers: its tip shows, and
// four seconds of nothing still end the cast. A lost cast-server connection instead holds the
// watch (its pop-up comes after 20 s) until it is back.
TEST_F(CastingControllerTest, AnUnstableEngineRoadStillEndsACastThatCarriesNothing) {
  struct Case {
    const char* what;
    bool server_lost;
    std::vector<int> exits;
  } cases[] = {
      {"the engine's road unstable", false, {80017}},
      {"the cast server's connection lost", true, {}},
  };
  StartAndLogIn(Params("app"));
  for (const Case& c : cases) {
    NewController();
    exits_.clear();
    cd_.calls.clear();
    Report(0);
    Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
    if (c.server_lost)
      context()->RaiseNetworkQualityChange(6);
    context()->RaiseMavixNetworkChange(false);
    pump_.Drain();
    EXPECT_EQ(cd_.Count("OnNetWorkStateTips 1"), 1u) << c.what;
    for (int i = 0; i < 4; ++i) {
      Report(100);
      Advance(2000);
    }
    EXPECT_EQ(exits_, c.exits) << c.what;
    if (c.server_lost)
      context()->RaiseNetworkQualityChange(0);
    context()->RaiseMavixNetworkChange(true);
    pump_.Drain();
  }
}

TEST_F(CastingControllerTest,
       TheLossIsTheTimeTheReportsCoverHoweverLateOrBunchedTheyAndTheChecksRun) {
  StartCasting();
  Report(0);
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  // A loaded machine: two empty reports 6 ms apart, then three checks fall due while the main
  // thread is busy and run back to back. 6 ms of loss ends nothing.
  Report(100);
  clock_.Advance(6);
  Report(100);
  clock_.Advance(1994);
  clock_.Advance(2000);
  clock_.Advance(2000);
  pump_.Drain();
  EXPECT_TRUE(exits_.empty());
  // Good news breaks the spell: the next run of empty reports starts again at its first.
  Report(0);
  Advance(2000);
  // The reports come late and bunched (the engine's thread was busy too): 3,990 ms of them
  // end nothing, however many checks see them ...
  Report(100);
  clock_.Advance(3990);
  Report(100);
  Report(100);
  pump_.Drain();
  Advance(10);
  EXPECT_TRUE(exits_.empty());
  Advance(2000);
  EXPECT_TRUE(exits_.empty());
  // ... and the first report past four seconds ends the cast at the next check, late or not.
  clock_.Advance(10);
  Report(100);
  Advance(1990);
  EXPECT_EQ(exits_, std::vector<int>{80017});
  Report(0);
}

TEST_F(CastingControllerTest, OneMemberLeftOrRefreshedEndsTheCast) {
  struct Case {
    UserChangeType type;
    int code;
    bool sets_emptied;
  };
  for (const Case& c : {Case{kUserLeft, 80017, false}, Case{kUserListRefreshed, 80052, true}}) {
    SCOPED_TRACE(c.code);
    if (!casting_)
      StartCasting();
    else {
      casting_->UnInitialize();
      casting_ = std::make_shared<CastingController>();
      exits_.clear();
      cd_.calls.clear();
      casting_->SetOnExitCast([this](int code) { exits_.push_back(code); });
      casting_->Initialize();
      casting_->SetCastingControllerDelegate(&cd_);
    }
    Raise(kUserJoined, {CcMember("rx-a"), CcMember("rx-b")},
          {CcMember("self", 0), CcMember("rx-a"), CcMember("rx-b")});
    Raise(c.type, {CcMember("rx-a")}, {CcMember("self", 0)});
    EXPECT_EQ(exits_, std::vector<int>{c.code});
    EXPECT_EQ(cd_.calls.back(), "ExitCastView " + std::to_string(c.code));
    EXPECT_EQ(casting_->receivers().empty(), c.sets_emptied);
  }
}

TEST_F(CastingControllerTest, ARefreshReplacesBothSets) {
  StartCasting();
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  Raise(kUserListRefreshed, {}, {CcMember("self", 0), CcMember("rx-c"), CcMember("rx-d")});
  EXPECT_EQ(casting_->receivers().size(), 2u);
  EXPECT_EQ(casting_->senders().size(), 1u);
  EXPECT_EQ(casting_->showing_member().dkwuid, "rx-c");
}

TEST_F(CastingControllerTest, ConnectionLossPopupReconnectToastAndEngineEvents) {
  StartCasting();
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  cd_.calls.clear();
  // The cast server's connection goes: the tip and, 20 s later, the pop-up with event 194.
  context()->RaiseNetworkQualityChange(6);
  pump_.Drain();
  EXPECT_EQ(cd_.calls, std::vector<std::string>{"OnNetWorkStateTips 1"});
  EXPECT_TRUE(casting_->has_disconnect_timer());
  // The engine going unstable meanwhile shows no second tip and arms nothing more.
  context()->RaiseMavixNetworkChange(false);
  pump_.Drain();
  EXPECT_EQ(cd_.CountPrefix("OnNetWorkStateTips"), 1u);
  Advance(19999);
  EXPECT_EQ(cd_.Count("OnDisconnectPopup"), 0u);
  Advance(1);
  EXPECT_EQ(cd_.Count("OnDisconnectPopup"), 1u);
  EXPECT_TRUE(WaitForRow("194=0"));
  // Back after 30 s of loss, server first: still down while the engine is unstable.
  Advance(10000);
  context()->RaiseNetworkQualityChange(0);
  pump_.Drain();
  EXPECT_EQ(cd_.Count("OnNetWorkStateTips 0"), 0u);
  context()->RaiseMavixNetworkChange(true);
  pump_.Drain();
  EXPECT_EQ(cd_.Count("OnNetWorkStateTips 0"), 1u);
  EXPECT_TRUE(casting_->has_reconnect_timer());
  Advance(999);
  EXPECT_EQ(cd_.Count("OnStreamReconnect"), 0u);
  Advance(1);
  EXPECT_EQ(cd_.Count("OnStreamReconnect"), 1u);
  // The engine went unstable with the loss and came back 30000 ms later.
  EXPECT_TRUE(WaitForRow("195=30000"));
}

TEST_F(CastingControllerTest, AShortLossShowsNeitherPopupNorToast) {
  StartCasting();
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  context()->RaiseMavixNetworkChange(false);
  pump_.Drain();
  Advance(15000);
  context()->RaiseMavixNetworkChange(true);
  pump_.Drain();
  Advance(25000);
  EXPECT_EQ(cd_.Count("OnDisconnectPopup"), 0u);
  EXPECT_EQ(cd_.Count("OnStreamReconnect"), 0u);
  EXPECT_EQ(cd_.Count("OnNetWorkStateTips 1"), 1u);
  EXPECT_EQ(cd_.Count("OnNetWorkStateTips 0"), 1u);
  EXPECT_TRUE(WaitForRow("195=15000"));
}

TEST_F(CastingControllerTest, GridChangesOnceAndTheCountersAndUnstableEndAreReported) {
  StartCasting();
  Raise(kUserJoined, {CcMember("rx-a")}, {CcMember("self", 0), CcMember("rx-a")});
  cd_.calls.clear();
  for (int q : {4, 4, 5, 2, 0, 6, 1})
    context()->RaiseNetworkQualityChange(q);
  pump_.Drain();
  // 4 -> 2, again 2 (nothing), 5 -> 1, 2 -> 3, 0 and 6 stored but not shown, 1 -> 3.
  std::vector<std::string> grids;
  for (const std::string& c : cd_.calls)
    if (c.rfind("OnNetworkStateGridChange", 0) == 0)
      grids.push_back(c.substr(25));
  EXPECT_EQ(grids, (std::vector<std::string>{"2", "1", "3", "3"}));
  context()->RaiseMavixNetworkChange(false);
  pump_.Drain();
  casting_->OnExitButtonClick();
  // quality 4 twice, 5 once, one engine loss; the tip went up at 6 (the connection had not
  // been lost before 0, so 0 changed nothing) and the engine loss found it down already.
  for (const char* row : {"505=0", "1002=2", "1003=1", "1004=1", "1005=1", "202=0"})
    EXPECT_TRUE(WaitForRow(row)) << row;
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(CastingControllerTest, CastPushesTipsAndMeetings) {
  StartCasting();
  context()->RaiseCastPushInfo(CastPushInfo{R"({"dataType":7,"data":"hello"})", 4});
  context()->RaiseCastPushInfo(CastPushInfo{R"({"dataType":7,"data":"remote"})", 3});
  context()->RaiseCastPushInfo(CastPushInfo{"{not json", 4});
  context()->RaiseCastPushInfo(CastPushInfo{R"({"dataType":"text","data":"x"})", 4});
  context()->RaiseCastPushInfo(CastPushInfo{R"({})", 4});
  context()->RaiseTips("");
  context()->RaiseTips("weak signal");
  context()->RaiseMeet(true, MeetInfo{});
  context()->RaiseMeet(false, MeetInfo{});
  pump_.Drain();
  EXPECT_EQ(cd_.calls,
            (std::vector<std::string>{"HandleC2CMessage 7 hello", "HandleC2CMessage 0 ",
                                      "ShowTips ", "ShowTips weak signal", "OnPauseButtonEnable 0",
                                      "OnPauseButtonEnable 1"}));
  EXPECT_NE(Logs().find("parse cast push data error."), std::string::npos);
}

// Any room member can have the platform relay a text as this push: one nested far too deep, or
// not JSON at all, is dropped with a log line and the cast goes on.
TEST_F(CastingControllerTest, PushesThatCannotBeReadAreDroppedAndTheCastGoesOn) {
  StartCasting();
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::vector<std::string> unreadable = {
      deep,
      R"({"dataType":7,"data":"x","extra":)" + std::string(1500, '{') + "}",
      R"({"dataType":7,"data":"x"} trailing)",
      std::string(),
  };
  for (const std::string& text : unreadable)
    context()->RaiseCastPushInfo(CastPushInfo{text, 4});
  context()->RaiseCastPushInfo(CastPushInfo{R"({"dataType":7,"data":"after"})", 4});
  pump_.Drain();
  EXPECT_EQ(cd_.calls, (std::vector<std::string>{"HandleC2CMessage 7 after"}));
  const std::string logs = Logs();
  EXPECT_NE(logs.find("refused cast push: nested deeper than 64"), std::string::npos);
  EXPECT_NE(logs.find("parse cast push data error."), std::string::npos);
  EXPECT_TRUE(exits_.empty());
  casting_->OnExitButtonClick();
  pump_.Drain();
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// The platform relays a room member's chat-to-chat message to every sender as this push:
// one nested 5,000 deep reaches the controller over the wire and the cast goes on.
TEST_F(CastingControllerTest, ADeepPushRelayedByThePlatformLeavesTheCastGoing) {
  StartCasting();
  ASSERT_TRUE(peer_->Control("wsc2c " + std::string(5000, '[') + std::string(5000, ']')));
  ASSERT_TRUE(pump_.Wait([&] { return Logs().find("refused cast push") != std::string::npos; }));
  ASSERT_TRUE(peer_->Control(R"(wsc2c {"dataType":7,"data":"still here"})"));
  ASSERT_TRUE(pump_.Wait([&] { return !cd_.calls.empty(); }));
  EXPECT_EQ(cd_.calls, (std::vector<std::string>{"HandleC2CMessage 7 still here"}));
  EXPECT_TRUE(exits_.empty());
  casting_->OnExitButtonClick();
  pump_.Drain();
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(CastingControllerTest, ThePlatformInterruptEndsTheCastWith80009) {
  StartCasting();
  context()->RaiseCastInterrupt(3);
  pump_.Drain();
  EXPECT_EQ(exits_, std::vector<int>{80009});
  // UnInitialize clears the delegate: nothing reaches it afterwards.
  casting_->UnInitialize();
  cd_.calls.clear();
  context()->RaiseTips("after");
  pump_.Drain();
  EXPECT_TRUE(cd_.calls.empty());
  casting_->UnInitialize();  // twice is fine
}

}  // namespace
}  // namespace lumora::controller::sender

namespace lumora::controller::sender {
namespace {

// The main window's double that opens the casting view as the program does: the casting
// controller is made the moment the main cast controller pushes to it.
class CastOpeningDelegate : public testing::RecordingMainDelegate {
 public:
  std::function<void()> on_casting_view;
  void PushToCastingView() override {
    testing::RecordingMainDelegate::PushToCastingView();
    if (on_casting_view)
      on_casting_view();
  }
};

class CastingRoadTest : public CastingControllerTest {
 protected:
  // A cast started by the main cast controller to the receiver invited by its PIN, which
  // joins through the server's push.
  void StartRealCast() {
    StartAndLogIn(Params("app"));
    opener_.on_casting_view = [this] {
      casting_ = controller_->CreateCastVc();
      casting_->SetCastingControllerDelegate(&cd_);
    };
    controller_->SetMainCastControllerDelegate(&opener_);
    controller_->OnCastButtonClick("4711");
    ASSERT_TRUE(pump_.Wait([&] { return casting_ && !casting_->receivers().empty(); }))
        << ::testing::PrintToString(opener_.calls);
  }
  void TearDown() override {
    if (controller_)
      controller_->SetMainCastControllerDelegate(&delegate_);
    CastingControllerTest::TearDown();
  }
  CastOpeningDelegate opener_;
};

TEST_F(CastingRoadTest, ReceiversJoinAndLeaveThroughTheServersPushes) {
  StartRealCast();
  EXPECT_EQ(casting_->receivers().begin()->dkwuid, "rx-by-pin");
  EXPECT_EQ(cd_.Count("UpdateShowingCastingMemberName rx-by-pin/TV rx-by-pin"), 1u);
  EXPECT_EQ(cd_.Count("OnReceiverEnter rx-by-pin"), 1u);
  EXPECT_TRUE(WaitForRow("112=0"));  // the first receiver starts the sending
  ASSERT_TRUE(peer_->Control("rxjoin rx-2"));
  ASSERT_TRUE(pump_.Wait([&] { return casting_->receivers().size() == 2; }));
  EXPECT_EQ(cd_.Count("OnListArrowStateChange 0"), 1u);
  // The member list opens only with two receivers or more.
  casting_->OnListButtonClick();
  EXPECT_FALSE(casting_->list_folded());
  EXPECT_EQ(cd_.calls.back(), "MemberListViewRefresh 0 2");
  ASSERT_TRUE(peer_->Control("rxleave rx-by-pin"));
  ASSERT_TRUE(pump_.Wait([&] { return casting_->receivers().size() == 1; }));
  EXPECT_EQ(cd_.Count("OnListArrowStateChange 1"), 1u);
  EXPECT_EQ(casting_->showing_member().dkwuid, "rx-2");
  EXPECT_EQ(cd_.Count("MemberListViewRefresh 0 1"), 1u);  // the open list follows the change
  size_t n = cd_.calls.size();
  casting_->OnListButtonClick();
  EXPECT_EQ(cd_.calls.size(), n);  // below two receivers: nothing, not even a report
  // Stop: the main cast controller ends the room and drops the casting controller.
  casting_->OnExitButtonClick();
  EXPECT_EQ(cd_.calls.back(), "ExitCastView 0");
  ASSERT_TRUE(pump_.Wait([&] { return controller_->cast_state() == 0; }));
  pump_.Drain();
  EXPECT_FALSE(controller_->casting_controller());
  for (const char* row : {"503=0", "505=0", "1005=0"})
    EXPECT_TRUE(WaitForRow(row)) << row;
  EXPECT_EQ(RowCount("503=1"), 0u);
}

TEST_F(CastingRoadTest, PauseResumeAndAudioTable) {
  StartRealCast();
  ASSERT_TRUE(WaitForRow("112=0"));
  cd_.calls.clear();
  // Audio on, pause: audio goes off with the pause and comes back with the resume.
  casting_->OnAudioSwitchButtonClick();
  EXPECT_TRUE(casting_->audio_on());
  casting_->OnPauseButtonClick();
  EXPECT_TRUE(casting_->paused());
  // Repeated pause calls: OnPause(false) on a paused cast does nothing, OnPause(true) resumes.
  casting_->OnPause(false);
  EXPECT_TRUE(casting_->paused());
  // Switching audio while paused calls nothing; it takes effect at the resume.
  casting_->OnAudioSwitchButtonClick();
  casting_->OnAudioSwitchButtonClick();
  casting_->OnPause(true);
  EXPECT_FALSE(casting_->paused());
  casting_->OnPause(true);
  EXPECT_FALSE(casting_->paused());
  EXPECT_EQ(cd_.calls,
            (std::vector<std::string>{"OnAudioButtonStateChange 0", "OnAudioButtonStateChange 1"}));
  // Audio off after a restoring resume reports 212 once.
  casting_->EnableAudio(false);
  casting_->EnableAudio(false);
  casting_->EnableAudio(true);
  casting_->EnableAudio(false);
  for (const char* row : {"525=0", "501=0", "110=0", "501=1", "212=0", "525=1"})
    EXPECT_TRUE(WaitForRow(row)) << row;
  EXPECT_EQ(RowCount("212=0"), 1u);
  EXPECT_EQ(RowCount("525=1"), 2u);
  EXPECT_EQ(RowCount("525=0"), 2u);  // the first switch and the one after 212; none while paused
  // The network-disconnect window's click.
  casting_->OnNetworkDisconnectWndClick(false);
  casting_->OnNetworkDisconnectWndClick(true);
  for (const char* row : {"521=1", "521=0"})
    EXPECT_TRUE(WaitForRow(row)) << row;
}

TEST_F(CastingRoadTest, AddReceiverResultsReachBothCodes) {
  StartRealCast();
  struct Case {
    int ret;
    std::string ui;
    std::string paas;
  };
  for (const Case& c : {Case{71008, "10", "3"}, Case{21008, "15", "102"}, Case{80018, "3", "3"},
                        Case{500, "500", "500"}}) {
    SCOPED_TRACE(c.ret);
    ASSERT_TRUE(peer_->Control("wsonce 13 ret " + std::to_string(c.ret)));
    cd_.calls.clear();
    casting_->OnAddButtonClick("5566");
    ASSERT_TRUE(pump_.Wait([&] { return cd_.CountPrefix("OnPaasAddCastFailed") == 1; }))
        << ::testing::PrintToString(cd_.calls);
    // The first receiver's join push may reach the view only now (the cast's own member list
    // can name the receiver first): member updates are not what this case looks at.
    EXPECT_EQ(cd_.Without("UpdateReceiverMember"),
              (std::vector<std::string>{"OnAddCastFailed " + c.ui,
                                        "OnPaasAddCastFailed " + c.paas + " 5566"}));
    EXPECT_TRUE(WaitForRow("126=" + std::to_string(c.ret)));
  }
  cd_.calls.clear();
  CastParam param;
  param.pin = "7788";
  casting_->AddCast(param);
  ASSERT_TRUE(pump_.Wait([&] { return cd_.Count("OnPaasAddCastSuccess 7788") == 1; }))
      << ::testing::PrintToString(cd_.calls);
  EXPECT_EQ(cd_.calls.front(), "OnAddCastSuccess");
  EXPECT_TRUE(WaitForRow("126=0"));
  EXPECT_TRUE(WaitForEvent(504, 5));
  // The same receiver again, or the cast's own: nothing is asked, and the user is told so.
  for (const char* again : {"7788", "4711"}) {
    SCOPED_TRACE(again);
    cd_.calls.clear();
    casting_->OnAddButtonClick(again);
    EXPECT_EQ(cd_.Without("UpdateReceiverMember"), std::vector<std::string>{"OnAddCastFailed 20"});
  }
  EXPECT_EQ(Logs().find("5566"), std::string::npos) << "a cast code was logged";
}

TEST_F(CastingRoadTest, ExtendedScreenButtonReportsAndAStopAfterAnAbnormalEndOnlyLogs) {
  StartRealCast();
  casting_->OnExtendButtonClick();
  EXPECT_TRUE(casting_->extended_screen());
  casting_->OnExtendEnable(true);  // already on
  casting_->OnExtendEnable(false);
  EXPECT_FALSE(casting_->extended_screen());
  for (const char* row : {"502=0", "502=1"})
    EXPECT_TRUE(WaitForRow(row)) << row;
  EXPECT_EQ(RowCount("502=0") + RowCount("502=1"), 2u);
  casting_->AbnormalExit(80021);
  casting_->OnExitButtonClick();
  EXPECT_EQ(cd_.CountPrefix("ExitCastView"), 1u);
  EXPECT_EQ(cd_.calls.back(), "ExitCastView 80021");
  ASSERT_TRUE(pump_.Wait([&] { return controller_->cast_state() == 0; }));
  EXPECT_NE(Logs().find("CancelCast:0"), std::string::npos);
}

}  // namespace
}  // namespace lumora::controller::sender
