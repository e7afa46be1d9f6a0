// The capture editor's pointer, toolbar and geometry rules, run through its
// reducers on plain states.
#include "page_pc/screen_capture_editor_page/screen_capture_editor_state.h"

#include <gtest/gtest.h>

#include <QLineF>
#include <QRect>

namespace {

namespace scel = ScreenCaptureEditorLogic;
using ScelState = ScreenCaptureEditorState;

enum class ScelOp { down, move, up };
struct ScelStep {
  ScelOp op;
  QPointF at;
};

ScelState scelRun(ScelState s, std::initializer_list<ScelStep> steps) {
  for (const ScelStep& st : steps) {
    switch (st.op) {
      case ScelOp::down:
        s = scel::apply(s, scel::pointerDown(s, st.at));
        break;
      case ScelOp::move:
        s = scel::apply(s, scel::pointerMove(s, st.at));
        break;
      case ScelOp::up:
        s = scel::apply(s, scel::pointerUp(s, st.at));
        break;
    }
  }
  return s;
}

// A selection at (100, 100) of 200 x 100 on a 1000 x 800 screen.
ScelState scelSelected() {
  ScelState s;
  s.screenSize = QSizeF(1000, 800);
  return scelRun(
      s, {{ScelOp::down, {300, 200}}, {ScelOp::move, {200, 150}}, {ScelOp::up, {100, 100}}});
}

TEST(ScreenCaptureEditorSelection, ADragSpansTheSelectionWhicheverWayItGoes) {
  struct Case {
    const char* name;
    QPointF from, via, to;
    QRectF selection;
  } cases[] = {
      {"top-left to bottom-right", {100, 50}, {150, 90}, {300, 200}, {100, 50, 200, 150}},
      {"bottom-right to top-left", {300, 200}, {250, 90}, {100, 50}, {100, 50, 200, 150}},
      {"a click without a drag", {40, 60}, {40, 60}, {40, 60}, {40, 60, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScelState s;
    s = scelRun(s, {{ScelOp::down, c.from}, {ScelOp::move, c.via}});
    EXPECT_FALSE(s.selectedHole);
    s = scelRun(s, {{ScelOp::up, c.to}});
    EXPECT_TRUE(s.selectedHole);
    EXPECT_EQ(s.selection(), c.selection);
  }
}

TEST(ScreenCaptureEditorSelection, PointerDownHitsTheHandlesInTheirOrder) {
  struct Case {
    QPointF at;
    MoveAction handle;
    QPointF origin;  // checked for the eight handles
  } cases[] = {
      {{95, 95}, MoveAction::topLeft, {300, 200}},
      {{309.9, 100}, MoveAction::topRight, {100, 200}},
      {{100, 205}, MoveAction::bottomLeft, {300, 100}},
      {{300, 200}, MoveAction::bottomRight, {100, 100}},
      {{200, 100}, MoveAction::topMid, {200, 200}},
      {{200, 191}, MoveAction::bottomMid, {200, 100}},
      {{109.9, 150}, MoveAction::midLeft, {300, 150}},
      {{300, 150}, MoveAction::midRight, {100, 150}},
      {{110, 150}, MoveAction::wholeSelectedRect, {}},
      {{290, 190}, MoveAction::wholeSelectedRect, {}},
      {{90, 90}, MoveAction::none, {}},  // 10 away is not within the tolerance
      {{290.5, 170}, MoveAction::none, {}},
      {{500, 500}, MoveAction::none, {}},
  };
  const ScelState selected = scelSelected();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
    const ScelState s = scel::apply(selected, scel::pointerDown(selected, c.at));
    EXPECT_EQ(s.selectingHole, c.handle);
    if (c.handle == MoveAction::wholeSelectedRect) {
      EXPECT_EQ(s.drogPointDistance, c.at - QPointF(100, 100));
    } else if (c.handle != MoveAction::none) {
      EXPECT_EQ(s.selectPositionOrigin, c.origin);
    }
    EXPECT_EQ(s.selection(), selected.selection());
  }
}

TEST(ScreenCaptureEditorSelection, DraggingHandlesAndTheWholeSelection) {
  struct Case {
    const char* name;
    QPointF grab;
    std::vector<QPointF> moves;
    QRectF selection;
  } cases[] = {
      {"top-left beyond the bottom-right corner turns it over",
       {100, 100},
       {{350, 260}},
       {300, 200, 50, 60}},
      {"bottom-right corner", {300, 200}, {{400, 250}}, {100, 100, 300, 150}},
      {"top edge keeps x and width", {200, 100}, {{260, 50}}, {100, 50, 200, 150}},
      {"bottom edge dragged above the top", {200, 200}, {{120, 40}}, {100, 40, 200, 60}},
      {"right edge keeps y and height", {300, 150}, {{500, 10}}, {100, 100, 400, 100}},
      {"left edge past the right one", {100, 150}, {{350, 10}}, {300, 100, 50, 100}},
      {"whole selection", {150, 150}, {{60, 300}}, {10, 250, 200, 100}},
      {"whole selection stops at the left edge, y follows",
       {150, 150},
       {{60, 300}, {30, 320}},
       {10, 270, 200, 100}},
      {"whole selection stops at the right edge",
       {150, 150},
       {{849, 300}, {850, 310}},
       {799, 260, 200, 100}},
      {"whole selection stops at the bottom edge",
       {150, 150},
       {{150, 749}, {160, 750}},
       {110, 699, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScelState s = scelRun(scelSelected(), {{ScelOp::down, c.grab}});
    for (const QPointF& m : c.moves)
      s = scelRun(s, {{ScelOp::move, m}});
    EXPECT_EQ(s.selection(), c.selection);
    s = scelRun(s, {{ScelOp::up, c.moves.back()}});
    EXPECT_EQ(s.selectingHole, MoveAction::none);
    EXPECT_EQ(s.selection(), c.selection);
  }
}

TEST(ScreenCaptureEditorDrawing, ShapesFollowThePointerInsideTheSelection) {
  ScelState s = scelSelected();
  s = scel::apply(s, scel::rectangleTool(s));
  ASSERT_EQ(s.drawingRect, DrawType::rect);
  EXPECT_EQ(s.toolbarSelecteds, (std::array<bool, 5>{true, false, false, false, false}));
  // Outside the selection nothing starts.
  EXPECT_TRUE(scel::pointerDown(s, {99, 150}).isEmpty());

  struct Case {
    const char* name;
    QPointF to;
    QRectF rect;  // relative to the selection
  } cases[] = {
      {"down and to the right", {250, 180}, QRectF(QPointF(50, 20), QPointF(150, 80))},
      {"past the right and bottom edges it stops growing",
       {350, 260},
       QRectF(QPointF(50, 20), QPointF(150, 80))},
      {"up and to the left of the start", {120, 110}, QRectF(QPointF(20, 10), QPointF(50, 20))},
      {"past the left and top edges it keeps its place",
       {80, 90},
       QRectF(QPointF(20, 10), QPointF(50, 20))},
  };
  s = scelRun(s, {{ScelOp::down, {150, 120}}});
  ASSERT_EQ(s.drawRectView.size(), 1);
  EXPECT_EQ(s.drawRectView[0].drawType, DrawType::rect);
  EXPECT_EQ(s.drawRectView[0].startOffset, QPointF(50, 20));
  EXPECT_EQ(s.drawRectView[0].rect, QRectF(50, 20, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = scelRun(s, {{ScelOp::move, c.to}});
    ASSERT_EQ(s.drawRectView.size(), 1);
    EXPECT_EQ(s.drawRectView[0].rect, c.rect);
  }
  s = scelRun(s, {{ScelOp::up, {80, 90}}});

  // An arrow after it; the selection itself never moves while drawing.
  s = scel::apply(s, scel::arrowTool(s));
  EXPECT_EQ(s.drawingRect, DrawType::none) << "one tool while the other is on switches off";
  EXPECT_EQ(s.toolbarSelecteds, (std::array<bool, 5>{}));
  s = scel::apply(s, scel::arrowTool(s));
  EXPECT_EQ(s.toolbarSelecteds, (std::array<bool, 5>{false, true, false, false, false}));
  s = scelRun(s,
              {{ScelOp::down, {290, 190}}, {ScelOp::move, {200, 110}}, {ScelOp::up, {200, 110}}});
  ASSERT_EQ(s.drawRectView.size(), 2);
  EXPECT_EQ(s.drawRectView[1].drawType, DrawType::arrow);
  EXPECT_EQ(s.drawRectView[1].rect, QRectF(QPointF(100, 10), QPointF(190, 90)));
  EXPECT_EQ(s.selection(), QRectF(100, 100, 200, 100));
}

TEST(ScreenCaptureEditorDrawing, DrawingsFixTheSelectionUntilUndoneOneByOne) {
  ScelState s = scelSelected();
  s = scel::apply(s, scel::rectangleTool(s));
  s = scelRun(s,
              {{ScelOp::down, {150, 120}}, {ScelOp::move, {200, 150}}, {ScelOp::up, {200, 150}}});
  s = scelRun(s,
              {{ScelOp::down, {120, 110}}, {ScelOp::move, {130, 130}}, {ScelOp::up, {130, 130}}});
  s = scel::apply(s, scel::rectangleTool(s));
  ASSERT_EQ(s.drawingRect, DrawType::none);
  ASSERT_EQ(s.drawRectView.size(), 2);
  // With drawings and no tool, a handle is not taken.
  EXPECT_TRUE(scel::pointerDown(s, {100, 100}).isEmpty());
  s = scel::apply(s, scel::undo(s));
  ASSERT_EQ(s.drawRectView.size(), 1);
  EXPECT_EQ(s.drawRectView[0].startOffset, QPointF(50, 20));
  EXPECT_TRUE(scel::pointerDown(s, {100, 100}).isEmpty());
  s = scel::apply(s, scel::undo(s));
  EXPECT_TRUE(s.drawRectView.isEmpty());
  EXPECT_TRUE(scel::undo(s).isEmpty());
  s = scelRun(s, {{ScelOp::down, {100, 100}}});
  EXPECT_EQ(s.selectingHole, MoveAction::topLeft);
}

TEST(ScreenCaptureEditorGeometry, TheCropTruncatesEachProduct) {
  struct Case {
    double scale;
    QRectF selection;
    QRect crop;
  } cases[] = {
      {2, {10.6, 20.2, 100.3, 50.7}, {21, 40, 200, 101}},
      {1, {10.6, 20.2, 100.3, 50.7}, {10, 20, 100, 50}},
      {1.5, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {1.25, {3, 5, 7, 9}, {3, 6, 8, 11}},
  };
  for (const Case& c : cases) {
    ScelState s;
    s.scalingFactor = c.scale;
    s.selectPosition = c.selection.topLeft();
    s.selectSize = c.selection.size();
    EXPECT_EQ(scel::cropRect(s), c.crop) << c.scale;
  }
}

TEST(ScreenCaptureEditorGeometry, TheToolbarGoesBelowTheSelectionUnlessAScreenEdgeIsInTheWay) {
  const auto screen = [](double x, double y, double w, double h) {
    platform::windows::ScreenInfo i;
    i.frame = QRectF(x, y, w, h);
    return i;
  };
  const QList<platform::windows::ScreenInfo> one{screen(0, 0, 1000, 800)};
  const QList<platform::windows::ScreenInfo> above{screen(0, 0, 1000, 800),
                                                   screen(0, -600, 1000, 600)};
  struct Case {
    const char* name;
    QList<platform::windows::ScreenInfo> screens;
    QRectF selection;
    QPointF at;
  } cases[] = {
      {"room below", one, {100, 100, 200, 100}, {114, 208}},
      {"the screen's bottom edge below", one, {100, 680, 200, 100}, {114, 730}},
      {"exactly fits", one, {100, 650, 200, 100}, {114, 758}},
      {"a screen above moves every bottom edge down", above, {100, 480, 200, 100}, {114, 530}},
      {"and the first screen's edge lies lower", above, {100, 100, 200, 100}, {114, 208}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScelState s;
    s.selectPosition = c.selection.topLeft();
    s.selectSize = c.selection.size();
    EXPECT_EQ(scel::toolbarPosition(s, c.screens, QSizeF(186, 42), 8), c.at);
  }
}

TEST(ScreenCaptureEditorGeometry, AnArrowRunsFromTheCornerAtItsStart) {
  struct Case {
    QPointF start;
    QLineF line;
  } cases[] = {
      {{10, 20}, {{10, 20}, {50, 60}}},
      {{50, 60}, {{50, 60}, {10, 20}}},
      {{50, 20}, {{50, 20}, {10, 60}}},
      {{10, 60}, {{10, 60}, {50, 20}}},
  };
  for (const Case& c : cases) {
    const DrawModel d{DrawType::arrow, QRectF(QPointF(10, 20), QPointF(50, 60)), c.start};
    EXPECT_EQ(scel::arrowLine(d), c.line);
  }
}

TEST(ScreenCaptureEditorState, StartsFromTheWindowsArgumentsAndItsScreen) {
  platform::windows::ScreenInfo a, b;
  a.id = 0;
  a.frame = QRectF(0, 0, 1600, 1000);
  b.id = 1;
  b.frame = QRectF(1600, 0, 960, 540);
  b.scale = 2;
  const QList<platform::windows::ScreenInfo> screens{a, b};
  struct Case {
    const char* name;
    QVariantMap args;
    QSizeF size;
    double scale;
  } cases[] = {
      {"from the screen with the id",
       {{"captureImgWidth", 1920},
        {"captureImgHeight", 1080},
        {"captureImgScalingFactor", 1.0},
        {"captureScreenId", 1}},
       {960, 540},
       2},
      {"from the keys without an id",
       {{"captureImgWidth", 1920},
        {"captureImgHeight", 1080},
        {"captureImgScalingFactor", 1.5},
        {"captureScreenId", QVariant()}},
       {1920, 1080},
       1.5},
      {"from the keys with an unknown id",
       {{"captureImgWidth", 300}, {"captureImgHeight", 200}, {"captureScreenId", 9}},
       {300, 200},
       1},
      {"one of the two sizes is not enough", {{"captureImgWidth", 300}}, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVariantMap args = c.args;
    args.insert("captureImgPath", "/tmp/c.png");
    const ScelState s = ScelState::fromArguments(args, screens);
    EXPECT_EQ(s.captureImgPath, "/tmp/c.png");
    EXPECT_EQ(s.screenSize, c.size);
    EXPECT_DOUBLE_EQ(s.scalingFactor, c.scale);
    EXPECT_FALSE(s.selectedHole);
  }
}

TEST(ScreenCaptureEditorState, AnActionWithoutPayloadSetsTheFieldsInitialValue) {
  ScelState s = scelSelected();
  s = scel::apply(s, scel::rectangleTool(s));
  s = scelRun(s, {{ScelOp::down, {150, 120}}});
  namespace sa = ScreenCaptureEditorAction;
  for (const char* type : {sa::setSelectPosition, sa::setSelectPositionOrigin, sa::setSelectSize,
                           sa::setSelectedHole, sa::setSelectingHole, sa::setDrogPointDistance,
                           sa::setDrawingRect, sa::setDrawRectView, sa::setToolbarSelecteds}) {
    auto next = scel::reduce(s, platform::pages::makeAction(type));
    ASSERT_TRUE(next) << type;
    s = *next;
  }
  const ScelState initial;
  EXPECT_EQ(s.selection(), initial.selection());
  EXPECT_EQ(s.selectPositionOrigin, initial.selectPositionOrigin);
  EXPECT_FALSE(s.selectedHole);
  EXPECT_EQ(s.drawingRect, DrawType::none);
  EXPECT_TRUE(s.drawRectView.isEmpty());
  EXPECT_EQ(s.toolbarSelecteds, (std::array<bool, 5>{}));
  EXPECT_EQ(s.screenSize, QSizeF(1000, 800)) << "not an action's field";
  EXPECT_FALSE(scel::reduce(s, platform::pages::makeAction("other/page")));
  // A payload of the wrong type fails the dispatch.
  EXPECT_THROW(scel::reduce(s, platform::pages::makeAction(sa::setSelectedHole, 3)),
               std::bad_any_cast);
}

}  // namespace
