// How the chat client's lists scroll: a drag moves the content only when it
// comes from a trackpad (a mouse drag selects, a touch screen is not a drag
// device here), and a controller that reads and sets the offset.
#pragma once

#include <QInputDevice>
#include <QPointer>

#include <set>

class QAbstractScrollArea;
class QScrollBar;

class CustomScrollBehavior {
 public:
  std::set<QInputDevice::DeviceType> dragDevices() const {
    return {QInputDevice::DeviceType::TouchPad};
  }
  bool isDragDevice(const QInputDevice* device) const;
  // Makes `area` follow the touch drags of the drag devices (the content moves
  // with the fingers) and ignore touch drags of every other device.
  void applyTo(QAbstractScrollArea* area) const;
};

// The offset of one attached scrolling view, in logical pixels.
class AdjustableScrollController {
 public:
  void attach(QAbstractScrollArea* area);
  void detach();
  bool hasClients() const { return !area_.isNull(); }
  // Throw std::logic_error without an attached view.
  double offset() const;
  double maxScrollExtent() const;
  // Moves to `value`, kept within [0, maxScrollExtent].
  void jumpTo(double value);

 private:
  QScrollBar* bar() const;
  QPointer<QAbstractScrollArea> area_;
};
