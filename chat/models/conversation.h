// A conversation-list row as other parts open it: the desktop home opens the
// conversation it is handed (event "create_temp_and_scrollto_session", route
// argument "conversation" of the conversation page).
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

struct Conversation {
  QString id;
  QString lastMessage;
  std::int64_t lastMessageTime = 0;
  QString title;
  QString avatar;
  QString realJid;
  std::int64_t unreadCount = 0;
  // 0 one-to-one, 1 group, 2 and 3 the kinds of the native chat types 17 and 132.
  std::int64_t conversationType = 0;

  // A conversation known only by its id, as links and notifications name it.
  static Conversation temporary(const QString& id, std::int64_t type) {
    Conversation c;
    c.id = id;
    c.realJid = id;
    c.conversationType = type;
    return c;
  }

  // One line for the log.
  QString describe() const {
    return QStringLiteral("Conversation(id: %1, realJid: %2, type: %3)")
        .arg(id, realJid)
        .arg(conversationType);
  }

  bool operator==(const Conversation&) const = default;
};

Q_DECLARE_METATYPE(Conversation)
