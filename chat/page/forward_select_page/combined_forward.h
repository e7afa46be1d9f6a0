// A combined forward: several chat messages packed into one record message
// (type 666) per target. The compact list goes to the file service for the
// share page, the full list travels inside the record or, when it is larger
// than the navigation's threshold, as an uploaded file named by its MD5.
#pragma once

#include "models/conversation.h"
#include "models/share_message_entity.h"
#include "models/transpond_message/transpond_message_entity.h"
#include "provider/dialogue_provider.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ZVMessageModel;

namespace CombinedForward {

using Rows = std::vector<std::shared_ptr<DialogueProvider>>;
// Hands a message built here to the message list that shows its conversation.
using ShowInList = std::function<void(const ZVMessageModel&)>;

// The record title from the conversation the messages come from (local cards
// only): "<group>的聊天记录", "<peer>和<own>的聊天记录", "<peer>的聊天记录" or
// "<own>的聊天记录".
QCoro::Task<QString> recordTitle(Conversation current, Rows msgs);

// The "descTranspond" text: a JSON array of at most three summary lines.
QString summary(const Rows& msgs);

// The compact entry and the full entry of one message.
ShareMessageEntity compactEntry(const DialogueProvider& row);
TranspondExtendEntity fullEntry(const DialogueProvider& row);

// The share link of an uploaded compact list; empty without a share page.
QString shareLink(const QString& compactUrl, const std::optional<QString>& sharePage);

// The record message of a card for one target.
ZVMessageModel recordMessage(const TranspondMessageEntity& card, const Conversation& target);

// Builds, uploads and sends the record to every target, in selection order;
// each target's record is handed to `sent` once it went to the message
// manager. The forward's two files are its own (named after its view id) and
// are removed when it ends, whatever the outcome. Returns the number of
// records sent.
QCoro::Task<int> send(Rows msgs,
                      std::vector<Conversation> targets,
                      QString title,
                      ShowInList showInList,
                      std::function<void(const Conversation&)> sent = nullptr);

}  // namespace CombinedForward
