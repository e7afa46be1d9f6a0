// Whether a received revoke may change a message: only the message's own
// sender may revoke it, and only in the conversation it was sent in.
#pragma once

#include <string>

class ZVMessageModel;

namespace RevokeRule {
// `revoke` carries the revoking user (mFrom) and its conversation (xmppid), as
// the revoke parser fills them; the other two are the stored message's.
bool appliesTo(const ZVMessageModel& revoke,
               const std::string& storedFrom,
               const std::string& storedConversation);
}  // namespace RevokeRule
