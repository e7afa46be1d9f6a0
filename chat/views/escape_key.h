// Escape for what lies over a window (a menu, a mode): the window's own Escape
// shortcut (the in-window key that sends the window back) would take the key
// before any widget saw it, so an application event filter asks here first.
#pragma once

#include <QEvent>
#include <QKeyEvent>

namespace escape_key {

// True for Escape without modifiers, as the shortcut's override (accepted here,
// so that the key is delivered as a press instead of running the shortcut) or as
// the press itself; `pressed` tells the press apart.
inline bool takes(QEvent* event, bool* pressed) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
    return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return false;
  event->accept();
  *pressed = type == QEvent::KeyPress;
  return true;
}

}  // namespace escape_key
