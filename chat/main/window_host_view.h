// The desktop shell's window host as far as the root view needs it: it shows
// the page of a MainWindowState (or the splash page without one), or the
// content route of a secondary window. A route whose page is not built shows
// nothing; secondary windows of such a route are not opened at all.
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
  static QString windowTitleText();

 private:
  WindowState state_;
};
