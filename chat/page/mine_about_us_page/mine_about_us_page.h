// The about page ("page/mineAboutUsPage"): the client's icon, build and
// version, the update check, and on a long press a dialog that checks for
// updates as if another build number ran.
#pragma once

#include "page/account_common/account_controllers.h"

#include "platform/pages/page.h"

#include <QString>

#include <memory>

class QWidget;

struct MineAboutUsState {
  QString appVersion;
  QString buildVersion;
  AccountTextControllerPtr textController = newTextController();
  // The app version survives; the build version and the controller do not.
  MineAboutUsState clone() const;
};

namespace MineAboutUsAction {
inline constexpr const char* action = "MineAboutUsAction.action";
inline constexpr const char* updateAppVersion = "MineAboutUsAction.updateAppVersion";  // QString
}  // namespace MineAboutUsAction

class MineAboutUsPage {
 public:
  static constexpr const char* kRoute = "page/mineAboutUsPage";
  static std::shared_ptr<platform::pages::Page<MineAboutUsState>> create();
  // The version-check dialog over `context`, bound to `controller`.
  static void showNoticeDialog(QWidget* context, const AccountTextControllerPtr& controller);
};

void registerMineAboutUsPage();
