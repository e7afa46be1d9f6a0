// Only a message's own sender may revoke it, and only in its conversation.
#include "network/revoke_rule.h"

#include "models/zv_message_model.h"

#include <gtest/gtest.h>

namespace {

TEST(RevokeRule, AppliesOnlyToTheSendersOwnMessageInItsConversation) {
  struct Case {
    const char* what;
    std::string sender, conversation;  // of the revoke
    std::string storedFrom, storedConversation;
    bool applies;
  };
  const std::vector<Case> cases = {
      {"the sender, there", "bob@d1", "bob@d1", "bob@d1", "bob@d1", true},
      {"a resource on the stored sender", "bob@d1", "bob@d1", "bob@d1/phone", "bob@d1", true},
      {"the user's own message from another device", "me@d1", "bob@d1", "me@d1", "bob@d1", true},
      {"a group member's own message", "carol@d1", "g@conference.d1", "carol@d1", "g@conference.d1",
       true},
      {"someone else's message", "carol@d1", "carol@d1", "bob@d1", "bob@d1", false},
      {"another member's message in a group", "carol@d1", "g@conference.d1", "bob@d1",
       "g@conference.d1", false},
      {"the sender's message in another conversation", "bob@d1", "bob@d1", "bob@d1",
       "g@conference.d1", false},
      {"the peer revoking the user's message", "bob@d1", "bob@d1", "me@d1", "bob@d1", false},
      {"no sender", "", "bob@d1", "", "bob@d1", false},
      {"no conversation", "bob@d1", "", "bob@d1", "", false},
  };
  for (const Case& c : cases) {
    ZVMessageModel revoke;
    revoke.mFrom = c.sender;
    revoke.xmppid = c.conversation;
    EXPECT_EQ(RevokeRule::appliesTo(revoke, c.storedFrom, c.storedConversation), c.applies)
        << c.what;
  }
}

}  // namespace
