// The main view as the bridge's UI side: its start state, the cast-code rules, loading, the
// error line, the reconnect offer by the time since the break, the company's restyling and the
// editing shortcuts.
#include "app/main_cast_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include "app/alert_views.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "mvc/sender/main_cast_delegate_impl.h"
#include "peers/harness/temp_dir.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::app {
namespace {

class MainCastViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LUMORA_SETTINGS", files_.file("settings.json").c_str(), 1);
    ::platform::mainthread::setPoster({});
    view_ = std::make_unique<MainCastViewCloud>(QRect(0, 0, 360, 400));
    bridge_ = view_->getDelegateImpl();
    view_->show();
  }
  void TearDown() override {
    view_.reset();
    ::platform::mainthread::discardPending();
    unsetenv("LUMORA_SETTINGS");
  }
  void Type(const QString& digits) {
    view_->pinValueTextField()->clear();
    QTest::keyClicks(view_->pinValueTextField(), digits);
  }
  void Recover(int64_t ago_ms, bool reinvite) {
    RecoveryInfo rec;
    rec.invitee_device_name = "TV demo";
    rec.last_exit_time = QDateTime::currentMSecsSinceEpoch() - ago_ms;
    rec.reinvite = reinvite;
    bridge_->OnRecover(rec);
    ::platform::mainthread::runPending();
  }
  bool PromptShown() const { return view_->recoverWindow() && view_->recoverWindow()->isVisible(); }

  peers::TempDir files_{"main-view"};
  std::unique_ptr<MainCastViewCloud> view_;
  std::shared_ptr<controller::sender::MainCastDelegateImpl> bridge_;
};

TEST_F(MainCastViewTest, StartsWithTheTitleAnEmptyFieldAndTheButtonOff) {
  EXPECT_EQ(view_->welcomeLabel()->text(), QStringLiteral("Varnisk云投屏"));
  EXPECT_EQ(view_->pinValueTextField()->text(), "");
  EXPECT_FALSE(view_->confirmBtn()->isEnabled());
  EXPECT_TRUE(view_->alertLabel()->isHidden());
  EXPECT_TRUE(view_->helpLabel()->isHidden());
  EXPECT_TRUE(view_->logoImageView()->isHidden());
  EXPECT_EQ(view_->versionLabel()->text(), QStringLiteral("2.2.0.6 "));
  EXPECT_EQ(view_->partFrame(view_->showMoreBtn()), QRectF(325, 369, 30, 30));
  EXPECT_EQ(view_->partFrame(view_->confirmBtn()), QRectF(52, 85, 256, 40));
  EXPECT_EQ(view_->confirmBtn()->getDrawText(), QStringLiteral("开始投屏"));
}

TEST_F(MainCastViewTest, TheCodesLengthDecidesTheButtonAndTheFieldsFrame) {
  const struct {
    const char* digits;
    bool enabled;
    QRectF frame;
  } cases[] = {
      {"123", false, QRectF(45, 189, 270, 60)},     {"1234", true, QRectF(45, 189, 270, 60)},
      {"123456", true, QRectF(45, 189, 270, 60)},   {"1234567", true, QRectF(45, 191, 270, 56)},
      {"12345678", true, QRectF(45, 194, 270, 50)}, {"123456789", true, QRectF(45, 197, 270, 44)},
  };
  for (const auto& c : cases) {
    Type(QString::fromLatin1(c.digits));
    EXPECT_EQ(view_->confirmBtn()->isEnabled(), c.enabled) << c.digits;
    EXPECT_EQ(view_->partFrame(view_->pinValueTextField()), c.frame) << c.digits;
  }
  // Five digits after nine: the frame of nine stays (only 6 to 9 move it).
  Type(QStringLiteral("12345"));
  EXPECT_EQ(view_->partFrame(view_->pinValueTextField()), QRectF(45, 197, 270, 44));

  // Return casts only with the button on, and once.
  int casts = 0;
  QObject::connect(view_.get(), &MainCastViewCloud::confirmClicked, [&] { ++casts; });
  Type(QStringLiteral("123"));
  QTest::keyClick(view_->pinValueTextField(), Qt::Key_Return);
  EXPECT_EQ(casts, 0);
  Type(QStringLiteral("1234"));
  QTest::keyClick(view_->pinValueTextField(), Qt::Key_Return);
  EXPECT_EQ(casts, 1);
  // The bridge's clearing leaves the button as it was; the cast's end re-evaluates it.
  bridge_->ClearEdit();
  EXPECT_EQ(view_->pinValueTextField()->text(), "");
  EXPECT_TRUE(view_->confirmBtn()->isEnabled());
  view_->resetCastingState();
  EXPECT_FALSE(view_->confirmBtn()->isEnabled());
}

