// The text style a caller hands to a shared view: what it sets overrides the
// view's own default, what it leaves unset keeps it.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>

struct TextStyle {
  std::optional<double> fontSize;  // logical pixels
  std::optional<QColor> color;
  std::optional<QFont::Weight> weight;

  // This style over `fallback`: every field this one leaves unset comes from it.
  TextStyle over(const TextStyle& fallback) const {
    return {fontSize ? fontSize : fallback.fontSize, color ? color : fallback.color,
            weight ? weight : fallback.weight};
  }

  // Applies the set fields to a widget's font and text colour.
  void applyTo(QWidget* w) const {
    QFont f = w->font();
    if (fontSize)
      f.setPixelSize(static_cast<int>(*fontSize + 0.5));
    if (weight)
      f.setWeight(*weight);
    w->setFont(f);
    if (color) {
      QPalette p = w->palette();
      p.setColor(QPalette::WindowText, *color);
      p.setColor(QPalette::Text, *color);
      p.setColor(QPalette::ButtonText, *color);
      w->setPalette(p);
    }
  }
};
