// The full-width rows of the settings and profile pages: a title (with an
// optional description) and a value or a view at the end, and a row with a
// leading image or icon. Both end in the row arrow unless told not to.
#pragma once

#include "widgets/text_style.h"

#include "platform/async/clock.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class ElidedText;
class QLabel;

struct FullWithTextButtonOptions {
  std::optional<QString> content;
  std::optional<TextStyle> contentStyle;
  std::optional<QString> desc;
  std::function<void()> onLongPressed;
  std::function<void()> onPressed;
  QWidget* rightIconWidget = nullptr;
  bool showRightArrow = true;
  std::optional<TextStyle> titleStyle;
};

class FullWithTextButton : public QWidget {
 public:
  static constexpr int kMinHeight = 60;
  // Above and below the row's content.
  static constexpr int kVerticalMargin = 10;
  static constexpr std::int64_t kLongPressMs = 500;

  FullWithTextButton(const QString& title,
                     FullWithTextButtonOptions options = {},
                     QWidget* parent = nullptr);

  // The parts of the row, for pages that look into it; null when absent.
  QLabel* titleView() const { return title_; }
  ElidedText* descView() const { return desc_; }
  ElidedText* contentView() const { return content_; }
  QWidget* rightIconView() const { return rightIcon_; }
  QWidget* arrowView() const { return arrow_; }
  // The last view of the row (the arrow, the right view, the content or the title block).
  QWidget* lastView() const { return last_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<void()> onPressed_;
  std::function<void()> onLongPressed_;
  QLabel* title_ = nullptr;
  ElidedText* desc_ = nullptr;
  ElidedText* content_ = nullptr;
  QWidget* rightIcon_ = nullptr;
  QWidget* arrow_ = nullptr;
  QWidget* last_ = nullptr;
  bool longPressed_ = false;
  platform::async::Timer longPress_;
};

class FullWithIconButton : public QWidget {
 public:
  static constexpr int kHeight = 60;
  static constexpr int kLeadingSize = 25;
  static constexpr int kGap = 25;
  static constexpr QRgb kIconColor = 0xFF67B576;

  FullWithIconButton(const QString& imageUrl,
                     const QIcon& icon,
                     bool useImage,
                     const QString& title,
                     std::function<void()> onPressed,
                     bool hideArrow,
                     QWidget* parent = nullptr);

  QWidget* leadingView() const { return leading_; }
  QLabel* titleView() const { return title_; }
  // The arrow, or the empty box that stands in for it.
  QWidget* arrowView() const { return arrow_; }
  bool hidesArrow() const { return hideArrow_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<void()> onPressed_;
  QWidget* leading_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* arrow_ = nullptr;
  bool hideArrow_;
};
