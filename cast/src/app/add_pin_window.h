// The add-receiver window of a running cast (360 x 400): the cast code of a further meeting
// room goes to the casting window, which asks the casting controller to add that receiver; a
// spinner shows until the answer, a failure shows its text for 5 s (restarted by a further
// failure) and lets the user try again. The company's UI configuration restyles it once.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "app/pin_value_text_field.h"

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class DKWWindow;
class VKMulStatusHoverButton;

class AddPinViewControllerDelegate {
 public:
  virtual ~AddPinViewControllerDelegate() = default;
  virtual void addCastingClicked(const QString& pin) = 0;
};

class AddPinViewCloud : public QWidget, public PinTextFieldDelegate {
  Q_OBJECT

 public:
  explicit AddPinViewCloud(QWidget* parent = nullptr);
  ~AddPinViewCloud() override;

  void showAlert(const QString& text);
  void dismissAlert();
  void restoreConfirmButton();
  void setLoadingState(bool loading);
  bool isLoading() const { return loading_; }
  void showError(int code);
  void onAddCastFailed(int code) { showError(code); }
  void loadUIConfigCenter();

  void pinTextFieldDidClear() override;
  void pinTextFieldChange() override;
  void pinTextFieldDidClickEnter() override;

  PinValueTextField* pinValueTextField() const { return pin_; }
  VKMulStatusHoverButton* confirmBtn() const { return confirm_; }
  QLabel* alertLabel() const { return alert_; }
  QLabel* welcomeLabel() const { return welcome_; }
  // The spinner (made on first use; null before).
  QLabel* advLoadingView() const { return spinner_; }
  // An element's frame inside the view (bottom left).
  QRectF partFrame(QWidget* child) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void place(QWidget* child, const QRectF& frame);

  QWidget* bg_;
  QLabel* welcome_;
  PinValueTextField* pin_;
  QLabel* line_;
  QLabel* alert_;
  bool alert_added_ = false;
  VKMulStatusHoverButton* confirm_;
  QLabel* spinner_ = nullptr;
  QLabel* help_;
  QLabel* logo_;
  bool loading_ = false;
};

class AddPinViewController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kErrorShowMs = 5000;

  explicit AddPinViewController(QWidget* host);
  ~AddPinViewController() override;
  void setDelegate(AddPinViewControllerDelegate* delegate) { delegate_ = delegate; }
  AddPinViewCloud* addPinView() const { return view_; }
  void confirmBtnDidClick();
  void onAddCastFailed(int code);
  void clearAddCastError();
  void clearTheViewInfo();

 private:
  AddPinViewControllerDelegate* delegate_ = nullptr;
  AddPinViewCloud* view_;
  std::shared_ptr<base::Timer> clear_timer_;
};

class AddPinWindowController {
 public:
  AddPinWindowController();
  ~AddPinWindowController();
  void setViewControllerDelegate(AddPinViewControllerDelegate* delegate);
  void showWindow();
  void centreWindow();
  void hideWindow();
  void exitAddPinView();
  void onAddCastFailed(int code);
  DKWWindow* window() const { return window_; }
  AddPinViewController* addPinViewController() const { return view_controller_.get(); }

 private:
  DKWWindow* window_;
  std::unique_ptr<AddPinViewController> view_controller_;
};

}  // namespace lumora::app
