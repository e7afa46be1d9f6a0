#include "page_pc/screen_capture_editor_page/screen_capture_editor_state.h"

#include "utils/log.h"

#include <QLineF>
#include <QRect>

#include <cmath>

namespace sce = ScreenCaptureEditorAction;
using platform::pages::Action;
using platform::pages::makeAction;

ScreenCaptureEditorState ScreenCaptureEditorState::fromArguments(
    const QVariantMap& args,
    const QList<platform::windows::ScreenInfo>& screens) {
  ScreenCaptureEditorState s;
  const auto present = [&](const char* key) {
    const QVariant v = args.value(QString::fromLatin1(key));
    return v.isValid() && !v.isNull();
  };
  if (present("captureImgPath"))
    s.captureImgPath = args.value("captureImgPath").toString();
  if (present("captureImgWidth") && present("captureImgHeight"))
    s.screenSize =
        QSizeF(args.value("captureImgWidth").toDouble(), args.value("captureImgHeight").toDouble());
  if (present("captureImgScalingFactor")) {
    s.scalingFactor = args.value("captureImgScalingFactor").toDouble();
    Log::f(QStringLiteral("screen init scale  = %1").arg(s.scalingFactor));
  }
  if (present("captureScreenId")) {
    const int id = args.value("captureScreenId").toInt();
    Log::f(QStringLiteral("screen init id  = %1").arg(id));
    for (const platform::windows::ScreenInfo& screen : screens) {
      Log::f(QStringLiteral("screen %1 frame (%2, %3, %4, %5) scale %6")
                 .arg(screen.id)
                 .arg(screen.frame.x())
                 .arg(screen.frame.y())
                 .arg(screen.frame.width())
                 .arg(screen.frame.height())
                 .arg(screen.scale));
      if (screen.id == id) {
        s.screenSize = screen.frame.size();
        s.scalingFactor = screen.scale;
      }
    }
  }
  return s;
}

namespace ScreenCaptureEditorActionCreator {
Action setSelectPosition(QPointF p) {
  return makeAction(sce::setSelectPosition, p);
}
Action setSelectPositionOrigin(QPointF p) {
  return makeAction(sce::setSelectPositionOrigin, p);
}
Action setSelectSize(QSizeF s) {
  return makeAction(sce::setSelectSize, s);
}
Action setSelectedHole(bool on) {
  return makeAction(sce::setSelectedHole, on);
}
Action setSelectingHole(MoveAction handle) {
  return makeAction(sce::setSelectingHole, handle);
}
Action setDrogPointDistance(QPointF d) {
  return makeAction(sce::setDrogPointDistance, d);
}
Action setDrawingRect(DrawType tool) {
  return makeAction(sce::setDrawingRect, tool);
}
Action setDrawRectView(QList<DrawModel> drawings) {
  return makeAction(sce::setDrawRectView, std::move(drawings));
}
Action setToolbarSelecteds(std::array<bool, 5> selected) {
  return makeAction(sce::setToolbarSelecteds, selected);
}
}  // namespace ScreenCaptureEditorActionCreator

namespace ScreenCaptureEditorLogic {
namespace {

namespace ac = ScreenCaptureEditorActionCreator;

constexpr double kSceHandleTolerance = 10;

QRectF sceSpanned(QPointF a, QPointF b) {
  return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                QSizeF(std::fabs(b.x() - a.x()), std::fabs(b.y() - a.y())));
}

template <class T>
T scePayload(const Action& a, T initial) {
  return a.hasPayload() ? a.as<T>() : initial;
}

}  // namespace

