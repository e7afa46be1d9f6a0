// The desktop emoticon pop-up ("pcPage/emotionPage", arguments
// {"curEmotion": the package shown last}): the emoticon panel in its slot
// "Emotion"; a tap goes to the desktop composer.
#pragma once

#include "page/conversation_page/bottom_editor_component/emotion_manager_component/emotion_manager_component.h"

struct EmotionState {
  EmotionManagerState emotionManagerState;
};

namespace EmotionAction {
inline constexpr const char* action = "EmotionAction.action";
}

class EmotionPage {
 public:
  static constexpr const char* kRoute = "pcPage/emotionPage";
  static std::shared_ptr<platform::pages::Page<EmotionState>> create();
};

platform::pages::Connector<EmotionState, EmotionManagerState>
EmotionManagerComponentConnectorForPage();

// Attaches the pop-up to its route.
void registerEmotionPage();
