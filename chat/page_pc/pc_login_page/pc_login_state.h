// The desktop login page's state and actions.
#pragma once

#include "models/login_record/login_record.h"
#include "page/account_common/account_controllers.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct PcLoginState {
  std::vector<LoginRecord> loginList;
  QString userName;
  QString verifyCode;
  // The fields' keyboard focus; every copy of the state shares the same nodes.
  AccountFocusNodePtr focusNodeUserName = newFocusNode();
  AccountFocusNodePtr focusNodePassWord = newFocusNode();
  bool isBeta = false;
  std::optional<LoginRecord> selectItem;
  bool textFieldIsObscure = true;
  bool rememberPassword = false;
  bool autoLogin = false;
  QString loginBgImage;
  bool isLogging = false;
  bool firstIn = true;
  // Raised in place by the logo effect, so every copy sees the same count.
  std::shared_ptr<std::int64_t> logoClickCount = std::make_shared<std::int64_t>(0);
  bool showBeta = false;
  // What the fields must show when the page itself changes them (the view
  // applies a text whenever its version moves on).
  QString userNameFieldText;
  int userNameFieldVersion = 0;
  QString passwordFieldText;
  int passwordFieldVersion = 0;
};

namespace PcLoginAction {
inline constexpr const char* setLoginList = "pcLogin/setLoginList";          // vector<LoginRecord>
inline constexpr const char* setSelectItem = "pcLogin/setSelectItem";        // LoginRecord
inline constexpr const char* setUserName = "pcLogin/setUserName";            // QString
inline constexpr const char* setVerifyCode = "pcLogin/setVerifyCode";        // QString
inline constexpr const char* setTextFieldIsObscure = "pcLogin/setObscure";   // bool
inline constexpr const char* setRememberPassword = "pcLogin/setRemember";    // bool
inline constexpr const char* setAutoLogin = "pcLogin/setAutoLogin";          // bool
inline constexpr const char* setIsLogging = "pcLogin/setIsLogging";          // bool
inline constexpr const char* setFirstIn = "pcLogin/setFirstIn";              // none
inline constexpr const char* isBeta = "pcLogin/isBeta";                      // bool
inline constexpr const char* updateShowBeta = "pcLogin/updateShowBeta";      // none
inline constexpr const char* setPasswordField = "pcLogin/setPasswordField";  // QString
// Effects
inline constexpr const char* loginRequest = "pcLogin/loginRequest";        // none
inline constexpr const char* loginButton = "pcLogin/loginButton";          // none
inline constexpr const char* logoClick = "pcLogin/logoClick";              // none
inline constexpr const char* userNameEdited = "pcLogin/userNameEdited";    // QString
inline constexpr const char* chooseRecord = "pcLogin/chooseRecord";        // LoginRecord
inline constexpr const char* deleteRecord = "pcLogin/deleteRecord";        // LoginRecord
inline constexpr const char* toggleRemember = "pcLogin/toggleRemember";    // none
inline constexpr const char* toggleAutoLogin = "pcLogin/toggleAutoLogin";  // none
inline constexpr const char* switchBeta = "pcLogin/switchBeta";            // bool
inline constexpr const char* clearCache = "pcLogin/clearCache";            // none
}  // namespace PcLoginAction