TEST_F(MainCastViewTest, LoadingTurnsTheSpinnerAndIgnoresEditsUntilItEnds) {
  Type(QStringLiteral("123456"));
  bridge_->EnterLoading(true);
  EXPECT_TRUE(view_->isLoading());
  EXPECT_FALSE(view_->advLoadingView()->isHidden());
  EXPECT_FALSE(view_->confirmBtn()->isEnabled());
  Type(QStringLiteral("123456789"));
  EXPECT_FALSE(view_->confirmBtn()->isEnabled());
  EXPECT_EQ(view_->partFrame(view_->pinValueTextField()), QRectF(45, 189, 270, 60));
  view_->pinValueTextField()->clear();
  bridge_->EnterLoading(false);
  EXPECT_TRUE(view_->advLoadingView()->isHidden());
  EXPECT_TRUE(view_->confirmBtn()->isEnabled());  // whatever the field holds
}

TEST_F(MainCastViewTest, TheErrorLineShowsTheCodesTextAndClearingKeepsOnlyTheNetworksTexts) {
  const struct {
    UIErrorCode code;
    const char* text;
  } errors[] = {{kUIErrorPinInvalid, "投屏码输入有误，请检查后重新输入"},
                {kUIErrorOther, "网络异常，请检查网络"},
                {static_cast<UIErrorCode>(15), "请更新版本"},
                // The catalogue's silent codes: a failure is never shown as nothing.
                {kUIErrorConfigCenter, "获取配置失败，请稍后重试"},
                {kUIErrorUnassigned, "投屏失败，请稍后重试（错误码 17）"},
                {static_cast<UIErrorCode>(-1), "投屏失败，请稍后重试（错误码 -1）"},
                {kUIErrorNone, ""}};
  for (const auto& e : errors) {
    bridge_->ShowError(e.code, "");
    QApplication::processEvents();  // the view moves to the main queue
    EXPECT_EQ(view_->alertLabel()->text(), QString::fromUtf8(e.text)) << e.code;
    EXPECT_EQ(view_->alertLabel()->isHidden(), *e.text == 0) << e.code;
  }
  // Centred under the underline by its width.
  bridge_->ShowError(kUIErrorPinInvalid, "");
  QApplication::processEvents();
  const QRectF f = view_->partFrame(view_->alertLabel());
  EXPECT_EQ(f.y(), 148);
  EXPECT_NEAR(f.x(), (360 - f.width()) / 2 + 6, 0.01);

  // Emptying the field hides a code's text and keeps the network's.
  view_->pinTextFieldDidClear();
  EXPECT_TRUE(view_->alertLabel()->isHidden());
  bridge_->ShowError(kUIErrorOther, "");
  QApplication::processEvents();
  view_->pinTextFieldDidClear();
  EXPECT_EQ(view_->alertLabel()->text(), QStringLiteral("网络异常，请检查网络"));
  EXPECT_FALSE(view_->alertLabel()->isHidden());
}

