// The standard notice: its texts, and the latest alert's callback on the button.
#include "app/common_alert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace lumora::app {
namespace {

TEST(CommonAlertSheet, TheButtonRunsTheLatestCallback) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  int first = 0, second = 0;
  QPointer<QMessageBox> a =
      CommonAlert::alertWithContent("环境已切换", &window, "好的", [&] { ++first; });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(), "温馨提示");
  EXPECT_EQ(a->informativeText(), "环境已切换");
  ASSERT_EQ(a->buttons().size(), 1);
  EXPECT_EQ(a->buttons().front()->text(), "好的");
  EXPECT_EQ(a->windowModality(), Qt::WindowModal);
  QPointer<QMessageBox> b =
      CommonAlert::alertWithContent("请更新版本", &window, "确定", [&] { ++second; });
  // The first alert ends with its button: the callback of the alert begun last runs.
  a->buttons().front()->click();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  b->buttons().front()->click();
  EXPECT_EQ(second, 2);
  // Without a callback the button only ends the alert.
  QPointer<QMessageBox> c = CommonAlert::alertWithContent("x", &window);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->buttons().front()->text(), "确定");
  c->buttons().front()->click();
  EXPECT_EQ(second, 2);
  // Closed another way: nothing runs.
  int third = 0;
  QPointer<QMessageBox> d = CommonAlert::alertWithContent("y", &window, "确定", [&] { ++third; });
  d->reject();
  EXPECT_EQ(third, 0);
}

}  // namespace
}  // namespace lumora::app
