#include "mvc/sender/casting_delegate_impl.h"

#include <gtest/gtest.h>

#include "platform/mainthread/main_thread.h"

namespace lumora::controller::sender {
namespace {

namespace cmt = ::platform::mainthread;

std::string CastingB(bool b) {
  return b ? "1" : "0";
}

struct CastingWindowRecorder : CastingUIDelegate, CastingLogicDelegate {
  std::vector<std::string> calls;
  void onNetWorkStateTips(bool s) override { calls.push_back("tips " + CastingB(s)); }
  void onNetworkStateGridChange(LumoraNetworkGrid g) override {
    calls.push_back("grid " + std::to_string(g));
  }
  void onDisconnectPopup(const std::optional<std::string>& t) override {
    calls.push_back("popup " + (t ? *t : std::string("<nil>")));
  }
  void onStreamReconnect(const std::optional<std::string>& t) override {
    calls.push_back("reconnect " + (t ? *t : std::string("<nil>")));
  }
  void onMultiCastDiscovery(const std::string& i) override { calls.push_back("discovery " + i); }
  void updateReceiverMember(const std::vector<DKWUser>& m) override {
    std::string line = "members";
    for (const DKWUser& u : m)
      line += " " + u.DKWUId + "/" + u.nickName;
    calls.push_back(line);
  }
  void updateShowingCastingMemberName(const DKWUser& u) override {
    calls.push_back("showing " + u.DKWUId + "/" + u.nickName);
  }
  void onPauseButtonEnable(bool e) override { calls.push_back("pauseEnable " + CastingB(e)); }
  void exitCastView(int32_t c) override { calls.push_back("exit " + std::to_string(c)); }
  void onAddCastSuccess() override { calls.push_back("addOk"); }
  void onAddCastFailed(int32_t c) override { calls.push_back("addFailed " + std::to_string(c)); }
  void onTipsChanged(const std::string& t) override { calls.push_back("tipsText " + t); }
  void onPauseButtonStateChange(bool p) override { calls.push_back("pauseState " + CastingB(p)); }
};

DkwUser CastingMember(const std::string& uid, const std::string& name) {
  DkwUser u;
  u.dkwuid = uid;
  u.device_name = name;
  u.role = 1;
  return u;
}

class CastingDelegateImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cmt::setPoster({});
    cmt::discardPending();
    bridge_.setCastingUiDelegate(rec_);
    bridge_.setCastingLogicDelegate(rec_);
  }
  void TearDown() override { cmt::discardPending(); }
  std::shared_ptr<CastingWindowRecorder> rec_ = std::make_shared<CastingWindowRecorder>();
  CastingDelegateImpl bridge_;
};

TEST_F(CastingDelegateImplTest, ToolbarMessagesWaitForTheMainQueueWindowMessagesGoAtOnce) {
  bridge_.OnNetWorkStateTips(true);
  bridge_.OnNetworkStateGridChange(2);
  bridge_.OnDisconnectPopup("");
  bridge_.OnStreamReconnect("back");
  {
    // The queued task keeps its own copy of the set it was given.
    DkwUserSet set{CastingMember("b", "TV b"), CastingMember("a", "TV a")};
    bridge_.UpdateReceiverMember(set);
    bridge_.UpdateShowingCastingMemberName(*set.begin());
  }
  bridge_.OnAddCastSuccess();
  bridge_.OnAddCastFailed(kUIErrorPinInvalid);
  bridge_.OnPauseButtonStateChange(true);
  bridge_.OnPauseButtonEnable(false);  // the toolbar's, but at once
  bridge_.ShowTips("slow network");
  EXPECT_EQ(rec_->calls, (std::vector<std::string>{"addOk", "addFailed 2", "pauseState 1",
                                                   "pauseEnable 0", "tipsText slow network"}));
  EXPECT_EQ(cmt::pendingCount(), 6u);
  rec_->calls.clear();
  cmt::runPending();
  EXPECT_EQ(rec_->calls,
            (std::vector<std::string>{"tips 1", "grid 2", "popup <nil>", "reconnect back",
                                      "members a/TV a b/TV b", "showing a/TV a"}));
}

TEST_F(CastingDelegateImplTest, ExitCastViewReleasesTheWindowSoLaterWindowMessagesGoNowhere) {
  bridge_.ExitCastView(80017);
  bridge_.ExitCastView(0);
  bridge_.OnAddCastSuccess();
  bridge_.ShowTips("late");
  bridge_.OnPauseButtonStateChange(false);
  EXPECT_EQ(rec_->calls, std::vector<std::string>{"exit 80017"});
  // The toolbar is still reached.
  bridge_.OnNetWorkStateTips(false);
  cmt::runPending();
  EXPECT_EQ(rec_->calls.back(), "tips 0");
}

TEST_F(CastingDelegateImplTest, EmptyTextsAndEmptySets) {
  bridge_.ShowTips("");
  bridge_.OnMultiCastDiscovery("");  // queued, then only logged
  bridge_.OnMultiCastDiscovery("rx info");
  bridge_.UpdateReceiverMember(DkwUserSet{});
  EXPECT_TRUE(rec_->calls.empty());
  cmt::runPending();
  EXPECT_EQ(rec_->calls, (std::vector<std::string>{"discovery rx info", "members"}));
}

TEST_F(CastingDelegateImplTest, WithoutItsWindowSideNothingIsSentOrQueued) {
  CastingDelegateImpl bare;
  bare.OnNetWorkStateTips(true);
  bare.UpdateReceiverMember(DkwUserSet{CastingMember("a", "TV a")});
  bare.UpdateShowingCastingMemberName(CastingMember("a", "TV a"));
  bare.OnMultiCastDiscovery("x");
  bare.ExitCastView(0);
  bare.OnAddCastFailed(kUIErrorPinInvalid);
  bare.ShowTips("t");
  EXPECT_EQ(cmt::pendingCount(), 0u);
  EXPECT_TRUE(rec_->calls.empty());
}

}  // namespace
}  // namespace lumora::controller::sender
