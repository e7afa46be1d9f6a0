// Shared rules of the receive side: the names under which headers are filed.
#pragma once

#include "models/zv_message_model.h"
#include "network/message.pb.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <map>

class ProtobufParseUtil {
 public:
  // The header name of a defined key ("extendInfo", "read_type", ...).
  static QString getKeyForDefineKey(zorvi::im::StringHeaderType key);
  // The header map of a chat message's body: a defined key by its name (or the
  // header's key when the name is empty), else the header's own key; the last wins.
  static std::map<QString, QString> getHeadersDicForHeaders(const zorvi::im::XmppMessage& message);

  // The models of received messages (payloads that do not decode throw
  // ProtobufParseException; a revoke record that is not JSON throws too).
  static ZVMessageModel parseReceiveChatMessage(const zorvi::im::ProtoMessage& message,
                                                std::int64_t readFlag);
  static ZVMessageModel parseReceiveGroupMessage(const zorvi::im::ProtoMessage& message);
  static ZVMessageModel parseReadMarkMessage(const zorvi::im::ProtoMessage& message);
  static QCoro::Task<ZVMessageModel> parseRevokeMessage(zorvi::im::ProtoMessage message);
};
