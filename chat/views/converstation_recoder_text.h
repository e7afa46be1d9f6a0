// One stored message that matched a search, drawn as a single line: line
// breaks and tabs removed, the first occurrence of the keyword highlighted,
// and the text around it shortened with "..." so that the keyword stays in
// view within the width given.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QRect>
#include <QString>

class QPainter;

class ConverstationRecoderText {
 public:
  static constexpr QRgb kHighlight = 0xFF00CABE;

  // The three parts of the drawn line; `highlighted` false: `before` holds
  // the whole text, drawn plain with an ellipsis at the end.
  struct Parts {
    QString before;
    QString keyword;
    QString after;
    bool highlighted = false;
  };

  ConverstationRecoderText(QString text, QString keyword, QFont font, double maxWidth);

  const QString& text() const { return text_; }
  const QString& keyword() const { return keyword_; }
  // The line as it is drawn: the matched form of the keyword and the
  // shortened text around it.
  Parts parts() const;
  // Draws the line into `rect` in `color`, the keyword in the highlight colour.
  void paint(QPainter* p, const QRect& rect, const QColor& color) const;

 private:
  double width(const QString& s) const;
  Parts finalString(QString before, const QString& keyword, QString after) const;

  QString text_;
  QString keyword_;
  QFont font_;
  QFontMetricsF metrics_;
  double maxWidth_;
};

// The record search's kind filter `RecoderType` is the search page's
// (page/search_page/search_state.h).
