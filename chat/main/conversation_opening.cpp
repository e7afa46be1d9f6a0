#include "main/conversation_opening.h"

#include "utils/log.h"

// The conversation model comes with the message store; until it is part of
// the client nothing can be handed on, and the line says so.
void commitTemporaryConversation(const QString& id, std::int64_t conversationType) {
  Log::w(QStringLiteral("服务未接入: Conversation model, create_temp_and_scrollto_session %1 type %2")
             .arg(id)
             .arg(conversationType));
}

QCoro::Task<void> openConversationPage(QString id, std::int64_t conversationType, QString untilRoute) {
  Log::w(QStringLiteral("服务未接入: Conversation model, page/conversationPage %1 type %2 above %3")
             .arg(id)
             .arg(conversationType)
             .arg(untilRoute));
  co_return;
}
