// The main window's application menu (a menu bar inside the window) and the
// casting entry's dialog.
#pragma once

#include <QString>

class QMenuBar;
class QWidget;
class MainWindowController;

namespace main_window_menu {

// The menu: "Zorvi", "编辑", "窗口", "工具" and "系统". The edit entries act on
// the widget with the keyboard focus; `editEntries` says a native web view has it.
QMenuBar* build(MainWindowController& controller, QWidget* window, bool editEntries);

enum class EditKind { copy, paste, cut, selectAll };
// Whether an edit entry can act on `focus`: on a text field by its selection,
// its read-only flag and the clipboard; on anything else while a web view has
// the focus.
bool editAvailable(EditKind kind, const QWidget* focus, bool webViewFocused);

// The casting service's enterprise code: the setting "cast_enterprise_code",
// "547392" unless configured.
QString castEnterpriseCode();
// Puts the code on the clipboard and asks whether to start the casting program.
void showCastingDialog(QWidget* parent);

}  // namespace main_window_menu
