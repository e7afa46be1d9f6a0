// The full-width rows, the round check box, the tooltip and the image picker's
// texts, driven as a user would (mouse presses, hovering) on a driven clock.
#include "views/commom_widget.h"
#include "views/full_with_button.h"
#include "widgets/common_checkbox.h"
#include "widgets/elided_text.h"
#include "widgets/load_image.h"
#include "widgets/painted_icons.h"
#include "widgets/picker_image_text_delegate.h"

#include "generated/l10n.h"
#include "res/theme_manager.h"
#include "testing/widget_app.h"

#include "platform/async/clock.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class CommonRows : public ::testing::Test {
 protected:
  void SetUp() override { platform::async::Clock::setCurrent(&clock); }
  void TearDown() override { platform::async::Clock::setCurrent(nullptr); }
  static QColor pixel(QWidget& w, int x, int y) { return w.grab().toImage().pixelColor(x, y); }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  platform::async::ManualClock clock;
};

TEST_F(CommonRows, TextRowShowsWhatItIsGivenAndEndsWhereItShould) {
  FullWithTextButtonOptions bareOptions;
  bareOptions.desc = QString();
  bareOptions.showRightArrow = false;
  FullWithTextButton bare("昵称", bareOptions);
  EXPECT_EQ(bare.descView(), nullptr) << "an empty desc shows no second line";
  EXPECT_EQ(bare.arrowView(), nullptr);
  EXPECT_EQ(bare.lastView()->objectName(), "titleBlock");
  EXPECT_GE(bare.minimumHeight(), FullWithTextButton::kMinHeight);
  EXPECT_FALSE(bare.isEnabled()) << "neither press nor long press";
  EXPECT_EQ(bare.titleView()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF999999));
  EXPECT_EQ(bare.titleView()->font().pixelSize(), 15);

  FullWithTextButtonOptions valueOptions;
  valueOptions.content = QString("hello");
  valueOptions.desc = QString("one\ntwo\nthree\nfour");
  valueOptions.onPressed = [] {};
  valueOptions.showRightArrow = false;
  valueOptions.titleStyle = TextStyle{{}, QColor(Qt::red), {}};
  FullWithTextButton withValue("签名", valueOptions);
  withValue.resize(400, 80);
  ASSERT_NE(withValue.descView(), nullptr);
  const QStringList lines = withValue.descView()->visibleLines(300);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
  EXPECT_EQ(withValue.lastView(), withValue.contentView());
  EXPECT_EQ(withValue.contentView()->maxLines(), 2);
  EXPECT_EQ(withValue.titleView()->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(withValue.titleView()->font().pixelSize(), 15) << "unset style fields keep the default";

  auto* badge = new QLabel("new");
  FullWithTextButtonOptions fullOptions;
  fullOptions.content = QString("1.0");
  fullOptions.rightIconWidget = badge;
  FullWithTextButton full("版本", fullOptions);
  EXPECT_EQ(full.rightIconView(), badge);
  ASSERT_NE(full.arrowView(), nullptr);
  EXPECT_EQ(full.lastView(), full.arrowView());
}

TEST_F(CommonRows, TextRowPressAndLongPress) {
  int pressed = 0, longPressed = 0;
  FullWithTextButtonOptions options;
  options.onLongPressed = [&] { ++longPressed; };
  options.onPressed = [&] { ++pressed; };
  FullWithTextButton row("清除缓存", options);
  row.resize(400, 60);
  row.show();
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 30));
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(longPressed, 0);
  QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(100, 30));
  clock.advance(FullWithTextButton::kLongPressMs - 1);
  EXPECT_EQ(longPressed, 0);
  clock.advance(1);
  EXPECT_EQ(longPressed, 1);
  QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(100, 30));
  EXPECT_EQ(pressed, 1) << "a long press is not also a press";
  // Released outside the row: no press.
  QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(100, 30));
  QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(500, 30));
  EXPECT_EQ(pressed, 1);

  FullWithTextButtonOptions longOnly;
  longOnly.onLongPressed = [&] { ++longPressed; };
  FullWithTextButton onlyLong("x", longOnly);
  EXPECT_TRUE(onlyLong.isEnabled());
}

