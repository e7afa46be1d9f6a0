// Sheets answer through their callback with the response of the button that ended them.
#include "platform/alerts/alerts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace platform::alerts {
namespace {

TEST(AlertSheet, ButtonsAnswerInOrderAndTheBoxGoes) {
  for (int index : {0, 1}) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    int got = -1;
    int calls = 0;
    QPointer<QMessageBox> box = BeginSheet(
        &window, {"温馨提示", "text", {"确定", "取消"}, AlertStyle::informational}, [&](int r) {
          got = r;
          ++calls;
        });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "温馨提示");
    EXPECT_EQ(box->informativeText(), "text");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_EQ(box->buttons().size(), 2);
    QAbstractButton* b = nullptr;
    for (QAbstractButton* c : box->buttons())
      if (c->text() == (index == 0 ? "确定" : "取消"))
        b = c;
    ASSERT_TRUE(b);
    b->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, kFirstButtonResponse + index);
    EXPECT_TRUE(box.isNull());
  }
}

// A company name from a link must not restyle the alert or hide its words.
TEST(AlertSheet, TextsAreShownAsPlainText) {
  const QString name = QStringLiteral("<b>可信企业</b><span style='font-size:1px'>x</span>");
  QPointer<QMessageBox> box =
      BeginSheet(nullptr, {name, "<i>" + name + "</i>", {}, AlertStyle::warning}, {});
  ASSERT_TRUE(box);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  const QList<QLabel*> labels = box->findChildren<QLabel*>();
  int shown = 0;
  for (QLabel* label : labels) {
    if (label->text() == name || label->text() == "<i>" + name + "</i>") {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
      ++shown;
    }
  }
  EXPECT_EQ(shown, 2);
  box->reject();
}

TEST(AlertSheet, ClosedWithoutAButtonAnswersZero) {
  int got = -1;
  QPointer<QMessageBox> box =
      BeginSheet(nullptr, {"m", "i", {}, AlertStyle::warning}, [&](int r) { got = r; });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->buttons().front()->text(), "OK");
  box->reject();
  EXPECT_EQ(got, 0);
}

}  // namespace
}  // namespace platform::alerts

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
