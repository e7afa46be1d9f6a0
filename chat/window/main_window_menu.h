// The main window's application menu (a menu bar inside the window) and the
// casting entry's dialog.
#pragma once

#include <QString>

class QMenuBar;
class QWidget;
class MainWindowController;

namespace main_window_menu {

// The menu: "App", "Window", "工具" and "系统". `editEntries` gives "Copy",
// "Paste" and "Cut" their actions; otherwise they are inactive.
QMenuBar* build(MainWindowController& controller, QWidget* window, bool editEntries);

// The casting service's enterprise code: the setting "cast_enterprise_code",
// "547392" unless configured.
QString castEnterpriseCode();
// Puts the code on the clipboard and asks whether to start the casting program.
void showCastingDialog(QWidget* parent);

}  // namespace main_window_menu
