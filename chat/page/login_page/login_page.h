// The phone-style sign-in with an SMS code ("page/loginPage", no arguments):
// user name, code with its 60-second countdown, the agreement tick and the
// login; a hidden environment panel after more than ten taps on the logo. The
// desktop start-up never opens it; it is reached through its route.
#pragma once

#include "page/account_common/account_controllers.h"

#include "platform/pages/page.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

struct LoginState {
  AccountTextControllerPtr userNameController = newTextController();
  AccountTextControllerPtr verifyController = newTextController();
  QString userName;
  QString verifyCode;
  AccountFocusNodePtr focusNodeUserName = newFocusNode();
  AccountFocusNodePtr focusNodeVerifyCode = newFocusNode();
  std::int64_t countDown = 0;
  bool isBeta = false;
  std::int64_t peopleIndex = 0;
  bool isAgreeProtocol = false;
  bool showBeta = false;
  // Raised in place by the logo effect, so every copy sees the same count.
  std::shared_ptr<std::int64_t> logoClickCount = std::make_shared<std::int64_t>(0);

  // A fresh record with every field above copied (controllers and nodes shared).
  LoginState clone() const;
};

namespace LoginAction {
inline constexpr const char* setUserName = "LoginAction.setUserName";                  // QString
inline constexpr const char* setVerifyCode = "LoginAction.setVerifyCode";              // QString
inline constexpr const char* getVerifyCode = "LoginAction.getVerifyCode";              // none
inline constexpr const char* startCountDown = "LoginAction.startCountDown";            // none
inline constexpr const char* updateCountDown = "LoginAction.updateCountDown";          // int64
inline constexpr const char* loginRequest = "LoginAction.loginRequest";                // none
inline constexpr const char* selectPeople = "LoginAction.selectPeople";                // int64
inline constexpr const char* switchAgreeProtocol = "LoginAction.switchAgreeProtocol";  // none
inline constexpr const char* logoClick = "LoginAction.logoClick";                      // none
inline constexpr const char* isBeta = "LoginAction.isBeta";                            // bool
inline constexpr const char* updateShowBeta = "LoginAction.updateShowBeta";            // bool
}  // namespace LoginAction

class LoginActionCreator {
 public:
  static platform::pages::Action setUserName(const QString& name);
  static platform::pages::Action setVerifyCode(const QString& code);
  static platform::pages::Action getVerifyCode();
  static platform::pages::Action startCountDown();
  static platform::pages::Action updateCountDown(std::int64_t seconds);
  static platform::pages::Action loginRequest();
  static platform::pages::Action selectPeople(std::int64_t index);
  static platform::pages::Action switchAgreeProtocol();
  static platform::pages::Action logoClick();
  static platform::pages::Action setIsBeta(bool beta);
  static platform::pages::Action updateShowBeta();
};

// The review accounts that sign in with a password instead of an SMS code: a
// deployment setting, empty by default (then no review sign-in exists). Never
// logged or shown.
struct LoginReviewSettings {
  QStringList names;  // lower case
  QString code;
  QString password;
  bool enabled() const { return !names.isEmpty() && !code.isEmpty() && !password.isEmpty(); }
};

class LoginPage {
 public:
  static constexpr const char* kRoute = "page/loginPage";
  static constexpr std::int64_t kCountDownSeconds = 60;

  static std::shared_ptr<platform::pages::Page<LoginState>> create();

  static const LoginReviewSettings& reviewSettings();
  static void setReviewSettings(LoginReviewSettings settings);
  // Whether `name` and `code` sign in as a review account (name in any case).
  static bool isReviewLogin(const QString& name, const QString& code);
  // The developer drop-down's entries, values 0 to 4 in this order.
  static QStringList generateItemList();
  // Whether a countdown runs (the process-wide timer).
  static bool countDownRunning();
  // Stops a running countdown (between tests).
  static void stopCountDownForTest();
};

void registerLoginPage();
