// Rows from message models: for the message list (bodies, local files, todo
// status and a later refresh of the sender's card) and for notifications.
#pragma once

#include "provider/dialogue_provider.h"

#include "platform/pages/action.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ZVMessageModel;

// The message list's action that replaces a row by the same msgid.
namespace MessageListComponentAction {
inline constexpr const char* updateMessage =
    "messageList/updateMessage";  // shared_ptr<DialogueProvider>
}  // namespace MessageListComponentAction

class MessageListComponentActionCreator {
 public:
  static platform::pages::Action updateMessage(std::shared_ptr<DialogueProvider> row);
};

class ChatConvert {
 public:
  using Dispatch = std::function<void(platform::pages::Action)>;

  // The list row of a message. With a dispatch, a sender whose local card
  // lacks a name or an avatar is fetched afterwards and the row dispatched
  // again; without one the server is never asked.
  static QCoro::Task<std::shared_ptr<DialogueProvider>> convertToProvider(
      Dispatch dispatch,
      ZVMessageModel message,
      std::optional<TodoStatus> todoStatus = std::nullopt);
  // The row of a notification text: parts, local card, no bodies.
  static QCoro::Task<std::shared_ptr<DialogueProvider>> convertToProviderInNotification(
      ZVMessageModel message);
  // Fetches the sender's card from the server first, sets the row's name and
  // avatar, and dispatches the row.
  static QCoro::Task<void> _updateCard(Dispatch dispatch,
                                       ZVMessageModel message,
                                       std::shared_ptr<DialogueProvider> row);

  // At most this many characters of a message are parsed for display.
  static constexpr qsizetype kParsedLength = 15360;
};
