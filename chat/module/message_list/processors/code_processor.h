// Source-code messages (type 64): the card in the list and the dialog that
// shows the whole code highlighted and selectable.
#pragma once

#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include <string>

class QWidget;
struct HighlightedCode;

class CodeMessageProcessor {
 public:
  static constexpr const char* kTitle = "[代码段]";
  // The card's text: at most the first two lines of the code.
  static QString cardLines(const QString& code);
  // The code a message carries: "Code" of its extension data when that is a
  // map with a non-empty "Code", else its content. `extensionIsJson` (when
  // given) tells whether non-empty extension data decoded at all.
  static QString codeOf(const QString& content,
                        const std::string& extendInfo,
                        bool* extensionIsJson = nullptr);
  // The code of a stored message: "Code" of its extension data when that is
  // a map with a non-empty "Code", else its content; "" when it is gone.
  // Throws std::runtime_error for extension data that is not JSON.
  static QCoro::Task<QString> _getSourceCode(std::string msgid);
  // The code of a stored message (its extension's "Code" when given, else its
  // content); none for a message not stored.
  static QCoro::Task<std::optional<QString>> storedSourceCode(std::string msgid);
  // Shows the dialog over `context`'s window; an empty code shows nothing.
  static QCoro::Task<void> pcShowSourceCode(QWidget* context, std::string msgid);
  // The dialog for `code` over `context`'s window; an empty code shows nothing.
  static void showCode(QWidget* context, const QString& code);
  // The dialog's content: header with the close icon and the title above the
  // dark, read-only, selectable code panel.
  static QWidget* _getSendCodePageView(const HighlightedCode& text, QWidget* context);
  // What the favourites viewer uses too: a new parser's highlighted text.
  static HighlightedCode _getHightLightText(const QString& code);
};
