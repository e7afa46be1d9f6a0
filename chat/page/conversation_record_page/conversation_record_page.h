// The conversation records: the stored history of one conversation in four
// tabs (all, photos and videos, files, links) with a keyword and the context
// view around a hit. The page "page/conversationRecordPage" and the desktop
// home's slot "conversationRecord" (registered, placed by no view).
#pragma once

#include "page/conversation_record_page/conversation_record_logic.h"

#include "platform/pages/page.h"

#include <QVariantMap>

#include <memory>

struct HomePagePcState;

struct ConversationRecordState {
  RecordTabsState tabs;
  // Raised by a reset: the view selects the all tab and scrolls its lists up.
  int resetCount = 0;
  ConversationRecordState clone() const { return *this; }
};

namespace ConversationRecordAction {
inline constexpr const char* setInitData = "ConversationRecordAction.setInitData";  // QVariantMap
inline constexpr const char* setAllResults = "ConversationRecordAction.setAllResults";
inline constexpr const char* setPhotoResults = "ConversationRecordAction.setPhotoResults";
inline constexpr const char* setFileResults = "ConversationRecordAction.setFileResults";
inline constexpr const char* setLinkResults = "ConversationRecordAction.setLinkResults";
inline constexpr const char* setShowContextResults =
    "ConversationRecordAction.setShowContextResults";
inline constexpr const char* keywordChanged = "ConversationRecordAction.keywordChanged";  // QString
inline constexpr const char* showContextContainerWithResult =
    "ConversationRecordAction.showContextContainerWithResult";  // RecordRow
inline constexpr const char* refreshConversationData =
    "ConversationRecordAction.refreshConversationData";  // QVariantMap
inline constexpr const char* resetAllConversationRecords =
    "ConversationRecordAction.resetAllConversationRecords";
inline constexpr const char* showConversationRecordView =
    "ConversationRecordAction.showConversationRecordView";
inline constexpr const char* loadNextPage = "ConversationRecordAction.loadNextPage";  // RecordTab
}  // namespace ConversationRecordAction

class ConversationRecordActionCreator {
 public:
  static platform::pages::Action setInitData(QVariantMap map);
  static platform::pages::Action keywordChanged(QString text);
  static platform::pages::Action showContextContainerWithResult(RecordRow row);
  static platform::pages::Action setShowContextResults(RecordRows rows);
  static platform::pages::Action setFileResults(RecordRows rows);
  static platform::pages::Action setPhotoResults(PhotoGroups groups);
  static platform::pages::Action refreshConversationData(QVariantMap map);
  static platform::pages::Action resetAllConversationRecords();
  static platform::pages::Action showConversationRecordView();
};

extern const RecordActionNames kConversationRecordNames;

class ConversationRecordPage {
 public:
  static constexpr const char* kRoute = "page/conversationRecordPage";
  static std::shared_ptr<platform::pages::Page<ConversationRecordState>> create();
  static ConversationRecordState initState(const QVariantMap& arguments);
};

class ConversationRecordComponent {
 public:
  static std::shared_ptr<const platform::pages::Component<ConversationRecordState>> create();
};

// The records' shared effect host for a context of their state.
RecordHost conversationRecordHost(const platform::pages::Context<ConversationRecordState>& ctx);

// Attaches the record pages, the two sample pages and the placeholder page.
void registerConversationRecordPages();
