// The desktop shell's window host as far as the root view needs it: it shows
// the page of a MainWindowState (or the main window's home without one), or the
// content route of a secondary window (or that window's home while its page is
// not built).
#pragma once

#include "window/window_states.h"

#include <QWidget>

class WindowHostView : public QWidget {
 public:
  explicit WindowHostView(WindowState state, QWidget* parent = nullptr);
  const WindowState& state() const { return state_; }
  // The window class shown ("MainWindow" for the main window's home).
  QString shownClass() const;
  // The title of the desktop window that holds this host.
  QString windowTitleText() const;

 private:
  QWidget* makeHome(const QString& kind);
  WindowState state_;
};
