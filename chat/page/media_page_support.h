// What the media viewer pages share: the modal action sheet (tests put their
// own in) and closing the route that holds a page's view.
#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

class QWidget;

namespace media_pages {

using SheetItems = std::vector<std::pair<QString, QString>>;  // (key, label)
using Sheet = std::function<
    void(QWidget* parent, const SheetItems& items, std::function<void(QString)> chosen)>;

// Shows the sheet of (key, label) items over `parent`; `chosen` gets the key
// picked (nothing is called when the sheet is dismissed).
void showActionSheet(QWidget* parent, const SheetItems& items, std::function<void(QString)> chosen);
// Tests: a sheet of their own; an empty function goes back to the pop-up menu.
void setActionSheet(Sheet sheet);

// Pops the route whose content holds `view` with `result`; false when the view
// is on no navigator's stack.
bool closeHoldingRoute(QWidget* view, const QVariant& result = {});

}  // namespace media_pages
