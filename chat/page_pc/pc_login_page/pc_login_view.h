// The login page's view: the controls' column and the picture beside it.
#pragma once

#include "page_pc/pc_login_page/pc_login_state.h"

#include "platform/pages/page.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

class PcLoginView : public platform::pages::View<PcLoginState> {
 public:
  void build() override;
  void render(const PcLoginState& state) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The window names the page it shows, also after a sign-out from the home.
  void showEvent(QShowEvent* event) override;

 private:
  void refreshDropDown();
  // The picture beside the column, over the page's whole height and the rest of its width.
  void paintPicture();

  QLabel* avatar_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QAction* eye_ = nullptr;
  QPushButton* login_ = nullptr;
  QLabel* waiting_ = nullptr;
  QWidget* checks_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QCheckBox* auto_ = nullptr;
  QWidget* beta_ = nullptr;
  QCheckBox* betaSwitch_ = nullptr;
  QLabel* picture_ = nullptr;
  QListWidget* dropDown_ = nullptr;
  int userVersion_ = -1;
  int passwordVersion_ = -1;
  QString shownBg_;
  QPoint dragStart_;
};
