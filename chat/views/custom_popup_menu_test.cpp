#include "views/custom_popup_menu.h"

#include <gtest/gtest.h>

namespace {

using namespace popup_menu_layout;

TEST(PopupMenuLayout, PanelStaysInsideTheWindowFromEveryEdgeAndDirection) {
  const QSizeF window(800, 600);
  constexpr double kFar = 999999;
  struct Case {
    const char* what;
    QSizeF panel;
    RelativeRect position;
    EdgeInsets padding;
    Qt::LayoutDirection direction;
    QPointF want;
  };
  const Case cases[] = {
      {"at the pointer", {150, 200}, {100, 120, kFar, kFar}, {}, Qt::LeftToRight, {100, 120}},
      {"20 from the right edge",
       {150, 200},
       {780, 120, kFar, kFar},
       {},
       Qt::LeftToRight,
       {800 - 150 - 8, 120}},
      {"right edge with an inset",
       {150, 200},
       {780, 120, kFar, kFar},
       {0, 0, 30, 0},
       Qt::LeftToRight,
       {800 - 150 - 8 - 30, 120}},
      {"near the bottom",
       {150, 200},
       {100, 500, kFar, kFar},
       {},
       Qt::LeftToRight,
       {100, 600 - 8 - 200}},
      {"bottom with an inset",
       {150, 200},
       {100, 500, kFar, kFar},
       {0, 0, 0, 20},
       Qt::LeftToRight,
       {100, 600 - 20 - 8 - 200}},
      {"top-left corner", {150, 200}, {2, 3, kFar, kFar}, {}, Qt::LeftToRight, {8, 8}},
      {"top-left with insets",
       {150, 200},
       {2, 3, kFar, kFar},
       {10, 12, 0, 0},
       Qt::LeftToRight,
       {18, 20}},
      {"bottom-right corner", {150, 200}, {799, 599, kFar, kFar}, {}, Qt::LeftToRight, {642, 392}},
      {"grows to the left",
       {150, 200},
       {700, 50, 100, 400},
       {},
       Qt::LeftToRight,
       {800 - 100 - 150, 50}},
      {"grows to the left past the edge",
       {150, 200},
       {700, 50, 690, -1},
       {},
       Qt::LeftToRight,
       {8, 50}},
      {"equal sides, left to right",
       {150, 200},
       {300, 50, 300, 50},
       {},
       Qt::LeftToRight,
       {300, 50}},
      {"equal sides, right to left",
       {150, 200},
       {300, 50, 300, 50},
       {},
       Qt::RightToLeft,
       {800 - 300 - 150, 50}},
      {"taller than the window", {150, 584}, {100, 300, kFar, kFar}, {}, Qt::LeftToRight, {100, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panelPosition(window, c.panel, c.position, c.padding, c.direction), c.want) << c.what;
  }
}

TEST(PopupMenuLayout, WidthStepsOf56Between112And280AndHeightWithinTheMargins) {
  const std::pair<double, double> widths[] = {{0, 112},   {60, 112},  {112, 112}, {113, 168},
                                              {130, 168}, {168, 168}, {250, 280}, {400, 280}};
  for (auto [intrinsic, want] : widths)
    EXPECT_EQ(panelWidth(intrinsic), want) << intrinsic;
  EXPECT_EQ(maxPanelSize({800, 600}, {}), QSizeF(784, 584));
  EXPECT_EQ(maxPanelSize({800, 600}, {10, 20, 30, 40}), QSizeF(744, 524));
  EXPECT_EQ(maxPanelSize({10, 10}, {}), QSizeF(0, 0));
}

}  // namespace
