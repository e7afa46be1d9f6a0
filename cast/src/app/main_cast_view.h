// The casting app's main view (360 x 400): the blue panel with the product title, the cast-code
// field, the cast button with its spinner, one error line, the version line, an optional logo
// and the more button. It is the window side of the main cast controller's UI reports: it makes
// the delegate bridge, through which the controller shows errors, switches the loading state,
// clears the code and offers to reconnect a cast that broke off. It restyles itself from the
// company's UI configuration and retries the login when the network comes back.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/pin_value_text_field.h"
#include "mvc/sender/main_cast_delegate_impl.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QTimer;

namespace lumora::controller::sender {
class MainCastController;
}

namespace lumora::app {

class DKWCommonAlertView;
class DKWWindow;
class VKMulStatusHoverButton;

// What the main view controller implements for the main view (its page delegate).
class CastPageTransitionDelegate {
 public:
  virtual ~CastPageTransitionDelegate() = default;
  virtual void presentToNextController() = 0;
};

class MainCastViewCloud : public QWidget, public PinTextFieldDelegate {
  Q_OBJECT

 public:
  static constexpr const char* kSource = "src/app/mac/Lumora/Lumora/View/Cloud/MainCastViewCloud";
  static constexpr int64_t kRecoverAtOnceMs = 25000;
  static constexpr int64_t kRecoverOfferSeconds = 1800;

  explicit MainCastViewCloud(const QRect& frame, QWidget* parent = nullptr);
  ~MainCastViewCloud() override;

  void setController(std::shared_ptr<controller::sender::MainCastController> controller) {
    controller_ = std::move(controller);
  }
  std::shared_ptr<controller::sender::MainCastDelegateImpl> getDelegateImpl() const {
    return bridge_;
  }
  void setPageDelegate(CastPageTransitionDelegate* delegate) { page_delegate_ = delegate; }

  PinValueTextField* pinValueTextField() const { return pin_; }
  VKMulStatusHoverButton* confirmBtn() const { return confirm_; }
  QLabel* welcomeLabel() const { return welcome_; }
  QLabel* alertLabel() const { return alert_; }
  QLabel* helpLabel() const { return help_; }
  QLabel* versionLabel() const { return version_; }
  QLabel* logoImageView() const { return logo_; }
  QLabel* lineImageView() const { return line_; }
  QWidget* bgImageView() const { return bg_; }
  QPushButton* showMoreBtn() const { return more_; }
  QLabel* advLoadingView() const { return spinner_; }
  bool isLoading() const { return loading_; }
  bool loggedIn() const { return login_success_; }
  // The bottom-left frame an element was last placed by.
  QRectF partFrame(QWidget* child) const;
  // The reconnect prompt's window (null until the first offer) and its view.
  DKWWindow* recoverWindow() const;
  DKWCommonAlertView* recoverView() const;
  bool recoverCancelPending() const;

  // PinTextFieldDelegate.
  void pinTextFieldChange() override;
  void pinTextFieldDidClear() override;
  void pinTextFieldDidClickEnter() override;

  void setLoadingState(bool loading);
  void showAlert(const QString& text);
  void dismissAlert();

  // MainCastUIDelegate (through the bridge).
  // The code's text, and what failed in brackets after it when `cause` names it.
  void showError(int code, const QString& cause = QString());
  void onUIConfigUpdate(const std::optional<std::string>& config);
  void loginSuccess();
  void loginFailed(int code);
  void enterLoading(bool on);
  void clearEdit();
  void editFocus() {}
  void onRecover(const std::string& name, int64_t last_exit_time, bool reinvite);

  void removeRecoverWindow();
  void cancelTheRecoverWindow();
  void resetCastingState();
  void closeView();
  // Ctrl with x, c, v or a (and no other modifier) goes to the window's focused editor as cut,
  // copy, paste or select-all; answers whether the key was taken.
  bool performKeyEquivalent(QKeyEvent* event);
  void networkRecovery(int64_t reachable);

 signals:
  // The cast button was pressed (or Return with the button enabled).
  void confirmClicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class Side;
  void place(QWidget* child, const QRectF& frame);
  void loadUIConfigCenter();
  void fitPinToField();

  std::shared_ptr<Side> side_;
  std::shared_ptr<controller::sender::MainCastDelegateImpl> bridge_;
  std::shared_ptr<controller::sender::MainCastController> controller_;
  CastPageTransitionDelegate* page_delegate_ = nullptr;
  bool login_success_ = false;
  bool loading_ = false;
  int network_token_ = 0;
  QWidget* bg_;
  QPushButton* more_;
  QLabel* welcome_;
  PinValueTextField* pin_;
  QLabel* line_;
  QLabel* alert_;
  bool alert_placed_ = false;
  VKMulStatusHoverButton* confirm_;
  QLabel* spinner_ = nullptr;
  QLabel* help_;
  QLabel* logo_;
  QLabel* version_;
  QPointer<DKWCommonAlertView> recover_view_;
  QPointer<DKWWindow> recover_window_;
  QTimer* recover_cancel_;
};

}  // namespace lumora::app
