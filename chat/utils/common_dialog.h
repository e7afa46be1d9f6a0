// Alert dialogs in one style, the loading overlay, and the toolkit's dialog
// route (barrier black at 54 %, dismissible) that shows them.
#pragma once

#include <QMargins>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

// An alert dialog: optional title, content, a row of actions at the end.
class AlertDialogView : public QWidget {
 public:
  // The toolkit's default space kept between a dialog and the window's edges.
  static constexpr QMargins kDefaultInset{40, 24, 40, 24};

  AlertDialogView(QWidget* title,
                  QWidget* content,
                  std::vector<QWidget*> actions,
                  QMargins contentPadding,
                  QMargins insetPadding);
  QWidget* titleView() const { return title_; }
  QWidget* contentView() const { return content_; }
  const std::vector<QWidget*>& actions() const { return actions_; }
  QMargins insetPadding() const { return inset_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* title_;
  QWidget* content_;
  std::vector<QWidget*> actions_;
  QMargins inset_;
};

class CommonDialog {
 public:
  static AlertDialogView* showCommonDialog(const QString& title,
                                           const QString& content,
                                           std::vector<QWidget*> actions);
  // A title view, a row holding `content` and the actions.
  static AlertDialogView* showCustomizeContentDialog(std::vector<QWidget*> actions,
                                                     std::vector<QWidget*> content,
                                                     QWidget* title);
  // Only a column of `content`, with the paddings given.
  static AlertDialogView* showCustomDialog(std::vector<QWidget*> content,
                                           QMargins contentPadding,
                                           QMargins insetPadding);

  // Shows the loading overlay and returns at once.
  static void showLoadingDialog(QWidget* context,
                                const QString& message,
                                bool fakeAppBar = false,
                                std::optional<QString> fakeAppBarTitle = std::nullopt,
                                std::function<void()> customGoBack = {});
  // The loading box alone: 96 x 96, the spinner over the message.
  static QWidget* loadingBox(QWidget* context, const QString& message);
};

// Shows `dialog` on the navigator of `context` in the toolkit's dialog route;
// completes with the value it is popped with (null for the barrier).
QCoro::Task<QVariant> showAppDialog(QWidget* context,
                                    QWidget* dialog,
                                    bool barrierDismissible = true);
