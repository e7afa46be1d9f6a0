// What the list does with single messages or a selection: revoke, resend,
// delete, forward, add a picture to the favourite stickers, the select-mode
// broadcast of the forwarding flows, and the sending of shared content.
#pragma once

#include "module/message_list/message_list_state.h"

#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace MessageListComponentAction {
inline constexpr const char* revokeMessage = "MessageListComponentAction.revokeMessage";
inline constexpr const char* deleteSelectedMsgs = "MessageListComponentAction.deleteSelectedMsgs";
inline constexpr const char* forwardMsgs = "MessageListComponentAction.forwardMsgs";
inline constexpr const char* combineForwardMsgs = "MessageListComponentAction.combineForwardMsgs";
inline constexpr const char* addSticker = "MessageListComponentAction.addSticker";
inline constexpr const char* updateSelectModeBrocast =
    "MessageListComponentAction.updateSelectModeBrocast";
}  // namespace MessageListComponentAction

// The composer's actions a resend asks for (the composer of the same page
// handles them): the payload of `rendTextImageMessage` is the row, that of
// `resendFile` {"fileParam", "msgId"} and of `resendVideo` {"videoParam", "msgId"}
// as QVariantMaps.
namespace MessageResendActions {
inline constexpr const char* rendTextImageMessage =
    "PcBottomEditorComponentAction.rendTextImageMessage";
inline constexpr const char* resendFile = "PcBottomEditorComponentAction.resendFile";
inline constexpr const char* resendVideo = "BottomEditorComponentAction.resendVideo";
}  // namespace MessageResendActions

// The composer's actions that send shared content. Payloads: `sendImage`
// {"filePath", "fileWidth", "fileHeight"}; `sendTextMessage` the text (QString);
// `shareUrlMessage` an ExtendMessageEntity; `sendVideo` {"filePath", "fileWidth",
// "fileHeight", "duration", "size", and "thumbFilePath" when there is one};
// `sendFile` {"fileSize", "filePath", "fileName", "fileMd5"}; the maps as QVariantMaps.
namespace MessageShareActions {
inline constexpr const char* sendImage = "BottomEditorComponentAction.sendImage";
inline constexpr const char* sendTextMessage = "BottomEditorComponentAction.sendTextMessage";
inline constexpr const char* shareUrlMessage = "BottomEditorComponentAction.shareUrlMessage";
inline constexpr const char* sendVideo = "BottomEditorComponentAction.sendVideo";
inline constexpr const char* sendFile = "BottomEditorComponentAction.sendFile";
// A shared file above this size is refused (it is sent from the desktop instead).
inline constexpr std::int64_t kMaxFileBytes = 335544320;  // 320 MiB
}  // namespace MessageShareActions

namespace MessageActionEffects {
// Payloads: `revokeMessage`, `resendMessage` a DialoguePtr; `deleteSelectedMsgs`,
// `forwardMsgs`, `combineForwardMsgs` DialogueRows; `addSticker` a QVariantMap
// with "imgUrl"; `updateSelectModeBrocast` the pair `updateSelectMode` takes;
// `handlerShareMessage` none (it reads and then empties `sharemessage`).
void install(platform::pages::EffectTable<MessageListComponentState>& effects);

// A failed own row sent again as it is under its own msgid: shown in the
// list, then handed to the message manager.
void sendAgainAsItIs(const DialogueProvider& row,
                     const std::function<void(const platform::pages::Action&)>& dispatch);

// The favourite-sticker key of a picture address: its last path segment
// without the extension (the whole segment when it has no dot).
QString stickerKey(const QString& imgUrl);
}  // namespace MessageActionEffects