// A start that could not reach a server says which, after the code's text; the network's text
// with its server stays when the field is emptied, and clearing drops the server too.
TEST_F(MainCastViewTest, TheErrorLineNamesTheServerThatFailed) {
  const struct {
    UIErrorCode code;
    const char* cause;
    const char* text;
  } errors[] = {
      {kUIErrorRequestFailed, "媒体接入服务器无法连接",
       "网络异常，请检查网络（媒体接入服务器无法连接）"},
      {kUIErrorRequestFailed, "流媒体服务器 127.0.0.1:8443 无法连接",
       "网络异常，请检查网络（流媒体服务器 127.0.0.1:8443 无法连接）"},
      {kUIErrorUnassigned, "媒体接入服务器无法连接",
       "投屏失败，请稍后重试（错误码 17）（媒体接入服务器无法连接）"},
      {kUIErrorNone, "媒体接入服务器无法连接", ""},
  };
  for (const auto& e : errors) {
    bridge_->ShowError(e.code, e.cause);
    QApplication::processEvents();
    EXPECT_EQ(view_->alertLabel()->text(), QString::fromUtf8(e.text)) << e.code << " " << e.cause;
    EXPECT_EQ(view_->alertLabel()->isHidden(), *e.text == 0) << e.code;
  }
  bridge_->ShowError(kUIErrorRequestFailed, "媒体接入服务器无法连接");
  QApplication::processEvents();
  view_->pinTextFieldDidClear();
  EXPECT_EQ(view_->alertLabel()->text(),
            QStringLiteral("网络异常，请检查网络（媒体接入服务器无法连接）"));
  EXPECT_FALSE(view_->alertLabel()->isHidden());
}

TEST_F(MainCastViewTest, TheReconnectOfferFollowsTheTimeSinceTheBreak) {
  // Within 25 s and no re-invite: recovered at once, no prompt.
  Recover(20000, false);
  EXPECT_FALSE(PromptShown());
  // After 26 s: the prompt, lapsing 30 minutes after the break.
  Recover(26000, false);
  ASSERT_TRUE(PromptShown());
  EXPECT_EQ(view_->recoverView()->alertContentLabel()->text(),
            QStringLiteral("检测到与\"TV demo\"意外断开连接，是否重新连接"));
  EXPECT_EQ(view_->recoverView()->titleLabel()->text(), QStringLiteral("重新连接"));
  EXPECT_TRUE(view_->recoverCancelPending());
  // The cast's start takes the prompt away and its lapse with it.
  view_->removeRecoverWindow();
  EXPECT_FALSE(PromptShown());
  EXPECT_FALSE(view_->recoverCancelPending());
  // A re-invite is always asked, even at once.
  Recover(0, true);
  ASSERT_TRUE(PromptShown());
  // "关闭" gives the recovery up and hides the prompt.
  view_->recoverView()->cancelButton()->click();
  EXPECT_FALSE(PromptShown());
  EXPECT_FALSE(view_->recoverCancelPending());
  // After 31 minutes the prompt shows and lapses at the next turn of the loop.
  Recover(31 * 60 * 1000, false);
  ASSERT_TRUE(PromptShown());
  QTest::qWait(50);
  EXPECT_FALSE(PromptShown());
}

TEST_F(MainCastViewTest, TheCompanysConfigurationRestylesAndBadJsonKeepsTheLastOne) {
  Json::Value config;
  ASSERT_TRUE(Json::Reader().parse(
      R"({"template_config":[{"id":"welcome_text","type":"text","text":"欢迎投屏"},)"
      R"({"id":"pin_edit","type":"editor","text_color":"0x0000ff"}]})",
      config));
  bridge_->OnUIConfigUpdate(config);
  ::platform::mainthread::runPending();
  EXPECT_EQ(view_->welcomeLabel()->text(), QStringLiteral("欢迎投屏"));
  EXPECT_EQ(view_->pinValueTextField()->pinTextFieldColor(), QColor(0, 0, 255));
  view_->onUIConfigUpdate(std::string("{not json"));
  EXPECT_EQ(view_->welcomeLabel()->text(), QStringLiteral("欢迎投屏"));
}

TEST_F(MainCastViewTest, CtrlShortcutsEditTheFieldAndOtherModifiersPassOn) {
  Type(QStringLiteral("1234"));
  view_->pinValueTextField()->setFocus();
  view_->activateWindow();
  QKeyEvent select(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
  ASSERT_EQ(view_->window()->focusWidget(), view_->pinValueTextField());
  EXPECT_TRUE(view_->performKeyEquivalent(&select));
  EXPECT_EQ(view_->pinValueTextField()->selectedText(), QStringLiteral("1234"));
  QKeyEvent shifted(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier,
                    QStringLiteral("V"));
  EXPECT_FALSE(view_->performKeyEquivalent(&shifted));
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
  EXPECT_FALSE(view_->performKeyEquivalent(&plain));
}

}  // namespace
}  // namespace lumora::app
