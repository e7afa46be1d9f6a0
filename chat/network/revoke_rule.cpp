#include "network/revoke_rule.h"

#include "models/zv_message_model.h"
#include "utils/jid_parse_util.h"

bool RevokeRule::appliesTo(const ZVMessageModel& revoke,
                           const std::string& storedFrom,
                           const std::string& storedConversation) {
  auto bare = [](const std::string& jid) {
    return JidParseUtil::parseUserAndDomain(QString::fromStdString(jid));
  };
  const QString sender = bare(revoke.mFrom.value_or(std::string()));
  const QString conversation = bare(revoke.xmppid.value_or(std::string()));
  return !sender.isEmpty() && !conversation.isEmpty() && bare(storedFrom) == sender &&
         bare(storedConversation) == conversation;
}
