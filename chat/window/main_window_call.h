// A window method of the main window, asked from any window: a secondary
// window sends it through the hub; the main window itself (a page opened by
// route there, and the page tests) runs the same handler in place.
#pragma once

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>

namespace main_window_call {

// The answer; none when the call failed (logged) or answered nothing.
QCoro::Task<std::optional<QVariant>> call(QString name, QVariant argument = QVariant());

}  // namespace main_window_call
