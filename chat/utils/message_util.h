// The model of every new outgoing message.
#pragma once

#include <QString>

#include <cstdint>

class ZVMessageModel;

class MessageUtil {
 public:
  // A new own message, sending, with a fresh dashless version-1 id and the
  // time now; content, type, extendInfo and backupInfo are the caller's.
  static ZVMessageModel generateMessage(std::int64_t conversationType,
                                        const QString& from,
                                        const QString& to,
                                        const QString& realjid);
};
