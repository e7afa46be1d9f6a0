#include "utils/message_util.h"

#include "models/zv_message_model.h"
#include "platform/async/clock.h"
#include "tools/uuid_v1.h"

ZVMessageModel MessageUtil::generateMessage(std::int64_t conversationType,
                                            const QString& from,
                                            const QString& to,
                                            const QString& realjid) {
  ZVMessageModel m;
  m.msgid = uuidV1Hex().toStdString();
  m.xmppid = to.toStdString();
  m.conversationType = conversationType;
  m.platform = 1;
  m.mFrom = from.toStdString();
  m.mTo = to.toStdString();
  m.status = 1;
  m.direction = 1;
  m.readFlag = 0;
  m.time = platform::async::Clock::current().wallMs();
  m.realjid = realjid.toStdString();
  m.isCarbon = false;
  m.isAutoReply = false;
  return m;
}
