// The desktop composer: the rich-text editor under the message list, with its
// drafts, quotes, mentions and the sending of what it holds. It fills the
// home page's slot "pcBottomEditor".
#pragma once

#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_state.h"

#include "platform/pages/page.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

struct HomePagePcState;

using PcBottomEditorContext = platform::pages::Context<PcBottomEditorComponentState>;

class PcBottomEditorComponent {
 public:
  // `withSending` false: the editor without its send and paste effects, for a
  // host that takes those actions itself.
  static std::shared_ptr<const platform::pages::Component<PcBottomEditorComponentState>> create(
      bool withSending = true);

  // Hands the entries to the composer's paste (what "imagePasteCallback" does).
  static void imagePasteCallback(const PcBottomEditorContext& ctx, const QVariantList& entries);

  // Dispatches `a` into every composer mounted in this window (what other
  // pages of the window, such as the code panel, send to the composer).
  static void broadcast(const platform::pages::Action& a);

  // The @-member list's timer period and whether it runs now.
  static constexpr int kAtListTickMs = 150;
  static bool atListTimerActive();

  // Gives the editor the keyboard focus.
  static void requestFocus(const PcBottomEditorContext& ctx);
};

platform::pages::Connector<HomePagePcState, PcBottomEditorComponentState> PcBottomEditorConnector();
