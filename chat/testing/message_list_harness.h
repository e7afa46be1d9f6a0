// The message list component's reducers and effects without a page or view:
// a dispatch that reduces the state and runs the effects, recording every
// action, so tests drive the list's effects against the real store and peers.
#pragma once

#include "models/conversation.h"
#include "module/message_list/message_list_component.h"

#include "platform/pages/page.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class MessageListHarness {
 public:
  using State = MessageListComponentState;

  MessageListHarness()
      : component_(MessageListComponent::create()),
        core_(std::make_shared<platform::pages::detail::PageCore>()),
        last_(std::make_shared<Last>()) {
    core_->dispatch = [this](const platform::pages::Action& a) { dispatch(a); };
    last_->live = &state;
    // As a page's context: once the list is gone, state() gives its last state
    // (an effect still running then must not read a destroyed harness).
    ctx_ = platform::pages::Context<State>(
        core_, [last = last_] { return last->live ? *last->live : last->state; });
  }
  ~MessageListHarness() {
    core_->alive = false;
    last_->state = state;
    last_->live = nullptr;
  }
  MessageListHarness(const MessageListHarness&) = delete;
  MessageListHarness& operator=(const MessageListHarness&) = delete;

  // Shows `c` (the home page's selection and the list's conversation).
  void show(std::shared_ptr<Conversation> c) {
    state.currentDesktopConversation = c;
    state.conversation = c;
    state.isSelectRecoder = c && c->isSelectRecoder;
  }
  // The home page moved to another conversation.
  void switchAway() {
    auto other = std::make_shared<Conversation>();
    other->id = QStringLiteral("elsewhere@d1");
    state.currentDesktopConversation = other;
  }
  void dispatch(const platform::pages::Action& a) {
    actions.push_back(a);
    if (auto next = component_->reducers.reduce(state, a))
      state = *next;
    component_->effects.run(a, ctx_);
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& a : actions)
      out.push_back(a.type);
    return out;
  }
  // The actions of `type`, in order.
  std::vector<platform::pages::Action> of(const std::string& type) const {
    std::vector<platform::pages::Action> out;
    for (const auto& a : actions)
      if (a.type == type)
        out.push_back(a);
    return out;
  }
  const platform::pages::Context<State>& context() const { return ctx_; }

  State state;
  std::vector<platform::pages::Action> actions;

 private:
  std::shared_ptr<const platform::pages::Component<State>> component_;
  struct Last {
    const State* live = nullptr;
    State state;
  };
  std::shared_ptr<platform::pages::detail::PageCore> core_;
  std::shared_ptr<Last> last_;
  platform::pages::Context<State> ctx_;
};

}  // namespace testing_support