TEST_F(CommonRows, IconRowKeepsTheEndGapWithOrWithoutTheArrow) {
  int pressed = 0;
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide);
    FullWithIconButton row(
        "", QIcon(), true, "设置", [&] { ++pressed; }, hide);
    row.resize(400, 60);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(row.height(), FullWithIconButton::kHeight);
    auto* image = dynamic_cast<LoadImage*>(row.leadingView());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(25, 25));
    EXPECT_EQ(image->shown(), LoadImage::Shown::defaultImage);
    EXPECT_EQ(image->geometry().left(), 30);
    EXPECT_EQ(row.titleView()->geometry().left(), 30 + 25 + 25);
    EXPECT_EQ(row.arrowView()->geometry().right() + 1, 400 - FullWithIconButton::kGap);
    EXPECT_EQ(row.arrowView()->size().isEmpty(), hide);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(200, 30));
  }
  EXPECT_EQ(pressed, 2);

  FullWithIconButton iconRow("", painted_icons::cancel(), false, "t", {}, false);
  iconRow.resize(400, 60);
  iconRow.show();
  QApplication::processEvents();
  EXPECT_EQ(dynamic_cast<LoadImage*>(iconRow.leadingView()), nullptr);
  EXPECT_EQ(iconRow.leadingView()->size(), QSize(24, 24));
  // The icon is painted in the row's green, whatever its own colour.
  const QPoint mid = iconRow.leadingView()->geometry().center();
  EXPECT_EQ(pixel(iconRow, mid.x(), mid.y()), QColor::fromRgba(FullWithIconButton::kIconColor));
}

TEST_F(CommonRows, CheckBoxAsksItsOwnerAndShowsTheOwnersValue) {
  std::vector<bool> asked;
  CommonCheckBox* box = nullptr;
  CommonCheckBox* made = getCommonCheckBox(false, [&](bool v) {
    asked.push_back(v);
    box->setValue(v);  // the owner keeps the new value
  });
  box = made;
  std::unique_ptr<CommonCheckBox> own(made);
  box->show();
  EXPECT_EQ(box->size(), QSize(CommonCheckBox::kSize, CommonCheckBox::kSize));
  const QColor primary = ZVColors::getPrimaryColor();
  EXPECT_NE(pixel(*box, 9, 4), primary);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(9, 9));
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_TRUE(box->value());
  EXPECT_EQ(pixel(*box, 9, 4), primary);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(9, 9));
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  EXPECT_FALSE(box->value());

  // An owner that does not take the value: the box keeps showing the old one.
  int calls = 0;
  CommonCheckBox stubborn(true, [&](bool) { ++calls; });
  stubborn.show();
  QTest::mouseClick(&stubborn, Qt::LeftButton, {}, QPoint(9, 9));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stubborn.value());

  CommonCheckBox disabled(false, {});
  disabled.show();
  EXPECT_FALSE(disabled.isEnabled());
  QTest::mouseClick(&disabled, Qt::LeftButton, {}, QPoint(9, 9));
  EXPECT_FALSE(disabled.value());
}

TEST_F(CommonRows, TooltipShowsOnHoverInTheThemesColoursAndGoesAfterLeaving) {
  struct Case {
    ThemeMode mode;
    QRgb bubble, text;
  };
  const Case cases[] = {{ThemeMode::dark, 0xFFFEFEFE, 0xFF212121},
                        {ThemeMode::light, 0xFF212121, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    QWidget page;
    auto* theme = new ThemeModeData(c.mode, &page);
    auto* tip = getCommonTooltip(theme, "复制", new QLabel("icon"));
    tip->setParent(theme);
    page.resize(200, 100);
    tip->setGeometry(10, 10, 40, 20);
    page.show();
    EXPECT_EQ(tip->message(), "复制");
    EXPECT_EQ(tip->bubbleColor(), QColor::fromRgba(c.bubble));
    EXPECT_EQ(tip->textColor(), QColor::fromRgba(c.text));
    EXPECT_EQ(tip->bubble(), nullptr);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(tip, &enter);
    ASSERT_NE(tip->bubble(), nullptr);
    EXPECT_TRUE(tip->bubble()->isVisible());
    // Its fill, off the text, at mid-height.
    EXPECT_EQ(pixel(*tip->bubble(), 3, tip->bubble()->height() / 2), QColor::fromRgba(c.bubble));
    EXPECT_EQ(tip->bubble()->geometry().top(),
              tip->mapToGlobal(tip->rect().center()).y() + CommonTooltip::kVerticalOffset);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tip, &leave);
    clock.advance(CommonTooltip::kExitMs - 1);
    EXPECT_NE(tip->bubble(), nullptr);
    // Back in before it went: it stays.
    QApplication::sendEvent(tip, &enter);
    clock.advance(CommonTooltip::kExitMs);
    EXPECT_NE(tip->bubble(), nullptr);
    QApplication::sendEvent(tip, &leave);
    clock.advance(CommonTooltip::kExitMs);
    EXPECT_EQ(tip->bubble(), nullptr);
  }
}

TEST_F(CommonRows, ImagePickerTextsFollowTheLanguageWhenAsked) {
  CustomImagePickerTextDelegate texts;
  S::load({"zh", QString("CN")});
  EXPECT_EQ(texts.confirm(), "发送");
  EXPECT_EQ(texts.edit(), "编辑");
  EXPECT_EQ(texts.loadFailed(), "加载失败");
  EXPECT_EQ(texts.select(), "选择");
  S::load({"en", std::nullopt});
  EXPECT_EQ(texts.confirm(), "Send");
  EXPECT_EQ(texts.edit(), "Editor Image");
  EXPECT_EQ(texts.select(), "Select");
  S::load({"zh", QString("CN")});
}

}  // namespace
