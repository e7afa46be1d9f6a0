#include "app/pin_value_text_field.h"

#include "app/lumora_style.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

namespace lumora::app {

void PinValueTextFieldCell::setUpFieldEditorAttributes(QLineEdit* editor) {
  editor_ = editor;
  if (editor_)
    editor_->update();
}

void PinValueTextFieldCell::setPinValueTextFieldCellColor(const QColor& color) {
  caret_ = color;
  setUpFieldEditorAttributes(editor_);
}

PinStyle PinStyleForLength(int length, int base) {
  switch (length) {
    case 7:
      return {base * 64 / 68, 11};
    case 8:
      return {base * 56 / 68, 10};
    case 9:
      return {base * 50 / 68, 9};
    default:
      // 0 to 6 digits; a longer text set by a caller keeps the smallest style.
      return length > 9 ? PinStyle{base * 50 / 68, 9} : PinStyle{base, 13};
  }
}

QString PinFilter(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      out.append(c);
  }
  return out.left(9);
}

PinValueTextField::PinValueTextField(QWidget* parent) : PinValueTextField(68, parent) {}

PinValueTextField::PinValueTextField(int font_size, QWidget* parent)
    : QLineEdit(parent), font_size_(font_size) {
  setFrame(false);
  setAlignment(Qt::AlignCenter);
  setAttribute(Qt::WA_TranslucentBackground, true);
  cell_.setUpFieldEditorAttributes(this);
  connect(this, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
  textFieldDidAddSpacing();
}

void PinValueTextField::setPinTextFieldColor(const QColor& color) {
  color_ = color;
  QPalette p = palette();
  p.setColor(QPalette::Text, color_);
  setPalette(p);
}

void PinValueTextField::textFieldDidAddSpacing(QObject*) {
  const PinStyle style = PinStyleForLength(static_cast<int>(text().size()), font_size_);
  QFont f(QString::fromLatin1(kFontFamily));
  f.setBold(true);
  f.setStretch(QFont::Condensed);
  f.setPixelSize(style.font_size);
  f.setLetterSpacing(QFont::AbsoluteSpacing, style.kern);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::Text, color_);
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
}

void PinValueTextField::controlTextDidChange() {
  const QString filtered = PinFilter(text());
  if (filtered != text()) {
    const int cursor = cursorPosition();
    setText(filtered);
    setCursorPosition(std::min(cursor, static_cast<int>(filtered.size())));
  }
  textFieldDidAddSpacing();
  if (text().isEmpty() && delegate_)
    delegate_->pinTextFieldDidClear();
  if (delegate_)
    delegate_->pinTextFieldChange();
}

void PinValueTextField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The line break the editor would insert is dropped by the filter: the text stays, the
    // change is still told, then the Return itself; editing goes on.
    controlTextDidChange();
    if (delegate_)
      delegate_->pinTextFieldDidClickEnter();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

bool PinValueTextField::showsPlaceholder() const {
  return placeholder_size_ > 0 && text().isEmpty() && !placeholderText().isEmpty();
}

QRect PinValueTextField::placeholderRect() const {
  if (!showsPlaceholder())
    return QRect();
  return QFontMetrics(placeholderFont())
      .boundingRect(contentsRect(), Qt::AlignCenter, placeholderText());
}

QRect PinValueTextField::caretRect() const {
  if (showsPlaceholder()) {
    // Typing starts where the hint starts: the caret stands just before its first character,
    // as tall as the hint, never across it.
    const QRect hint = placeholderRect();
    return QRect(hint.left() - 4, hint.top(), 2, hint.height());
  }
  const QRect r = cursorRect();
  return QRect(r.center().x() - 1, r.top(), 3, r.height());
}

void PinValueTextField::setPlaceholderStyle(int pixel_size, const QColor& color) {
  placeholder_size_ = pixel_size;
  placeholder_color_ = color;
  // The toolkit's own placeholder stays set (it names the field) but is drawn invisibly.
  QPalette p = palette();
  p.setColor(QPalette::PlaceholderText, Qt::transparent);
  setPalette(p);
  update();
}

void PinValueTextField::setCodeHint(const QString& text) {
  setPlaceholderText(text);
  setPlaceholderStyle(20, QColor(255, 255, 255, 77));
}

QFont PinValueTextField::placeholderFont() const {
  // Set whole: a painter resolves what is left unset against the digits' condensed, bold and
  // widely spaced face.
  QFont f = LumoraFont(kRegularFace, placeholder_size_, placeholder_size_);
  f.setBold(false);
  f.setStretch(QFont::Unstretched);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  return f;
}

void PinValueTextField::paintEvent(QPaintEvent* event) {
  // The toolkit draws its caret in the text colour; the cell's caret covers it in its own.
  // An empty field with a hint draws nothing of the toolkit's: its caret would stand in the
  // middle of the hint.
  if (!showsPlaceholder())
    QLineEdit::paintEvent(event);
  QPainter painter(this);
  if (showsPlaceholder()) {
    painter.setFont(placeholderFont());
    painter.setPen(placeholder_color_);
    painter.drawText(contentsRect(), Qt::AlignCenter, placeholderText());
  }
  if (hasFocus() && !isReadOnly())
    painter.fillRect(caretRect(), cell_.pinValueTextFieldCellColor());
}

void PinValueTextField::fitTextToWidth() {
  if (HasFontFamily(QString::fromLatin1(kFontFamily)) || width() <= 0)
    return;
  QFont f = font();
  while (f.pixelSize() > 20 && QFontMetrics(f).horizontalAdvance(text()) > width() - 16)
    f.setPixelSize(f.pixelSize() - 2);
  if (f != font())
    setFont(f);
}

}  // namespace lumora::app
