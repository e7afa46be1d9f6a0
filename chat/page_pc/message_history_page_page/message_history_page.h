// The desktop chat-history panel: the record tabs of the conversation open in
// the main window with a keyword, a date range and a sender, server history
// fetched into the local store when the local history runs out, and a chosen
// hit that moves the conversation view to it. The home's slot "messageHistory".
#pragma once

#include "models/card_model.h"
#include "page/conversation_record_page/conversation_record_page.h"

#include "platform/pages/page.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

struct HomePagePcState;
class DialogueProvider;

struct MessageHistoryPageState {
  RecordTabsState tabs;
  int activeIndex = 0;
  QString selectNameKey;
  QString rangTimeStr = noRangeLabel();
  bool datePickerOpen = false;
  bool isloading = false;
  bool isHashMoreMsg = true;
  bool isOpenPage = false;
  QDateTime datePickMaxDate = QDateTime::currentDateTime();
  QDateTime earliestDate = QDateTime::currentDateTime();
  QString currentMsgId;
  std::vector<QDateTime> rangDate;
  std::vector<CardInfo> chatUserList;
  QString userName;  // the sender field's text
  // The conversation the tabs were last loaded for.
  std::string loadedConvId;
  int resetCount = 0;
  // What the open conversation's list holds (its rows, their kinds): a change
  // while the panel is open reads the store again.
  std::size_t listSignature = 0;

  static QString noRangeLabel();
  bool rangeChosen() const { return rangTimeStr != noRangeLabel() && rangDate.size() == 2; }
  // The load-more prompt of the empty all tab.
  bool showsLoadMore(const QDateTime& now) const;
};

namespace MessageHistoryPageAction {
inline constexpr const char* setAllResults = "MessageHistoryPageAction.setAllResults";
inline constexpr const char* setPhotoResults = "MessageHistoryPageAction.setPhotoResults";
inline constexpr const char* setFileResults = "MessageHistoryPageAction.setFileResults";
inline constexpr const char* setLinkResults = "MessageHistoryPageAction.setLinkResults";
inline constexpr const char* setShowContextResults =
    "MessageHistoryPageAction.setShowContextResults";
inline constexpr const char* setChatUserList = "MessageHistoryPageAction.setChatUserList";
inline constexpr const char* setSelectNameKey = "MessageHistoryPageAction.setSelectNameKey";
inline constexpr const char* setDatePickerOpen = "MessageHistoryPageAction.setDatePickerOpen";
inline constexpr const char* setDatePickMaxDate = "MessageHistoryPageAction.setDatePickMaxDate";
inline constexpr const char* setRangTimeStr = "MessageHistoryPageAction.setRangTimeStr";
inline constexpr const char* setRangDate = "MessageHistoryPageAction.setRangDate";
inline constexpr const char* setCurrentMsgId = "MessageHistoryPageAction.setCurrentMsgId";
inline constexpr const char* setEarliestDate = "MessageHistoryPageAction.setEarliestDate";
inline constexpr const char* setIsloading = "MessageHistoryPageAction.setIsloading";
inline constexpr const char* setIsHashMoreMsg = "MessageHistoryPageAction.setIsHashMoreMsg";
inline constexpr const char* setActiveIndex = "MessageHistoryPageAction.setActiveIndex";
inline constexpr const char* setIsOpenPage = "MessageHistoryPageAction.setIsOpenPage";
inline constexpr const char* setInitData = "MessageHistoryPageAction.setInitData";
inline constexpr const char* setUserName = "MessageHistoryPageAction.setUserName";
inline constexpr const char* keywordChanged = "MessageHistoryPageAction.keywordChanged";
inline constexpr const char* updateSelectNameKey = "MessageHistoryPageAction.updateSelectNameKey";
inline constexpr const char* onChangeDatePicker = "MessageHistoryPageAction.onChangeDatePicker";
inline constexpr const char* onChangeSelectMessage =
    "MessageHistoryPageAction.onChangeSelectMessage";
inline constexpr const char* onMenuButtonViewContext =
    "MessageHistoryPageAction.onMenuButtonViewContext";
inline constexpr const char* resetAllSearch = "MessageHistoryPageAction.resetAllSearch";
inline constexpr const char* loadMoreMsg = "MessageHistoryPageAction.loadMoreMsg";
inline constexpr const char* resetAllConversationRecords =
    "MessageHistoryPageAction.resetAllConversationRecords";
inline constexpr const char* refreshConversationData =
    "MessageHistoryPageAction.refreshConversationData";
inline constexpr const char* showConversationRecordView =
    "MessageHistoryPageAction.showConversationRecordView";
inline constexpr const char* loadNextPage = "MessageHistoryPageAction.loadNextPage";
// The panel opened, or the conversation's messages changed while it is open.
inline constexpr const char* reloadRecords = "MessageHistoryPageAction.reloadRecords";
// The home opened another conversation: a new round for it.
inline constexpr const char* conversationChanged = "MessageHistoryPageAction.conversationChanged";
}  // namespace MessageHistoryPageAction

class MessageHistoryPageActionCreator {
 public:
  static platform::pages::Action keywordChanged(QString text);
  static platform::pages::Action updateSelectNameKey(QString text);
  // The picker's selection: a start day and, once chosen, an end day.
  static platform::pages::Action onChangeDatePicker(std::vector<QDate> selection);
  static platform::pages::Action onChangeSelectMessage(RecordRow row);
  static platform::pages::Action onMenuButtonViewContext(QVariantMap map);
  static platform::pages::Action resetAllSearch();
  static platform::pages::Action loadMoreMsg();
  static platform::pages::Action resetAllConversationRecords();
  static platform::pages::Action setIsOpenPage(bool open);
  static platform::pages::Action setIsHashMoreMsg(bool more);
  static platform::pages::Action setDatePickerOpen(bool open);
  static platform::pages::Action setActiveIndex(int index);
};

extern const RecordActionNames kMessageHistoryNames;

class MessageHistoryComponent {
 public:
  static constexpr int kPanelWidth = 350;
  // A signature of the rows a conversation list holds (ids, kinds, count).
  static std::size_t listSignature(const std::vector<std::shared_ptr<DialogueProvider>>& rows);
  static std::shared_ptr<const platform::pages::Component<MessageHistoryPageState>> create();
  // The home's side: the slots "messageHistory", "conversationRecord" and
  // "pcPage/chatHistoryPcPage", the record-search flag and its toggle.
  static void installOnHome(platform::pages::Page<HomePagePcState>& home);

  // The picker's last day for a chosen start day: 30 days on when the start
  // lies more than 30 whole days back, else today.
  static QDate datePickMaxDate(const QDate& start, const QDate& today);
  // The senders the field offers for its text (names starting with it, any case).
  static std::vector<CardInfo> suggestions(const std::vector<CardInfo>& senders,
                                           const QString& text);
  // The query of a state: conversation, keyword and the chosen filters.
  static RecordQuery queryOf(const MessageHistoryPageState& s);
  // The server-history loop: pages of 200 back in time until 180 days before
  // its start, an empty or failed page, a page whose time does not move back,
  // or the panel closing. Returns whether the server may hold more.
  static QCoro::Task<bool> getHistoryMessage(platform::pages::Context<MessageHistoryPageState> ctx);
  // The time a page continues from (ms), or none when it gives none.
  static std::optional<std::int64_t> pageTime(const Json& page, bool group);
};

RecordHost messageHistoryHost(const platform::pages::Context<MessageHistoryPageState>& ctx);
