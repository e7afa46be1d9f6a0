// The code panel ("pcPage/sendCodePagePage", arguments {"content": text}): a
// snippet field whose text goes to the open conversation's composer as a code
// message, or, when too long for one, after a confirmation as a text file.
#pragma once

#include "platform/pages/page.h"

#include <QString>

#include <memory>

class QTextDocument;
class QWidget;

struct SendCodePageState {
  QString initialContent;
  // The snippet field's text and caret; its keyboard focus is the field's own.
  std::shared_ptr<QTextDocument> codeController;
};

namespace SendCodePageAction {
inline constexpr const char* action = "SendCodePageAction.action";
inline constexpr const char* sendSourceCode = "SendCodePageAction.sendSourceCode";
}  // namespace SendCodePageAction

class SendCodePagePage {
 public:
  static constexpr const char* kRoute = "pcPage/sendCodePagePage";
  // The longest snippet sent as a code message.
  static constexpr qsizetype kMaxCodeLength = 15360;

  static std::shared_ptr<platform::pages::Page<SendCodePageState>> create();
  // Shows the route's panel as a dialog over the window of `context`.
  static void open(QWidget* context, const QString& content);
};

// Attaches the panel to its route.
void registerSendCodePage();
