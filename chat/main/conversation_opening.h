// Opening a conversation known only by its id (links, QR codes, native
// senders): the event the desktop home answers, and the conversation page.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>

// Commits "create_temp_and_scrollto_session" with the conversation.
void commitTemporaryConversation(const QString& id, std::int64_t conversationType);
// Removes every route above `untilRoute` and pushes "page/conversationPage".
QCoro::Task<void> openConversationPage(QString id,
                                       std::int64_t conversationType,
                                       QString untilRoute);
