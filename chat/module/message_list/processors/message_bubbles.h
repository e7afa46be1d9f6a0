// The painted bubbles of file, video and code rows inside the message cell:
// their size, their drawing and what a click on them does.
#pragma once

#include "provider/dialogue_provider.h"

#include "platform/pages/action.h"

#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

class MessageBubbles {
 public:
  using Dispatch = std::function<void(platform::pages::Action)>;
  // The content size of a row drawn here; none for rows drawn as text.
  static std::optional<QSize> contentSize(const DialogueProvider& row);
  // Whether the row has no bubble background (a video's thumbnail).
  static bool isBare(const DialogueProvider& row);
  static void paint(QPainter* p,
                    const DialogueProvider& row,
                    const QRect& content,
                    const QWidget* w);
  // A click at `pos` (cell coordinates) inside the content rect; false when
  // the click is not one of these bubbles'. `inViewer`: the bubble is in a
  // combined record's viewer, whose rows change there and are not stored.
  static bool click(std::shared_ptr<DialogueProvider> row,
                    const QRect& content,
                    const QPoint& pos,
                    Dispatch dispatch,
                    QWidget* context,
                    bool inViewer = false);
};
