// "Signed in on a computer" for a phone user ("page/PcLoginedInPage"): the
// button opens the file-transfer conversation of the own domain.
#pragma once

#include "models/conversation.h"

#include "platform/pages/page.h"

#include <memory>

struct PcLoginedInState {
  PcLoginedInState clone() const { return {}; }
};

namespace PcLoginedInAction {
inline constexpr const char* action = "PcLoginedInAction.action";
}

class PcLoginedInPage {
 public:
  static constexpr const char* kRoute = "page/PcLoginedInPage";
  static std::shared_ptr<platform::pages::Page<PcLoginedInState>> create();
  // The file-transfer conversation the button opens.
  static Conversation fileTransferConversation();
};

void registerPcLoginedInPage();
