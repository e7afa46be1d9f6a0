#include "main/conversation_opening.h"

#include "main/app_navigator.h"
#include "models/conversation.h"
#include "utils/event_bus.h"

#include <QVariant>

void commitTemporaryConversation(const QString& id, std::int64_t conversationType) {
  EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"),
                              Conversation::temporary(id, conversationType));
}

QCoro::Task<void> openConversationPage(QString id,
                                       std::int64_t conversationType,
                                       QString untilRoute) {
  const QString page = QStringLiteral("page/conversationPage");
  const QVariantMap args{
      {"conversation", QVariant::fromValue(Conversation::temporary(id, conversationType))}};
  co_await AppNavigator::pushNamedAndRemoveUntil(page, args, untilRoute);
}
