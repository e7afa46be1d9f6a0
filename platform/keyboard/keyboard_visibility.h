// The soft keyboard's visibility and height for the pages that make room for
// it (header only; Qt Gui). The platform's reports come from QInputMethod,
// real where a virtual keyboard exists; tests drive report() instead. One
// platform subscription serves every listener and ends with dispose().
#pragma once

#include <QGuiApplication>
#include <QInputMethod>
#include <QMetaObject>

#include <functional>
#include <map>
#include <vector>

namespace platform::keyboard {

class KeyboardVisibility {
 public:
  // visible, and the keyboard's height in logical pixels (0 when hidden).
  using Listener = std::function<void(bool visible, double height)>;

  static KeyboardVisibility& instance() {
    static KeyboardVisibility k;
    return k;
  }

  // Starts the platform subscription with the first listener; the id names it.
  int subscribe(Listener listener) {
    const int id = next_++;
    listeners_[id] = std::move(listener);
    if (!subscribed_)
      start();
    return id;
  }
  void unsubscribe(int id) { listeners_.erase(id); }
  bool hasListeners() const { return !listeners_.empty(); }
  bool subscribed() const { return subscribed_; }
  // Ends the platform subscription (listeners still there hear nothing more).
  void dispose() {
    for (auto& c : connections_)
      QObject::disconnect(c);
    connections_.clear();
    subscribed_ = false;
  }

  // A report of the platform (or of a test): every listener hears it.
  void report(bool visible, double height) {
    if (!subscribed_)
      return;
    const auto copy = listeners_;
    for (const auto& [id, l] : copy)
      l(visible, visible ? height : 0.0);
  }

 private:
  void start() {
    subscribed_ = true;
    QInputMethod* im = QGuiApplication::inputMethod();
    if (!im)
      return;
    const auto changed = [this, im] { report(im->isVisible(), im->keyboardRectangle().height()); };
    connections_.push_back(QObject::connect(im, &QInputMethod::visibleChanged, changed));
    connections_.push_back(QObject::connect(im, &QInputMethod::keyboardRectangleChanged, changed));
  }

  std::map<int, Listener> listeners_;
  std::vector<QMetaObject::Connection> connections_;
  int next_ = 1;
  bool subscribed_ = false;
};

}  // namespace platform::keyboard