Actions pointerDown(const ScreenCaptureEditorState& s, QPointF p) {
  if (!s.selectedHole)
    return {ac::setSelectPosition(p), ac::setSelectPositionOrigin(p)};
  const double x = s.selectPosition.x(), y = s.selectPosition.y();
  const double w = s.selectSize.width(), h = s.selectSize.height();
  if (s.drawingRect != DrawType::none) {
    if (p.x() < x || p.x() > x + w || p.y() < y || p.y() > y + h)
      return {};
    QList<DrawModel> list = s.drawRectView;
    const QPointF rel = p - s.selectPosition;
    list.append(DrawModel{s.drawingRect, QRectF(rel, QSizeF(0, 0)), rel});
    return {ac::setDrawRectView(list)};
  }
  if (!s.drawRectView.isEmpty())
    return {};
  const struct {
    MoveAction handle;
    QPointF point, origin;
  } handles[] = {
      {MoveAction::topLeft, {x, y}, {x + w, y + h}},
      {MoveAction::topRight, {x + w, y}, {x, y + h}},
      {MoveAction::bottomLeft, {x, y + h}, {x + w, y}},
      {MoveAction::bottomRight, {x + w, y + h}, {x, y}},
      {MoveAction::topMid, {x + w / 2, y}, {x + w / 2, y + h}},
      {MoveAction::bottomMid, {x + w / 2, y + h}, {x + w / 2, y}},
      {MoveAction::midLeft, {x, y + h / 2}, {x + w, y + h / 2}},
      {MoveAction::midRight, {x + w, y + h / 2}, {x, y + h / 2}},
  };
  for (const auto& hd : handles) {
    if (std::fabs(p.x() - hd.point.x()) < kSceHandleTolerance &&
        std::fabs(p.y() - hd.point.y()) < kSceHandleTolerance)
      return {ac::setSelectingHole(hd.handle), ac::setSelectPositionOrigin(hd.origin)};
  }
  if (x + 10 <= p.x() && p.x() <= x + w - 10 && y + 10 <= p.y() && p.y() <= y + h - 10)
    return {ac::setDrogPointDistance(p - s.selectPosition),
            ac::setSelectingHole(MoveAction::wholeSelectedRect)};
  return {};
}

Actions pointerMove(const ScreenCaptureEditorState& s, QPointF p) {
  const QPointF o = s.selectPositionOrigin;
  if (!s.selectedHole) {
    const QRectF r = sceSpanned(o, p);
    return {ac::setSelectPosition(r.topLeft()), ac::setSelectSize(r.size())};
  }
  const double x = s.selectPosition.x(), y = s.selectPosition.y();
  const double w = s.selectSize.width(), h = s.selectSize.height();
  if (s.drawingRect == DrawType::none) {
    switch (s.selectingHole) {
      case MoveAction::topLeft:
      case MoveAction::topRight:
      case MoveAction::bottomLeft:
      case MoveAction::bottomRight: {
        const QRectF r = sceSpanned(o, p);
        return {ac::setSelectPosition(r.topLeft()), ac::setSelectSize(r.size())};
      }
      case MoveAction::topMid:
      case MoveAction::bottomMid:
        return {ac::setSelectPosition(QPointF(x, std::min(o.y(), p.y()))),
                ac::setSelectSize(QSizeF(w, std::fabs(p.y() - o.y())))};
      case MoveAction::midLeft:
      case MoveAction::midRight:
        return {ac::setSelectPosition(QPointF(std::min(o.x(), p.x()), y)),
                ac::setSelectSize(QSizeF(std::fabs(p.x() - o.x()), h))};
      case MoveAction::wholeSelectedRect: {
        const QPointF d = s.drogPointDistance;
        const double nx = p.x() - d.x(), ny = p.y() - d.y();
        const double newX = nx > 0 && nx + w < s.screenSize.width() ? nx : x;
        const double newY = ny > 0 && ny + h < s.screenSize.height() ? ny : y;
        return {ac::setSelectPosition(QPointF(newX, newY))};
      }
      case MoveAction::none:
        return {};
    }
    return {};
  }
  if (s.drawRectView.isEmpty())
    return {};
  QList<DrawModel> list = s.drawRectView;
  DrawModel& last = list.last();
  const QPointF st = last.startOffset;
  const QRectF r = last.rect;
  const QPointF rel = p - s.selectPosition;
  const double left = rel.x() < st.x() && p.x() > x ? rel.x() : (p.x() < x ? r.left() : st.x());
  const double top = rel.y() < st.y() && p.y() > y ? rel.y() : (p.y() < y ? r.top() : st.y());
  const double width =
      (rel.x() - st.x() > 0 && rel.x() > w) || p.x() < x ? r.width() : std::fabs(rel.x() - st.x());
  const double height =
      (rel.y() - st.y() > 0 && rel.y() > h) || p.y() < y ? r.height() : std::fabs(rel.y() - st.y());
  last.rect = QRectF(QPointF(left, top), QPointF(left + width, top + height));
  return {ac::setDrawRectView(list)};
}

Actions pointerUp(const ScreenCaptureEditorState& s, QPointF p) {
  if (!s.selectedHole) {
    const QRectF r = sceSpanned(s.selectPositionOrigin, p);
    return {ac::setSelectPosition(r.topLeft()), ac::setSelectSize(r.size()),
            ac::setSelectedHole(true)};
  }
  if (s.selectingHole != MoveAction::none)
    return {ac::setSelectingHole(MoveAction::none)};
  return {};
}

