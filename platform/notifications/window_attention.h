// The attention request of a desktop window: the urgency hint of its top-level
// window (ICCCM WM_HINTS) on X11, which taskbars and docks show by flashing the
// entry until the user comes to the window. Without an X11 window it does nothing.
#pragma once

class QWidget;

namespace platform::notifications {

// Sets the urgency hint; returns whether an X11 window took it.
bool requestAttention(QWidget* window);
// Clears it again; returns whether an X11 window took it.
bool cancelAttention(QWidget* window);
// Whether the window's urgency hint is set (false without an X11 window).
bool attentionRequested(QWidget* window);

}  // namespace platform::notifications
