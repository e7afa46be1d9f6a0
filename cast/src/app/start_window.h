// The program's first window until the main window replaces it: the window side of the main
// cast controller's delegate bridge. It shows only what the controller reports: loading, the
// error-loading state with its retry, the main state with the cast-code field and the cast
// button, the error line, an update notice, the login and cast state, and a recovery offer.
// Before the controller starts it shows the start-up flow: the splash with its slogan, its
// error and a retry, and the bind-by-code step (company code, cast code, confirm) until the
// company-binding window replaces it.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "mvc/sender/main_cast_delegate_impl.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace lumora::base {
class Timer;
}
namespace lumora::controller::sender {
class MainCastController;
}

namespace lumora::app {

class DKWCommonAlertView;
class LoadingViewController;

class StartWindow : public QWidget {
  Q_OBJECT

 public:
  explicit StartWindow(QWidget* parent = nullptr);
  ~StartWindow() override;

  // The controller the buttons drive (not owned; cleared before the controller goes).
  void setController(controller::sender::MainCastController* controller);
  // The three window-side objects for the bridge: each forwards to this window while it lives.
  std::shared_ptr<controller::sender::MainCastUIDelegate> uiSide();
  std::shared_ptr<controller::sender::MainCastLogicDelegate> logicSide();
  std::shared_ptr<controller::sender::MainCastCommonDelegate> commonSide();

  // What the window shows now, for the log and the tests: "none" (nothing reported yet),
  // "loading", "error-loading", "main", "splash", "bind".
  QString page() const;
  QString errorText() const;
  QString stateText() const;
  QString updateText() const;
  bool recoveryOffered() const;
  QLineEdit* castCodeEdit() const { return code_; }
  QPushButton* castButton() const { return cast_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* acceptRecoveryButton() const { return accept_; }
  QPushButton* declineRecoveryButton() const { return decline_; }
  QLineEdit* corpCodeEdit() const { return corp_code_; }
  QLineEdit* bindPinEdit() const { return bind_pin_; }
  QPushButton* bindButton() const { return bind_; }
  QPushButton* flowRetryButton() const { return flow_retry_; }
  QString flowErrorText() const;

  // The start-up flow (main thread).
  void showSplash(const QString& slogan);
  // An empty text hides the binding step's error; the splash keeps its error until a retry.
  void showFlowError(const QString& text);
  // The bind-by-code step; with `need_pin` only the cast code is asked for.
  void showBindStep(bool need_pin);
  // The cast code typed during the binding, for the main state's field.
  void presetCastCode(const QString& code);

  // Delegate reports (main thread).
  void showLoading();
  void showErrorLoading();
  void showMain();
  void showConfig(const std::optional<std::string>& config);
  void showLoginSuccess();
  void showLoginFailed(int code);
  void showError(int code);
  void showEnterLoading(bool on);
  void showUpdate(const UpdateInfo& info);
  void showAuthExpired();
  void showRecovery(const std::string& device, int64_t last_exit_time, bool reinvite);
  void showCasting();
  void clearCode();
  void focusCode();

 signals:
  // The cast view was asked for (the controller's PushToCastingView).
  void castingViewRequested();
  // Emitted after each change of what the window shows.
  void changed();
  // The splash's retry, and the binding step's confirm (at most one per half second).
  void flowRetryRequested();
  void bindConfirmRequested();

 private:
  void noteState(const char* what);
  void buildRecoveryPrompt(const QString& text);
  void refreshCastState();

  class Side;
  std::shared_ptr<Side> side_;
  controller::sender::MainCastController* controller_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* login_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* update_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* busy_ = nullptr;
  QLabel* recovery_text_ = nullptr;
  QWidget* recovery_ = nullptr;
  DKWCommonAlertView* recovery_alert_ = nullptr;
  QLineEdit* code_ = nullptr;
  QPushButton* cast_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* decline_ = nullptr;
  QTimer* state_timer_ = nullptr;
  QLabel* slogan_ = nullptr;
  QLabel* splash_error_ = nullptr;
  QLabel* bind_error_ = nullptr;
  QLabel* corp_code_label_ = nullptr;
  QLineEdit* corp_code_ = nullptr;
  QLineEdit* bind_pin_ = nullptr;
  QPushButton* bind_ = nullptr;
  QPushButton* flow_retry_ = nullptr;
  std::shared_ptr<lumora::base::Timer> bind_guard_;
  std::unique_ptr<LoadingViewController> loading_;
  bool loading_failed_ = false;
  int shown_cast_state_ = -2;
};

}  // namespace lumora::app
