#include "app/bind_success.h"

#include <QLabel>

#include "app/alert_views.h"
#include "app/dkw_window.h"
#include "app/receiver_list.h"
#include "app/screen_panel.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {

BindSuccessWindowController::BindSuccessWindowController(const QString& corp_name) {
  const QString text = QStringLiteral("绑定成功‘%1’").arg(corp_name);
  text_length_ = std::min(static_cast<int>(text.size()), 16);
  const int w = text_length_ * 18 + 94;
  const QRect screen = MainScreenRect();
  window_ = new DKWWindow(QRect(0, 0, w, 46));
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window_->setGeometry(
      ScreenRectFromBottomLeft(QRectF(screen.width() / 2 - w / 2, 200, w, 46), screen));
  badge_ = new AddSuccessView(window_);
  badge_->setWindowFlags(Qt::Widget);  // inside the notice's window
  badge_->setGeometry(0, 0, w, 46);
  badge_->successStringLabel()->setText(text);
  QRect label = badge_->successStringLabel()->geometry();
  label.setWidth(text_length_ * 18);  // a text of more than 16 characters is cut
  badge_->successStringLabel()->setGeometry(label);
  badge_->show();
  window_->show();
  end_ = platform::CreateTimer(baseadapter::GetMainLoop(),
                               [this] { startBindSuccessViewAnimation(); });
  end_->Start(kShowMs, false);
}

BindSuccessWindowController::~BindSuccessWindowController() {
  end_->Stop();
  delete window_;
}

void BindSuccessWindowController::startBindSuccessViewAnimation() {
  badge_->hide();
  window_->hide();
  window_->close();
}

DKWCorpInfoView::DKWCorpInfoView() = default;

DKWCorpInfoView::~DKWCorpInfoView() {
  delete window_;
}

DKWAlertView* DKWCorpInfoView::alertView() {
  if (!view_) {
    view_ = new DKWAlertView();
    window_ = HostInAlertWindow(view_);
  }
  return view_;
}

void DKWCorpInfoView::showAlertViewWithCorpType(int type,
                                                const QString& big_title,
                                                const QString& small_tips) {
  alertView()->setAlertType(type, big_title, small_tips);
  // Window level 25: above ordinary windows.
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace lumora::app
