// The composer's effects that send (text, mentions, quotes, pictures in text,
// big emoticons, code, files, text as a file) and paste.
#pragma once

#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"

#include <QCoro/QCoroTask>

class ZVMessageModel;

namespace PcBottomEditorEffects {

void addSendEffects(platform::pages::EffectTable<PcBottomEditorComponentState>& effects);
void addPasteEffects(platform::pages::EffectTable<PcBottomEditorComponentState>& effects);

// Sends the text as a ".text" file (the too-long text, "send_text_with_file").
QCoro::Task<void> textToFileSend(PcBottomEditorContext ctx, QString text);
// A new own message of the open conversation.
ZVMessageModel newMessage(const PcBottomEditorComponentState& s);

}  // namespace PcBottomEditorEffects
