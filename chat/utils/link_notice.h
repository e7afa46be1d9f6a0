// What the user sees when the desktop opened nothing for an address (no browser, no
// mail program): the address, and a way to copy it to open it elsewhere.
#pragma once

#include <QString>

class QWidget;

namespace link_notice {

// Shows the notice over the window's root navigator and returns it; without a window the
// address only goes to the log and nothing is returned.
QWidget* show(const QString& address);

}  // namespace link_notice
