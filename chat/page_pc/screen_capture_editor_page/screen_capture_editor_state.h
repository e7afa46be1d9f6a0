// The capture editor's state, its actions and their creators. Coordinates are
// logical points of the capture window, origin at the captured screen's
// top-left corner.
#pragma once

#include "page/image_editor_page/draw_model.h"

#include "platform/pages/action.h"
#include "platform/windows/window_shell.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <array>

enum class MoveAction {
  none,
  topLeft,
  topMid,
  topRight,
  midLeft,
  midRight,
  bottomLeft,
  bottomMid,
  bottomRight,
  wholeSelectedRect,
};

struct ScreenCaptureEditorState {
  QString captureImgPath;
  double scalingFactor = 1.0;
  QPointF selectPosition;
  QSizeF selectSize{0, 0};
  QPointF selectPositionOrigin;
  bool selectedHole = false;
  MoveAction selectingHole = MoveAction::none;
  QPointF drogPointDistance;
  QSizeF screenSize{0, 0};
  QList<DrawModel> drawRectView;
  DrawType drawingRect = DrawType::none;
  std::array<bool, 5> toolbarSelecteds{};

  QRectF selection() const { return QRectF(selectPosition, selectSize); }

  // From the capture window's route arguments and the shell's screens.
  static ScreenCaptureEditorState fromArguments(
      const QVariantMap& args,
      const QList<platform::windows::ScreenInfo>& screens);
};

namespace ScreenCaptureEditorAction {
inline constexpr const char* setSelectPosition = "screenCaptureEditor/setSelectPosition";
inline constexpr const char* setSelectPositionOrigin =
    "screenCaptureEditor/setSelectPositionOrigin";
inline constexpr const char* setSelectSize = "screenCaptureEditor/setSelectSize";
inline constexpr const char* setSelectedHole = "screenCaptureEditor/setSelectedHole";
inline constexpr const char* setSelectingHole = "screenCaptureEditor/setSelectingHole";
inline constexpr const char* setDrogPointDistance = "screenCaptureEditor/setDrogPointDistance";
inline constexpr const char* setDrawingRect = "screenCaptureEditor/setDrawingRect";
inline constexpr const char* setDrawRectView = "screenCaptureEditor/setDrawRectView";
inline constexpr const char* setToolbarSelecteds = "screenCaptureEditor/setToolbarSelecteds";
}  // namespace ScreenCaptureEditorAction

namespace ScreenCaptureEditorActionCreator {
platform::pages::Action setSelectPosition(QPointF p);
platform::pages::Action setSelectPositionOrigin(QPointF p);
platform::pages::Action setSelectSize(QSizeF s);
platform::pages::Action setSelectedHole(bool on);
platform::pages::Action setSelectingHole(MoveAction handle);
platform::pages::Action setDrogPointDistance(QPointF d);
platform::pages::Action setDrawingRect(DrawType tool);
platform::pages::Action setDrawRectView(QList<DrawModel> drawings);
platform::pages::Action setToolbarSelecteds(std::array<bool, 5> selected);
}  // namespace ScreenCaptureEditorActionCreator

// What the pointer and the toolbar do: the actions to dispatch, in order.
namespace ScreenCaptureEditorLogic {

using Actions = QList<platform::pages::Action>;

Actions pointerDown(const ScreenCaptureEditorState& s, QPointF p);
Actions pointerMove(const ScreenCaptureEditorState& s, QPointF p);
Actions pointerUp(const ScreenCaptureEditorState& s, QPointF p);
Actions rectangleTool(const ScreenCaptureEditorState& s);
Actions arrowTool(const ScreenCaptureEditorState& s);
Actions undo(const ScreenCaptureEditorState& s);

// The state after an action of the editor (each field's initial value for an
// action without payload); none for an action of another page.
std::optional<ScreenCaptureEditorState> reduce(const ScreenCaptureEditorState& s,
                                               const platform::pages::Action& a);
ScreenCaptureEditorState apply(ScreenCaptureEditorState s, const Actions& actions);

// The toolbar's top-left corner for its size and gap.
QPointF toolbarPosition(const ScreenCaptureEditorState& s,
                        const QList<platform::windows::ScreenInfo>& screens,
                        QSizeF toolbar,
                        double gap);
// The crop in pixels of the rendering: each product truncated toward zero.
QRect cropRect(const ScreenCaptureEditorState& s);
// Where an arrow drawing starts and ends, relative to the selection.
QLineF arrowLine(const DrawModel& d);

}  // namespace ScreenCaptureEditorLogic
