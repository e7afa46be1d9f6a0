// The windows a view opens for a kind of its own (a favourite's detail, a
// picture): only the main window creates windows, so a secondary window asks
// it through "OPEN_WINDOW_FROM_PC", and the main window opens them under the
// veil with the kind's handle rule (the open one closes, then the new one is
// made).
#pragma once

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

namespace window_opener {

// Why the main window refuses to open `initData` for another window: a kind
// that no view asks for, or a frame key that is missing or not a real
// number. None when it may be opened.
std::optional<QString> refusal(const QVariantMap& initData);

// Opens `initData` (a kind's toInitData form) here in the main window, or
// asks the main window from a secondary one. Refused data opens nothing and
// is logged.
QCoro::Task<void> open(QVariantMap initData);

// The main window's side of "OPEN_WINDOW_FROM_PC": the created window's
// number, or -1 when the data is refused or the window cannot be made.
// `opener`, the window that asked, takes the keyboard back when the window
// made for it closes, unless a newer one of the kind took its place: no window
// manager need do it, and a picture closed by Escape leaves its favourite's
// detail ready for the next Escape.
QCoro::Task<std::int64_t> openHere(QVariantMap initData, std::int64_t opener = 0);

}  // namespace window_opener
