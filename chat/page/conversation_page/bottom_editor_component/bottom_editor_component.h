// The composer of the mobile conversation screen: a row of the panel button,
// the text input, the emoticon button and "+" or send, a quote bar above it
// and a panel area below that holds, by the panel mode, nothing, room for the
// soft keyboard, the tool panel or the emoticon panel. It sends typed text
// (with a pending quote and @ mentions), emoticons, shared text and links, and
// pictures and files, and keeps a conversation's draft while it is closed.
#pragma once

#include "manager/at_manager/at_manager.h"
#include "models/conversation.h"
#include "page/conversation_page/bottom_editor_component/emotion_manager_component/emotion_manager_component.h"

#include "platform/pages/page.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include <QPlainTextEdit>

enum class BottomEditState { hide = 0, keyboard = 1, options = 2, emotion = 3 };

// The input's text and selection, shared by every copy of the state: the
// view attaches its text field, the effects read and change it through here.
class BottomEditorTextController : public AtManager::TextController {
 public:
  void attach(QPlainTextEdit* edit);
  QPlainTextEdit* edit() const { return edit_.data(); }
  QString text() const;
  void setText(const QString& text);
  // The smaller end of the selection, -1 without a field.
  int selectionStart() const;
  int selectionEnd() const;
  void replace(int start, int end, const QString& text) override;
  void setCursor(int position) override;
  void requestFocus();
  // Set while the program changes the text, so that only typed changes go to
  // the mention handler.
  bool programChange = false;

 private:
  QPointer<QPlainTextEdit> edit_;
  QString detached_;  // the text before a field is attached (and after it went)
};

struct DialogueToolListState {
  double keyBoardHeight = 280.0;
  std::shared_ptr<Conversation> conversation;
  int bottomHeightInset = 0;
};

// The emoticon panel's and the tool panel's states live behind pointers: a
// keyboard height change reaches the objects every copy shares.
struct BottomEditorComponentState {
  BottomEditState bottomEditState = BottomEditState::hide;
  std::shared_ptr<BottomEditorTextController> textController =
      std::make_shared<BottomEditorTextController>();
  std::shared_ptr<DialogueToolListState> toolListState = std::make_shared<DialogueToolListState>();
  std::shared_ptr<EmotionManagerState> emotionState = std::make_shared<EmotionManagerState>();
  std::shared_ptr<Conversation> conversation;
  QString editContent;
  double keyBoardHeight = 0.0;
  QString lastContent;
  QString refContent;
  QString refShowContent;
  int bottomHeightInset = 0;
  // The event registrations made at start (empty before and after).
  std::shared_ptr<std::vector<std::pair<QString, std::uint64_t>>> eventCallback =
      std::make_shared<std::vector<std::pair<QString, std::uint64_t>>>();

  BottomEditorComponentState clone() const { return *this; }
};

namespace BottomEditorComponentAction {
inline constexpr const char* action = "BottomEditorComponentAction.action";
inline constexpr const char* addListState = "BottomEditorComponentAction.addListState";
inline constexpr const char* editContentChanged = "BottomEditorComponentAction.editContentChanged";
inline constexpr const char* updateKeyboardHeight =
    "BottomEditorComponentAction.updateKeyboardHeight";
inline constexpr const char* updateLastContent = "BottomEditorComponentAction.updateLastContent";
inline constexpr const char* updateRefContent = "BottomEditorComponentAction.updateRefContent";
inline constexpr const char* updateRefShowContent =
    "BottomEditorComponentAction.updateRefShowContent";
inline constexpr const char* onSubmitted = "BottomEditorComponentAction.onSubmitted";
inline constexpr const char* onEmoticonClick = "BottomEditorComponentAction.onEmoticonClick";
inline constexpr const char* sendImage = "BottomEditorComponentAction.sendImage";
inline constexpr const char* sendVideo = "BottomEditorComponentAction.sendVideo";
inline constexpr const char* sendFile = "BottomEditorComponentAction.sendFile";
inline constexpr const char* resendImage = "BottomEditorComponentAction.resendImage";
inline constexpr const char* resendVideo = "BottomEditorComponentAction.resendVideo";
inline constexpr const char* resendFile = "BottomEditorComponentAction.resendFile";
inline constexpr const char* deleteEditContent = "BottomEditorComponentAction.deleteEditContent";
inline constexpr const char* shareUrlMessage = "BottomEditorComponentAction.shareUrlMessage";
// The list's share of a text dispatches this name.
inline constexpr const char* shareTextMessage = "BottomEditorComponentAction.sendTextMessage";
inline constexpr const char* applyDraftContent = "BottomEditorComponentAction.applyDraftContent";
// The revoked-message row broadcasts it with the revoked text.
inline constexpr const char* reEditRevoke = "bottomEditor/reEditRevoke";
}  // namespace BottomEditorComponentAction

namespace BottomEditorComponentActionCreator {
platform::pages::Action addListState(BottomEditState mode);
platform::pages::Action editContentChanged(const QString& text);
platform::pages::Action updateKeyboardHeight(double height);
platform::pages::Action updateLastContent(const QString& text);
platform::pages::Action updateRefContent(const QString& text);
platform::pages::Action updateRefShowContent(const QString& text);
platform::pages::Action onSubmitted(const QVariantMap& payload);
platform::pages::Action sendImage(const QVariantMap& request);
platform::pages::Action sendFile(const QVariantMap& request);
platform::pages::Action sendTextMessage(const QString& text);
platform::pages::Action reEditRevoke(const QString& text);
}  // namespace BottomEditorComponentActionCreator

class BottomEditorComponent {
 public:
  static constexpr int kMaxTextLength = 5120;  // UTF-16 code units
  static std::shared_ptr<const platform::pages::Component<BottomEditorComponentState>> create();

  // The panel mode a control leads to from `current` (the transitions of the
  // panel button, "+" and the emoticon button).
  enum class Control { panelButton, plusButton, emoticonButton, input };
  static BottomEditState nextMode(Control control, BottomEditState current);
  // The height of the panel area in a mode.
  static int panelHeight(const BottomEditorComponentState& s);
};

// The composer's panel states inside its own state.
platform::pages::Connector<BottomEditorComponentState, EmotionManagerState>
EmotionManagerComponentConnector();
platform::pages::Connector<BottomEditorComponentState, DialogueToolListState>
DialogueToolListConnector();
