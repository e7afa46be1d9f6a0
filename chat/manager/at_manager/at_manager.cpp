#include "manager/at_manager/at_manager.h"

#include "models/conversation.h"

AtManager& AtManager::instance() {
  static AtManager manager;
  return manager;
}

void AtManager::intAtInfoHander(TextController* controller,
                                const Conversation* conversation,
                                std::function<void()> requestFocus,
                                Dispatch dispatch) {
  if (!conversation || conversation->chatType.value_or(0) != 1)
    return;
  std::shared_ptr<AtInfoHandler> handler = getAtInfoHandler(conversation->id);
  if (!handler)
    handler = std::make_shared<AtInfoHandler>(conversation->id);
  const auto focus = [requestFocus] {
    if (requestFocus)
      requestFocus();
  };
  handler->setInsertText(
      [controller, focus, dispatch](const QString& text, int start, int end, int) {
        focus();
        if (controller) {
          controller->replace(start, end, text);
          controller->setCursor(start + static_cast<int>(text.size()));
        }
        if (dispatch)
          dispatch(platform::pages::makeAction(PcBottomEditorComponentAction::stopAtListTimer));
      });
  handler->setDeleteText([controller, focus](int start, int length) {
    focus();
    if (controller) {
      controller->replace(start, start + length, QString());
      controller->setCursor(start);
    }
  });
  handler->setStartList([dispatch](const QString&, int position) {
    if (dispatch)
      dispatch(
          platform::pages::makeAction(PcBottomEditorComponentAction::startAtListTimer, position));
  });
  handler->setStopList([dispatch] {
    if (dispatch)
      dispatch(platform::pages::makeAction(PcBottomEditorComponentAction::stopAtListTimer));
  });
  putAtInfoHandler(conversation->id, std::move(handler));
}

void AtManager::putAtInfoHandler(const QString& conversationId,
                                 std::shared_ptr<AtInfoHandler> handler) {
  handlers_[conversationId] = std::move(handler);
}

std::shared_ptr<AtInfoHandler> AtManager::getAtInfoHandler(const QString& conversationId) const {
  const auto it = handlers_.find(conversationId);
  return it == handlers_.end() ? nullptr : it->second;
}
