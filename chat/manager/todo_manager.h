// A to-do made from a chat message: the message with its neighbours and the conversation's
// name for the to-do creation page, and the desktop's creator page that is given them.
// Static operations; the one thing kept is which view holds the open creator, so that it
// closes with its conversation and the counts are fetched again when it closes.
#pragma once

#include "models/json_value.h"

#include "platform/pages/action.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DialogueProvider;
class QWidget;

class TodoManager {
 public:
  // {"index", "data", "msgid", "conversationName", "conversationId"} of the row's message and
  // up to ten messages on either side, oldest first; none when the message is not stored.
  static QCoro::Task<std::optional<Json>> getTodoDataFromMsg(std::shared_ptr<DialogueProvider> row);

  // The data as the JSON text handed to the page's "setTodoData": the line and paragraph
  // separators and "</" escaped, so that no splicing into a script can end it early.
  static QString todoDataText(const Json& data);

  // Opens the to-do creation page (the client configuration's "todoCreateUrl") as a
  // 500 x 330 popup centred on `window` and runs "setTodoData" in it with the row's data;
  // `dispatch` is the home page's (the record search and the group plug-in close first).
  static QCoro::Task<void> showTodoCreator(
      std::function<void(const platform::pages::Action&)> dispatch,
      QWidget* window,
      std::shared_ptr<DialogueProvider> row);

  // Closes the open creator, if any; with `keepFor`, only when it was opened for another
  // conversation.
  static QCoro::Task<void> closeTodoCreator(std::optional<QString> keepFor = std::nullopt);
  // A view closed (every view without an identifier): whether it held the creator, which is
  // forgotten then.
  static bool creatorClosed(std::optional<int> identifier);
  static void resetForTest();
  static void setCreatorForTest(int view, const QString& conversation);
};
