// The tool row above the composer's text field: emoticons, the two screen
// captures, file sending, the code panel, the history pane and the open
// group's own buttons. It also fetches a group's plug-ins on every switch and
// hands the title bar its share.
#pragma once

#include "models/request/models/im_group_muc_plugin.h"
// What the emoticon page broadcasts when the user picks a package.
#include "page/conversation_page/bottom_editor_component/emotion_manager_component/emotion_manager_component.h"
#include "page_pc/send_code_page_page/send_code_page_page.h"
#include "tools/file_util.h"
#include "utils/emotion/emotion_map.h"

#include "platform/pages/page.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Conversation;
struct PcBottomEditorComponentState;

struct UtilsBarComponentState {
  // The composer's conversation, copied in by the connector on every read.
  std::shared_ptr<Conversation> conversation;
  std::vector<ImGroupMucPlugin> extraButtons;
  // The composer's plain text without its final line break.
  QString editorText;
  std::optional<EmotionMap> currentEmotionMap;
  SendCodePageState sendCodePageState;
};

namespace UtilsBarComponentAction {
inline constexpr const char* setConversation = "utilsBar/setConversation";  // ConversationPtr
inline constexpr const char* setExtraButtons =
    "utilsBar/setExtraButtons";  // std::vector<ImGroupMucPlugin>
inline constexpr const char* updateCurrentEmotion =
    "utilsBar/updateCurrentEmotion";  // std::optional<EmotionMap>
inline constexpr const char* updateConversation = "utilsBar/updateConversation";  // ConversationPtr
// The bar's own: a fresh code-panel state for every opening.
inline constexpr const char* resetSendCodePageState = "utilsBar/resetSendCodePageState";
}  // namespace UtilsBarComponentAction

class UtilsBarComponentActionCreator {
 public:
  static platform::pages::Action setConversation(std::shared_ptr<Conversation> c);
  static platform::pages::Action setExtraButtons(std::vector<ImGroupMucPlugin> plugins);
  static platform::pages::Action updateCurrentEmotion(std::optional<EmotionMap> emotion);
  static platform::pages::Action updateConversation(std::shared_ptr<Conversation> c);
};

class UtilsBarComponent {
 public:
  static constexpr int kHeight = 44;
  static constexpr const char* kEmotionRoute = "pcPage/emotionPage";
  static std::shared_ptr<const platform::pages::Component<UtilsBarComponentState>> create();
  // The system file picker the file button opens (tests put their own in;
  // an empty function goes back to the system's).
  static void setFilePicker(std::function<std::optional<ZVFile>()> picker);
};

platform::pages::Connector<PcBottomEditorComponentState, UtilsBarComponentState>
UtilsBarConnector();
