// The @-mention handlers of the window's group conversations, by
// conversation id. A handler outlives the composer that registered it; the
// next registration for the same conversation rebinds its callbacks and
// keeps its mentions.
#pragma once

#include "manager/at_manager/at_info_handler.h"

#include "platform/pages/action.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

class Conversation;

// The desktop composer's actions that show and hide the member picker.
namespace PcBottomEditorComponentAction {
inline constexpr const char* startAtListTimer = "pcBottomEditor/startAtListTimer";  // int position
inline constexpr const char* stopAtListTimer = "pcBottomEditor/stopAtListTimer";    // no payload
}  // namespace PcBottomEditorComponentAction

class AtManager {
 public:
  using Dispatch = std::function<void(platform::pages::Action)>;

  // The composer's text as the mention callbacks change it. The desktop
  // composer passes its document controller; the mobile one passes none.
  class TextController {
   public:
    virtual ~TextController() = default;
    // Replaces [start, end) by `text`.
    virtual void replace(int start, int end, const QString& text) = 0;
    virtual void setCursor(int position) = 0;
  };

  static AtManager& instance();

  // Registers the handler of a group conversation (chat type 1); nothing for
  // any other. The callbacks use `controller` and `requestFocus`, which must
  // stay valid while the composer reports its changes.
  void intAtInfoHander(TextController* controller,
                       const Conversation* conversation,
                       std::function<void()> requestFocus,
                       Dispatch dispatch);
  void putAtInfoHandler(const QString& conversationId, std::shared_ptr<AtInfoHandler> handler);
  std::shared_ptr<AtInfoHandler> getAtInfoHandler(const QString& conversationId) const;

  // Forgets every handler (a new window engine, and between tests).
  void clear() { handlers_.clear(); }

 private:
  std::map<QString, std::shared_ptr<AtInfoHandler>> handlers_;
};
