// The top bar of the chat client's pages: a red cancel mark that goes back,
// a centred one-line title (tappable when the page asks), actions at the end
// and a hairline below.
#pragma once

#include "widgets/text_style.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

struct CommonAppBarOptions {
  std::vector<QWidget*> actions;
  std::optional<QColor> backgroundColor;
  QWidget* bottom = nullptr;  // replaces the hairline
  std::function<void()> customGoBack;
  QWidget* leading = nullptr;  // the leading control when showBack is false
  std::function<void()> onDoubleTap;
  std::function<void()> onTap;
  std::optional<bool> showBack;
  std::optional<TextStyle> titleStyle;
};

class CommonAppBar : public QWidget {
 public:
  static constexpr int kHeight = 56;
  static constexpr QRgb kHairline = 0xFFF2F2F2;

  CommonAppBar(QWidget* context, const QString& title, CommonAppBarOptions options);

  // The parts, for pages that look into their bar.
  QWidget* leadingControl() const { return leading_; }
  QWidget* titleView() const { return title_; }
  QWidget* titleBox() const { return titleBox_; }
  QWidget* bottomView() const { return bottom_; }
  const std::vector<QWidget*>& actions() const { return actions_; }
  // Presses the back button as the user would.
  void goBack();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  QWidget* context_;
  std::function<void()> customGoBack_;
  std::optional<QColor> background_;
  QWidget* leading_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* titleBox_ = nullptr;
  QWidget* bottom_ = nullptr;
  std::vector<QWidget*> actions_;
};

// The bar for a page, built in `context`'s theme.
CommonAppBar* getCommonAppBar(QWidget* context,
                              const QString& title,
                              CommonAppBarOptions options = {});
