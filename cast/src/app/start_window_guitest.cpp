// The start window as the bridge's window side: it shows what the controller reports through
// the bridge, and nothing before.
#include "app/start_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "mvc/sender/main_cast_delegate_impl.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::app {
namespace {

using controller::sender::MainCastDelegateImpl;

class StartWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::platform::mainthread::setPoster({});
    bridge_->SetMainCastUIDelegate(window_.uiSide());
    bridge_->SetMainCastLogicDelegate(window_.logicSide());
    bridge_->SetMainCastCommonDelegate(window_.commonSide());
  }
  void TearDown() override { ::platform::mainthread::discardPending(); }
  StartWindow window_;
  std::shared_ptr<MainCastDelegateImpl> bridge_ = std::make_shared<MainCastDelegateImpl>();
};

TEST_F(StartWindowTest, ShowsNothingBeforeTheControllerReports) {
  EXPECT_EQ(window_.page(), "none");
  EXPECT_EQ(window_.errorText(), "");
  EXPECT_EQ(window_.stateText(), "");
  EXPECT_EQ(window_.updateText(), "");
  EXPECT_FALSE(window_.recoveryOffered());
  EXPECT_EQ(window_.findChild<QLabel*>("loginState")->text(), "");
}

TEST_F(StartWindowTest, PagesErrorsUpdatesAndRecoveryFollowTheReports) {
  bridge_->PushToLoadingView();
  EXPECT_EQ(window_.page(), "loading");
  bridge_->PushToErrorLoadingView();
  EXPECT_EQ(window_.page(), "error-loading");
  bridge_->PushToMainView();
  EXPECT_EQ(window_.page(), "main");
  bridge_->LoginSuccess();
  EXPECT_EQ(window_.findChild<QLabel*>("loginState")->text(), QStringLiteral("已登录"));

  const struct {
    UIErrorCode code;
    const char* text;
  } errors[] = {{kUIErrorPinInvalid, "投屏码输入有误，请检查后重新输入"},
                {kUIErrorOther, "网络异常，请检查网络"},
                {kUIErrorCastEndedSleep, "投屏已断开（电脑睡眠），请重新连接"},
                {kUIErrorConfigCenter, ""},
                {kUIErrorNone, ""}};
  for (const auto& e : errors) {
    bridge_->ShowError(e.code);
    EXPECT_EQ(window_.errorText(), QString::fromUtf8(e.text)) << e.code;
  }

  UpdateInfo info;
  info.need_update = true;
  info.b_force_update = true;
  info.msg = "2.3";
  bridge_->AppHasUpdate(info);
  EXPECT_EQ(window_.updateText(), QStringLiteral("必须更新到新版本：2.3"));

  RecoveryInfo rec;
  rec.invitee_device_name = "TV demo";
  bridge_->OnRecover(rec);
  EXPECT_FALSE(window_.recoveryOffered());  // through the main queue
  ::platform::mainthread::runPending();
  EXPECT_TRUE(window_.recoveryOffered());

  bridge_->EnterLoading(true);
  EXPECT_FALSE(window_.castButton()->isEnabled());
  bridge_->EnterLoading(false);
  EXPECT_TRUE(window_.castButton()->isEnabled());

  bool asked = false;
  QObject::connect(&window_, &StartWindow::castingViewRequested, [&] { asked = true; });
  bridge_->PushToCastingView();
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace lumora::app
