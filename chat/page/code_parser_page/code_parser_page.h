// The full text of a code message ("page/codeParserPage", arguments {"msgId",
// "code"}): plain, selectable, scrolling sideways, lines not wrapped.
#pragma once

#include "platform/pages/page.h"

#include <QString>

#include <memory>

struct CodeParserState {
  QString code;
  QString msgId;
  CodeParserState clone() const { return *this; }
};

namespace CodeParserAction {
inline constexpr const char* action = "CodeParserAction.action";
inline constexpr const char* updateCode = "CodeParserAction.updateCode";
}  // namespace CodeParserAction

class CodeParserActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action updateCode(QString code);
};

class CodeParserPage {
 public:
  static constexpr const char* kRoute = "page/codeParserPage";
  static std::shared_ptr<platform::pages::Page<CodeParserState>> create();
};

void registerCodeParserPage();