namespace {
Actions sceTool(const ScreenCaptureEditorState& s, DrawType tool, int button) {
  if (s.drawingRect == DrawType::none) {
    std::array<bool, 5> selected{};
    selected[static_cast<std::size_t>(button)] = true;
    return {ac::setDrawingRect(tool), ac::setToolbarSelecteds(selected)};
  }
  return {ac::setDrawingRect(DrawType::none), ac::setToolbarSelecteds({})};
}
}  // namespace

Actions rectangleTool(const ScreenCaptureEditorState& s) {
  return sceTool(s, DrawType::rect, 0);
}

Actions arrowTool(const ScreenCaptureEditorState& s) {
  return sceTool(s, DrawType::arrow, 1);
}

Actions undo(const ScreenCaptureEditorState& s) {
  if (s.drawRectView.isEmpty())
    return {};
  QList<DrawModel> list = s.drawRectView;
  list.removeLast();
  return {ac::setDrawRectView(list)};
}

std::optional<ScreenCaptureEditorState> reduce(const ScreenCaptureEditorState& state,
                                               const Action& a) {
  ScreenCaptureEditorState s = state;
  const ScreenCaptureEditorState initial;
  if (a.type == sce::setSelectPosition)
    s.selectPosition = scePayload(a, initial.selectPosition);
  else if (a.type == sce::setSelectPositionOrigin)
    s.selectPositionOrigin = scePayload(a, initial.selectPositionOrigin);
  else if (a.type == sce::setSelectSize)
    s.selectSize = scePayload(a, initial.selectSize);
  else if (a.type == sce::setSelectedHole)
    s.selectedHole = scePayload(a, initial.selectedHole);
  else if (a.type == sce::setSelectingHole)
    s.selectingHole = scePayload(a, initial.selectingHole);
  else if (a.type == sce::setDrogPointDistance)
    s.drogPointDistance = scePayload(a, initial.drogPointDistance);
  else if (a.type == sce::setDrawingRect)
    s.drawingRect = scePayload(a, initial.drawingRect);
  else if (a.type == sce::setDrawRectView)
    s.drawRectView = scePayload(a, initial.drawRectView);
  else if (a.type == sce::setToolbarSelecteds)
    s.toolbarSelecteds = scePayload(a, initial.toolbarSelecteds);
  else
    return std::nullopt;
  return s;
}

ScreenCaptureEditorState apply(ScreenCaptureEditorState s, const Actions& actions) {
  for (const Action& a : actions)
    if (auto next = reduce(s, a))
      s = *next;
  return s;
}

QPointF toolbarPosition(const ScreenCaptureEditorState& s,
                        const QList<platform::windows::ScreenInfo>& screens,
                        QSizeF toolbar,
                        double gap) {
  const double x = s.selectPosition.x(), y = s.selectPosition.y();
  const double w = s.selectSize.width(), h = s.selectSize.height();
  double m = 0;
  for (const auto& screen : screens)
    m = std::min(m, screen.frame.top());
  bool fits = true;
  for (const auto& screen : screens) {
    const double b = screen.frame.top() + screen.frame.height() + std::fabs(m);
    if (y + h < b && b < y + h + toolbar.height() + gap)
      fits = false;
  }
  const double left = x + w - toolbar.width();
  return QPointF(left, fits ? y + h + gap : y + h - toolbar.height() - gap);
}

QRect cropRect(const ScreenCaptureEditorState& s) {
  const double f = s.scalingFactor;
  const auto t = [](double v) { return static_cast<int>(std::trunc(v)); };
  return QRect(t(s.selectPosition.x() * f), t(s.selectPosition.y() * f),
               t(s.selectSize.width() * f), t(s.selectSize.height() * f));
}

QLineF arrowLine(const DrawModel& d) {
  const QRectF r = d.rect;
  // From the corner at the start point to the opposite one.
  const bool startLeft = d.startOffset.x() == r.left();
  const bool startTop = d.startOffset.y() == r.top();
  const QPointF start(startLeft ? r.left() : r.right(), startTop ? r.top() : r.bottom());
  const QPointF end(startLeft ? r.right() : r.left(), startTop ? r.bottom() : r.top());
  return QLineF(start, end);
}

}  // namespace ScreenCaptureEditorLogic
