// The cast-code (PIN) field: decimal digits only, at most 9, drawn centred in a condensed bold
// face whose size and letter spacing shrink as the code grows. It tells its delegate when the
// text changed, when it became empty and when Return was pressed; Return does not end editing.
// The caret has its own colour (the cell's), so a company style can recolour it apart from the
// digits.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPointer>

namespace lumora::app {

class PinTextFieldDelegate {
 public:
  virtual ~PinTextFieldDelegate() = default;
  virtual void pinTextFieldDidClear() = 0;
  virtual void pinTextFieldChange() = 0;
  virtual void pinTextFieldDidClickEnter() = 0;
};

// The field's cell: only the caret colour.
class PinValueTextFieldCell {
 public:
  QColor pinValueTextFieldCellColor() const { return caret_; }
  void setPinValueTextFieldCellColor(const QColor& color);
  // Binds the cell to the field whose caret it colours (the field editor of the toolkit).
  void setUpFieldEditorAttributes(QLineEdit* editor);

 private:
  QColor caret_ = Qt::black;
  QPointer<QLineEdit> editor_;
};

struct PinStyle {
  int font_size;
  int kern;
};
// The size and letter spacing for a code of `length` characters over the base size.
PinStyle PinStyleForLength(int length, int base_size);
// Digits "0" to "9" of `text` in their order, at most the first 9.
QString PinFilter(const QString& text);

class PinValueTextField : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr const char* kFontFamily = "DINCondensed-Bold";

  explicit PinValueTextField(QWidget* parent = nullptr);
  PinValueTextField(int font_size, QWidget* parent);

  QColor pinTextFieldColor() const { return color_; }
  void setPinTextFieldColor(const QColor& color);
  int fontSize() const { return font_size_; }
  PinTextFieldDelegate* pinDelegate() const { return delegate_; }
  // Not owned; the delegate clears itself before it goes.
  void setPinDelegate(PinTextFieldDelegate* delegate) { delegate_ = delegate; }
  PinValueTextFieldCell& cell() { return cell_; }
  // Restyles the current text (callers that set the text directly call it afterwards).
  void textFieldDidAddSpacing(QObject* unused = nullptr);
  // The style now applied.
  int appliedFontSize() const { return font().pixelSize(); }
  double appliedKern() const { return font().letterSpacing(); }
  // Where the caret is drawn: at the start of the hint while the field is empty.
  QRect caretRect() const;
  // Where the hint is drawn; empty while the field holds text or has no styled hint.
  QRect placeholderRect() const;
  // Without the condensed face a wider one stands in; it shrinks until the code fits the
  // field instead of scrolling its first digits out of sight.
  void fitTextToWidth();

  // The placeholder in a face of its own size and colour, drawn whole and also while the field
  // has the focus (the toolkit elides it in the digits' size and hides a centred one on focus).
  void setPlaceholderStyle(int pixel_size, const QColor& color);
  // The hint of the code fields on the blue screens: size 20, white at 30 %.
  void setCodeHint(const QString& text);
  QFont placeholderFont() const;
  QColor placeholderColor() const { return placeholder_color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void controlTextDidChange();
  bool showsPlaceholder() const;

  QColor color_ = Qt::black;
  int font_size_ = 68;
  PinTextFieldDelegate* delegate_ = nullptr;
  PinValueTextFieldCell cell_;
  int placeholder_size_ = 0;  // 0: the toolkit's own placeholder
  QColor placeholder_color_;
};

}  // namespace lumora::app
