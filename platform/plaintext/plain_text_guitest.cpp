// Labels left at the automatic format show outside text as it is once they are shown; a label
// that asked for rich text keeps it; message boxes and tool tips show plain text too.
#include "platform/plaintext/plain_text.h"
#include "platform/plaintext/testing/shown_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QWidget>

namespace platform::plaintext {
namespace {

const QString kMarkup =
    QStringLiteral("<b><font color=red size=7>PWNED</font></b><br><img src=\"/tmp/p.png\">");

QApplication& app() {
  static int argc = 1;
  static char name[] = "plain_text_guitest";
  static char* argv[] = {name, nullptr};
  if (!qApp) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
  return *qApp;
}

TEST(PlainText, ShownLabelsOfTheAutomaticFormatShowPlainText) {
  app();
  ASSERT_TRUE(install());
  ASSERT_TRUE(install());  // once
  EXPECT_TRUE(installed());
  QWidget window;
  auto* automatic = new QLabel(kMarkup, &window);
  auto* rich = new QLabel(&window);
  rich->setTextFormat(Qt::RichText);
  rich->setText(QStringLiteral("<b>%1</b>").arg(kMarkup.toHtmlEscaped()));
  window.show();
  EXPECT_EQ(automatic->textFormat(), Qt::PlainText);
  EXPECT_EQ(automatic->text(), kMarkup);
  EXPECT_EQ(rich->textFormat(), Qt::RichText);
  // A label made after the window was shown is switched when it is shown.
  auto* later = new QLabel(&window);
  later->setText(kMarkup);
  later->show();
  EXPECT_EQ(later->textFormat(), Qt::PlainText);
}

TEST(PlainText, MessageBoxesAndToolTipsShowPlainText) {
  app();
  ASSERT_TRUE(install());
  QMessageBox box;
  box.setText(kMarkup);
  box.setInformativeText(kMarkup);
  box.show();
  int shown = 0;
  for (QLabel* l : box.findChildren<QLabel*>()) {
    if (l->text() != kMarkup)
      continue;
    ++shown;
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(shown, 2);

  QWidget owner;
  owner.resize(200, 100);
  owner.show();
  QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), kMarkup, &owner);
  QLabel* tip = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* l = qobject_cast<QLabel*>(w); l && l->text() == kMarkup)
      tip = l;
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->textFormat(), Qt::PlainText);
  QToolTip::hideText();
}

TEST(PlainText, CutKeepsShortTextsAndWholeCharacters) {
  EXPECT_EQ(cut(QStringLiteral("abc"), 3), QStringLiteral("abc"));
  EXPECT_EQ(cut(QStringLiteral("abcd"), 3), QStringLiteral("abc…"));
  const QString emoji = QStringLiteral("ab\U0001F600cd");  // the face is two UTF-16 units
  EXPECT_EQ(cut(emoji, 3), QStringLiteral("ab…"));
  EXPECT_EQ(cut(emoji, 4), QStringLiteral("ab\U0001F600…"));
  EXPECT_EQ(cut(QString(7'340'032, QLatin1Char('x')), 300).size(), 301);
}

TEST(PlainText, ButtonTitlesKeepTheirAmpersands) {
  app();
  QPushButton button(buttonText(QStringLiteral("Tom & Jerry &Co")));
  EXPECT_TRUE(QKeySequence::mnemonic(button.text()).isEmpty());
  EXPECT_EQ(testing::buttonShows(button.text()), QStringLiteral("Tom & Jerry &Co"));
}

}  // namespace
}  // namespace platform::plaintext
