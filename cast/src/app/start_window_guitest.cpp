// The start window as the bridge's window side: it shows what the controller reports through
// the bridge, and nothing before.
#include "app/start_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/alert_views.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "app/pin_value_text_field.h"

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
  // The notice also comes as the standard alert on the window.
  auto* notice = window_.findChild<QMessageBox*>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QStringLiteral("温馨提示"));
  EXPECT_EQ(notice->informativeText(), QStringLiteral("必须更新到新版本：2.3"));
  notice->accept();

  RecoveryInfo rec;
  rec.invitee_device_name = "TV demo";
  bridge_->OnRecover(rec);
  EXPECT_FALSE(window_.recoveryOffered());  // through the main queue
  ::platform::mainthread::runPending();
  EXPECT_TRUE(window_.recoveryOffered());
  // The question is the common prompt; its close button declines like the cancel button.
  auto* prompt = window_.findChild<DKWCommonAlertView*>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->alertContentLabel()->text(),
            QStringLiteral("与“TV demo”的投屏意外断开，是否重新连接？"));
  EXPECT_EQ(window_.acceptRecoveryButton(), prompt->confirmButton());
  prompt->closeButton()->click();
  EXPECT_FALSE(window_.recoveryOffered());

  bridge_->EnterLoading(true);
  EXPECT_FALSE(window_.castButton()->isEnabled());
  bridge_->EnterLoading(false);
  EXPECT_TRUE(window_.castButton()->isEnabled());

  bool asked = false;
  QObject::connect(&window_, &StartWindow::castingViewRequested, [&] { asked = true; });
  bridge_->PushToCastingView();
  EXPECT_TRUE(asked);
}

TEST_F(StartWindowTest, LoadingViewAndTheCastCodeField) {
  bridge_->PushToLoadingView();
  auto* loading = window_.findChild<LoadingViewCloud*>();
  ASSERT_NE(loading, nullptr);
  EXPECT_FALSE(loading->loadingLabel()->isHidden());
  EXPECT_TRUE(window_.retryButton()->isHidden());
  bridge_->PushToErrorLoadingView();
  EXPECT_FALSE(loading->loadingFailLabel()->isHidden());
  EXPECT_FALSE(window_.retryButton()->isHidden());
  EXPECT_EQ(window_.retryButton(), loading->retryBtn());

  bridge_->PushToMainView();
  auto* pin = qobject_cast<PinValueTextField*>(window_.castCodeEdit());
  ASSERT_NE(pin, nullptr);
  window_.show();
  pin->setFocus();
  QTest::keyClicks(pin, "12a3-4");
  EXPECT_EQ(pin->text(), "1234");
  int casts = 0;
  QObject::connect(window_.castButton(), &QPushButton::clicked, [&] { ++casts; });
  QTest::keyClick(pin, Qt::Key_Return);  // Return casts; the code stays
  EXPECT_EQ(casts, 1);
  EXPECT_EQ(pin->text(), "1234");
  bridge_->ClearEdit();
  EXPECT_EQ(pin->text(), "");

  // A company's configuration restyles the screen; one that is not JSON leaves it.
  window_.showConfig(
      std::string(R"({"template_config":[{"id":"welcome_text","type":"text","text":"欢迎投屏"},)"
                  R"({"id":"pin_edit","type":"editor","text_color":"0x0000ff"}]})"));
  EXPECT_EQ(window_.findChild<QLabel*>("welcomeText")->text(), QStringLiteral("欢迎投屏"));
  EXPECT_EQ(pin->pinTextFieldColor(), QColor(0, 0, 255));
  window_.showConfig(std::string("{not json"));
  EXPECT_EQ(window_.findChild<QLabel*>("welcomeText")->text(), QStringLiteral("欢迎投屏"));
}

}  // namespace
}  // namespace lumora::app
