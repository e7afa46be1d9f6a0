// A text view of at most N lines that ends in an ellipsis when the text needs
// more (N = 1 also stands for a one-line title that fades at its end).
#pragma once

#include <QString>
#include <QWidget>

class ElidedText : public QWidget {
 public:
  ElidedText(const QString& text, int maxLines, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  int maxLines() const { return maxLines_; }
  void setAlignment(Qt::Alignment a);

  // The lines shown at `width`: at most maxLines, the last elided when cut.
  QStringList visibleLines(int width) const;
  bool isElided(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maxLines_ > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList wrap(int width, bool* cut) const;
  QString text_;
  int maxLines_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};
