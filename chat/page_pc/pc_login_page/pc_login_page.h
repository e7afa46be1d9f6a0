// The desktop login page ("pcPage/pcLoginPage"): user name and password,
// remembered accounts, the permission check and the sign-in, and the hidden
// environment panel.
#pragma once

#include "page_pc/pc_login_page/pc_login_state.h"

#include "platform/pages/page.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <memory>
#include <vector>

class PcLoginPage {
 public:
  static std::shared_ptr<platform::pages::Page<PcLoginState>> create();

  // The drop-down's options for the field text: accounts beginning with it,
  // case ignored, in list order (all for an empty text).
  static std::vector<LoginRecord> options(const std::vector<LoginRecord>& list,
                                          const QString& text);
  // Whether the drop-down shows a list for those options.
  static bool showsList(const std::vector<LoginRecord>& options, const QString& text);
  // The remembered accounts stored under "loginlist".
  static std::vector<LoginRecord> readLoginList();
  static void writeLoginList(const std::vector<LoginRecord>& list);
  // Reloads the navigation configuration; true once it is applied.
  static QCoro::Task<bool> loadNavigation();
  // How long the login button stays in its waiting state (a setting).
  static int loggingResetMs;
};
