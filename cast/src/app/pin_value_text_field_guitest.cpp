// The cast-code field: digits only, at most 9, its size and spacing table, the notices.
#include "app/pin_value_text_field.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <cstring>
#include <string>

namespace lumora::app {
namespace {

struct PfRecorder : PinTextFieldDelegate {
  std::string heard;
  void pinTextFieldDidClear() override { heard += "clear "; }
  void pinTextFieldChange() override { heard += "change "; }
  void pinTextFieldDidClickEnter() override { heard += "enter "; }
};

TEST(PinValueTextFieldStyle, SizeAndKernByLength) {
  struct Row {
    int n, base, size, kern;
  };
  const Row rows[] = {{0, 68, 68, 13}, {6, 68, 68, 13}, {7, 68, 64, 11}, {8, 68, 56, 10},
                      {9, 68, 50, 9},  {7, 40, 37, 11}, {9, 40, 29, 9}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.n);
    const PinStyle s = PinStyleForLength(r.n, r.base);
    EXPECT_EQ(s.font_size, r.size);
    EXPECT_EQ(s.kern, r.kern);
  }
  PinValueTextField field;
  EXPECT_EQ(field.fontSize(), 68);
  for (const char* code : {"123456", "1234567", "12345678", "123456789"}) {
    field.setText(code);
    field.textFieldDidAddSpacing();
    const PinStyle want = PinStyleForLength(static_cast<int>(std::strlen(code)), 68);
    EXPECT_EQ(field.appliedFontSize(), want.font_size) << code;
    EXPECT_EQ(field.appliedKern(), want.kern) << code;
  }
  EXPECT_EQ(field.font().family(), "DINCondensed-Bold");
  EXPECT_EQ(field.alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST(PinValueTextFieldInput, FilterTable) {
  const std::pair<QString, QString> rows[] = {
      {"12a-3 45", "12345"},       {"１２3", "3"}, {"12\n34", "1234"},
      {"1234567890", "123456789"}, {"abc", ""},    {"", ""},
  };
  for (const auto& [in, want] : rows)
    EXPECT_EQ(PinFilter(in), want) << in.toStdString();
}

TEST(PinValueTextFieldInput, PasteTypingDeleteAndReturnTellTheDelegate) {
  PinValueTextField field;
  PfRecorder rec;
  field.setPinDelegate(&rec);
  field.show();
  field.setFocus();
  QApplication::clipboard()->setText("12a-3 45");
  field.paste();
  EXPECT_EQ(field.text(), "12345");
  EXPECT_EQ(rec.heard, "change ");
  rec.heard.clear();
  QTest::keyClicks(&field, "6789");
  EXPECT_EQ(field.text(), "123456789");
  QTest::keyClick(&field, Qt::Key_0);  // a tenth digit is cut off
  EXPECT_EQ(field.text(), "123456789");
  EXPECT_EQ(field.appliedFontSize(), 50);
  EXPECT_EQ(field.appliedKern(), 9);
  EXPECT_EQ(rec.heard, "change change change change change ");
  rec.heard.clear();
  field.setText("123456");
  field.textFieldDidAddSpacing();
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(field.text(), "123456");
  EXPECT_EQ(rec.heard, "change enter ");
  rec.heard.clear();
  QTest::keyClick(&field, Qt::Key_Tab);
  QTest::keyClick(&field, Qt::Key_Escape);
  EXPECT_EQ(rec.heard, "");
  field.setFocus();
  field.setText("7");
  field.end(false);
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), "");
  EXPECT_EQ(rec.heard, "clear change ");
  // Without a delegate nothing is told and nothing breaks.
  field.setPinDelegate(nullptr);
  QTest::keyClicks(&field, "1x");
  EXPECT_EQ(field.text(), "1");
}

TEST(PinValueTextFieldColour, DigitsAndCaretTakeTheirColours) {
  PinValueTextField field;
  EXPECT_EQ(field.pinTextFieldColor(), QColor(Qt::black));
  EXPECT_EQ(field.cell().pinValueTextFieldCellColor(), QColor(Qt::black));
  field.resize(300, 90);
  field.show();
  field.setFocus();
  field.setText("12");
  field.setPinTextFieldColor(QColor(0, 0, 255));
  field.cell().setPinValueTextFieldCellColor(QColor(255, 0, 0));
  EXPECT_EQ(field.palette().color(QPalette::Text), QColor(0, 0, 255));
  QApplication::setActiveWindow(&field);
  const QImage image = field.grab().toImage();
  const QRect caret = field.caretRect();
  EXPECT_EQ(QColor(image.pixel(caret.center().x(), caret.center().y())), QColor(255, 0, 0));
}

}  // namespace
}  // namespace lumora::app
