// The combined-forward record viewer: a record's title, a close button and
// its forwarded messages, each with sender, time and its body drawn by the
// message list's bubbles. It is the page "page/conversationTranspondPage" and
// the desktop home's slot "conversationTranspond", a 420-wide panel along the
// right edge that shows the top of the home's stack of open records.
#pragma once

#include "provider/dialogue_provider.h"

#include "platform/pages/page.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

struct HomePagePcState;

using TranspondRows = std::vector<std::shared_ptr<DialogueProvider>>;

struct ConversationTranspondState {
  QString title;
  QString viewId;
  TranspondRows transpondContent;
  // The home's slot only: whether the panel is shown.
  bool shown = true;
  ConversationTranspondState clone() const { return *this; }
};

// One open record on the home's stack.
struct TranspondRecord {
  QString title;
  QString viewId;
  TranspondRows content;
};

// What the home keeps for the viewer: the stack of open records, the panel's
// flag and the viewer's own state.
struct TranspondHomeState {
  std::vector<TranspondRecord> transpondContentList;
  bool needShowTranspondView = false;
  ConversationTranspondState conversationTranspondState;
};

namespace ConversationTranspondAction {
inline constexpr const char* setTranspondContent =
    "ConversationTranspondAction.setTranspondContent";
inline constexpr const char* setTranspondTitle = "ConversationTranspondAction.setTranspondTitle";
inline constexpr const char* setTranspondViewId = "ConversationTranspondAction.setTranspondViewId";
inline constexpr const char* setViewConfiguration =
    "ConversationTranspondAction.setViewConfiguration";
inline constexpr const char* changeMessage = "ConversationTranspondAction.changeMessage";
}  // namespace ConversationTranspondAction

// The home's actions about the stack (payloads: addTranspondViewContent a
// ListBubbles::Record; reduceTranspondViewContent a std::string view id or
// "ALL"; setTranspondContentList a std::vector<TranspondRecord>;
// setNeedShowTranspondView a bool).
namespace TranspondHomeAction {
inline constexpr const char* setTranspondContentList = "homePc/setTranspondContentList";
inline constexpr const char* setNeedShowTranspondView = "homePc/setNeedShowTranspondView";
}  // namespace TranspondHomeAction

class ConversationTranspondActionCreator {
 public:
  static platform::pages::Action setTranspondContent(TranspondRows rows);
  static platform::pages::Action setTranspondTitle(std::optional<QString> title);
  static platform::pages::Action setTranspondViewId(std::optional<QString> viewId);
  static platform::pages::Action setViewConfiguration(std::optional<TranspondRecord> record);
  static platform::pages::Action changeMessage(std::shared_ptr<DialogueProvider> row);
};

class ConversationTranspondPage {
 public:
  static constexpr const char* kRoute = "page/conversationTranspondPage";
  static constexpr int kPanelWidth = 420;
  static std::shared_ptr<platform::pages::Page<ConversationTranspondState>> create();

  // The forwarded messages of a record card's inline list; empty for a list
  // that is not one of well-formed rows.
  static TranspondRows rowsOf(const Json& list);
  // A downloaded record file: the rows when its digest (either case) is `md5`
  // and it is a well-formed list; none otherwise.
  static std::optional<TranspondRows> rowsOfFile(const QString& path, const QString& md5);
  // Fetches a record file by its address into the client's record folder,
  // using the copy there when its digest matches; up to five more tries when
  // the bytes do not match, then the notice. None when it failed.
  static QCoro::Task<std::optional<TranspondRows>> fetchRecord(QString url, QString md5);
};

class ConversationTranspondComponent {
 public:
  static std::shared_ptr<const platform::pages::Component<ConversationTranspondState>> create();
  // The home's side: its slot, the stack's reducers and the record download.
  static void installOnHome(platform::pages::Page<HomePagePcState>& home);
};

// Reads the top of the home's stack into the viewer's state.
platform::pages::Connector<HomePagePcState, ConversationTranspondState>
ConversationTranspondConnector();
