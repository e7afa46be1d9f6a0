// The company-binding window (360 x 400): the company code and a cast code of one of the
// company's receivers bind the computer to that company (or, in join verification, the
// internal cast code alone). The start-up flow's binding bridge reads the fields and answers
// with an error text or the binding's result, which goes to the window's delegate. A binding
// without an answer ends after "CorpBindTimeoutMs" (default 15000) with the network text and
// the confirm buttons enabled again; a later answer is only logged.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/pin_value_text_field.h"

namespace app::sender {
class AppCorpBindViewImpl;
}
namespace lumora::base {
class Timer;
}

namespace lumora::app {

class DKWWindow;
class VKMulStatusHoverButton;

class CorpBindView : public QWidget, public PinTextFieldDelegate {
  Q_OBJECT

 public:
  explicit CorpBindView(QWidget* parent = nullptr);
  ~CorpBindView() override;

  void makeConstraints();
  void updateVerifyState(bool join_verify, const QString& corp_name);
  void setLoadingState(bool loading);
  void showError(const QString& text);
  void dismissError();
  void setSwitchingCorp(bool on) { switching_ = on; }
  // The enable rule of the confirm buttons for the fields' contents now.
  bool confirmRuleHolds() const;

  void pinTextFieldDidClear() override {}
  void pinTextFieldChange() override;
  void pinTextFieldDidClickEnter() override;

  bool isJoinVerify() const { return join_verify_; }
  bool isSwitchingCorp() const { return switching_; }
  QLabel* welcomeLabel() const { return welcome_; }
  QLabel* joinVerifyNoteLabel() const { return join_note_; }
  PinValueTextField* corpValueTextField() const { return corp_; }
  PinValueTextField* pinValueTextField() const { return pin_; }
  VKMulStatusHoverButton* bindConfirmBtn() const { return bind_; }
  VKMulStatusHoverButton* switchConfirmBtn() const { return switch_confirm_; }
  VKMulStatusHoverButton* switchCancelBtn() const { return switch_cancel_; }
  QWidget* showMoreBtn() const { return more_; }
  QLabel* alertLabel() const { return alert_; }
  QLabel* versionLabel() const { return version_; }
  QLabel* advLoadingView() const { return spinner_; }
  QRectF partFrame(QWidget* child) const;

 signals:
  // A confirm button was pressed (or Enter with the rule holding).
  void confirmClicked();
  void backClicked();
  // The tenth click in a row on the welcome label.
  void tenClicks();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place(QWidget* child, const QRectF& frame);

  bool join_verify_ = false;
  bool switching_ = false;
  QString corp_name_;
  QWidget* bg_;
  QLabel* welcome_;
  QLabel* join_note_;
  QLabel* join_external_;
  PinValueTextField* corp_;
  PinValueTextField* pin_;
  QLabel* corp_line_;
  QLabel* pin_line_;
  QLabel* alert_;
  VKMulStatusHoverButton* bind_;
  VKMulStatusHoverButton* switch_confirm_;
  VKMulStatusHoverButton* switch_cancel_;
  QWidget* more_;
  QLabel* version_;
  QLabel* spinner_ = nullptr;
  int welcome_clicks_ = 0;
  int64_t last_welcome_click_ = -1;
};

class CorpBindWindowDelegate {
 public:
  virtual ~CorpBindWindowDelegate() = default;
  virtual void corpBindWindowShowMainView(const std::string& auth, const std::string& pin) = 0;
  virtual void corpBindWindowReturnButtonClicked() = 0;
  virtual void corpBindWindowClosed() = 0;
};

class CorpBindWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kConfirmGuardMs = 500;
  static constexpr int kDefaultTimeoutMs = 15000;

  // `timeout_ms` below 1 reads "CorpBindTimeoutMs" from the settings (default 15000).
  explicit CorpBindWindowController(int timeout_ms = 0, QObject* parent = nullptr);
  ~CorpBindWindowController() override;

  void setCorpBindWindowDelegate(CorpBindWindowDelegate* delegate) { delegate_ = delegate; }
  void UpdateNeedPinVerifyState(bool on);
  void setCorpSwitchMode();
  void restoreWindow();
  void setForceUpdate(bool on) { force_update_ = on; }
  void corpBindButtonClicked();
  void cancelButtonClicked();
  void windowClosed();
  void switchToTestEnv();
  void showWindow();

  // The bridge's calls (main thread).
  std::string getCorpCode() const;
  std::string getPin() const;
  void showErrorHint(const std::string& text);
  void showMainView(const std::string& auth, const std::string& pin);

  CorpBindView* corpBindView() const { return view_; }
  DKWWindow* dkwWindow() const { return window_; }
  std::shared_ptr<::app::sender::AppCorpBindViewImpl> bridge() const { return bridge_; }
  bool confirmButtonDisabled() const { return confirm_disabled_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Side;
  DKWWindow* window_;
  CorpBindView* view_;
  CorpBindWindowDelegate* delegate_ = nullptr;
  bool force_update_ = false;
  bool confirm_disabled_ = false;
  bool waiting_ = false;
  int timeout_ms_;
  std::shared_ptr<Side> side_;
  std::shared_ptr<::app::sender::AppCorpBindViewImpl> bridge_;
  std::shared_ptr<base::Timer> guard_;
  std::shared_ptr<base::Timer> timeout_;
};

}  // namespace lumora::app
