// The desktop composer's state and actions.
#pragma once

#include "manager/at_manager/at_manager.h"
#include "models/result/group_member.h"
#include "page_pc/home_page_pc/utils_bar/utils_bar_component.h"

#include "platform/pages/action.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

class Conversation;
class CustomExtendTextSelectionControls;
struct EmotionTap;
class QuillController;

struct PcBottomEditorComponentState {
  bool isDisposed = false;
  // Made at the composer's first start (and again after a disposal).
  std::shared_ptr<QuillController> quillController;
  std::shared_ptr<Conversation> conversation;
  // The editor's copy, cut and paste; made at the first start.
  std::shared_ptr<CustomExtendTextSelectionControls> customExtendTextSelectionControls;
  // The tool bar's state (its text follows every change of the editor).
  UtilsBarComponentState utilsBarComponentState;
  QString lastContent;
  QString refContent;
  QString refShowContent;
  bool isShowSendButton = false;
  int sendMessageHotKey = 0;
  // Members of the open group as the local store lists them (owner first,
  // then administrators, then members); null outside a group and until the
  // store has answered after a switch.
  std::shared_ptr<const std::vector<GroupMember>> groupMembers;
  std::vector<GroupMember> atList;
  int atListCurIndex = 0;
  // Scroll position of the @-member list, in pixels.
  double atListScrollOffset = 0;
};

namespace PcBottomEditorComponentAction {
inline constexpr const char* action = "PcBottomEditorComponentAction.action";
inline constexpr const char* updateConversation =
    "PcBottomEditorComponentAction.updateConversation";
inline constexpr const char* setConversation = "PcBottomEditorComponentAction.setConversation";
inline constexpr const char* applyDraftContent = "PcBottomEditorComponentAction.applyDraftContent";
inline constexpr const char* updateLastContent = "PcBottomEditorComponentAction.updateLastContent";
inline constexpr const char* updateRefContent = "PcBottomEditorComponentAction.updateRefContent";
inline constexpr const char* updateRefShowContent =
    "PcBottomEditorComponentAction.updateRefShowContent";
inline constexpr const char* setShowSendButton = "PcBottomEditorComponentAction.setShowSendButton";
inline constexpr const char* setSendMessageHotkey =
    "PcBottomEditorComponentAction.setSendMessageHotkey";
inline constexpr const char* onSubmitted = "PcBottomEditorComponentAction.onSubmitted";
inline constexpr const char* rendTextImageMessage =
    "PcBottomEditorComponentAction.rendTextImageMessage";
inline constexpr const char* textToFileSend = "PcBottomEditorComponentAction.textToFileSend";
inline constexpr const char* sendSourceCode = "PcBottomEditorComponentAction.sendSourceCode";
inline constexpr const char* onEmoticonClick = "PcBottomEditorComponentAction.onEmoticonClick";
inline constexpr const char* onPasteImageFromClipboard =
    "PcBottomEditorComponentAction.onPasteImageFromClipboard";
inline constexpr const char* sendFile = "PcBottomEditorComponentAction.sendFile";
inline constexpr const char* resendFile = "PcBottomEditorComponentAction.resendFile";
// startAtListTimer and stopAtListTimer come with the mention handlers.
inline constexpr const char* showAndUpdateAtList =
    "PcBottomEditorComponentAction.showAndUpdateAtList";
inline constexpr const char* updateAtListIndex = "PcBottomEditorComponentAction.updateAtListIndex";
inline constexpr const char* chooseAtListMemberByIndex =
    "PcBottomEditorComponentAction.chooseAtListMemberByIndex";
// The composer's own: a fresh controller at a start, the disposal mark, the
// @-list's scroll position and the open group's members.
inline constexpr const char* setQuillController =
    "PcBottomEditorComponentAction.setQuillController";
inline constexpr const char* setSelectionControls =
    "PcBottomEditorComponentAction.setSelectionControls";
inline constexpr const char* setDisposed = "PcBottomEditorComponentAction.setDisposed";
inline constexpr const char* setAtListScrollOffset =
    "PcBottomEditorComponentAction.setAtListScrollOffset";
// The open group's members, loaded at every switch.
inline constexpr const char* setGroupMembers = "PcBottomEditorComponentAction.setGroupMembers";
}  // namespace PcBottomEditorComponentAction

class PcBottomEditorComponentActionCreator {
 public:
  using Action = platform::pages::Action;
  static Action updateConversation(std::shared_ptr<Conversation> c);
  static Action setConversation(std::shared_ptr<Conversation> c);
  static Action applyDraftContent();
  static Action updateLastContent(const QString& text);
  static Action updateRefContent(const QString& text);
  static Action updateRefShowContent(const QString& text);
  static Action setShowSendButton(bool show);
  static Action setSendMessageHotkey(int key);
  static Action onSubmitted(const QString& text);  // {"textString": text}
  static Action textToFileSend(const QString& text);
  static Action sendSourceCode(const QString& text);
  // What the emoticon panel reports: {"emotionEntity", "pkgId", "type"}.
  static Action onEmoticonClick(const EmotionTap& tap);
  static Action onPasteImageFromClipboard(const QVariantList& entries);
  static Action sendFile(const QVariantMap& file);
  // `sendFile` of a file on disk: its formatted size, path, name (after the
  // last "/") and MD5.
  static Action sendFileAt(const QString& path);
  static Action resendFile(const QVariantMap& fileParam, const QString& msgId);
  static Action startAtListTimer(int offset);
  static Action stopAtListTimer();
  static Action showAndUpdateAtList(std::vector<GroupMember> members);
  static Action updateAtListIndex(int index);
  static Action chooseAtListMemberByIndex(int index);
  static Action setGroupMembers(std::shared_ptr<const std::vector<GroupMember>> members);
};
