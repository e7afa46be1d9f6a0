// A standard alert over Qt's message box: one message, an informative text, buttons in order.
// As a sheet it is modal to its window only and answers through a callback; the first button
// ends it with 1000, the second with 1001, and so on; closing it otherwise ends it with 0.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

namespace platform::alerts {

constexpr int kFirstButtonResponse = 1000;

enum class AlertStyle { informational, warning, critical };

struct Alert {
  QString message;          // the bold first line
  QString informativeText;  // the line under it
  QStringList buttons;      // left to right as the user reads them; one "OK" when empty
  AlertStyle style = AlertStyle::informational;
};

// Opens `alert` as a sheet on `window` (application-modal without one) and returns at once;
// `completion` runs on the main thread with the response. The box deletes itself when it ends.
QMessageBox* BeginSheet(QWidget* window, const Alert& alert, std::function<void(int)> completion);

// Runs `alert` modally and returns the response.
int RunModal(QWidget* parent, const Alert& alert);

}  // namespace platform::alerts
