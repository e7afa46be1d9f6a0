// The IM server's REST calls. Each call builds its address on the navigation
// configuration's bases, its body and its "Cookie" header, and turns every
// failure into its neutral result (absent, false, an empty list or text).
// Files: im_http_manager.cpp (file server and mail), _users.cpp (configuration,
// users, push, profile, search, company services), _history.cpp (history,
// read states, favourites), _groups.cpp, _workbench.cpp (workbench, to-do,
// calendar, discover badge).
#pragma once

#include "models/collection_message.h"
#include "models/result/group_role_info.h"
#include "tools/dio_manager.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class ClientConfigData;
class ClientConfigResult;
class PushSettingResponse;
class MyConfigs;
class OpsUserInfoEntity;
class WifiConnectResult;
class SetGroupCardData;
class WorkBenchData;
class SearchResponseSimple;
class ServiceEmotionEntity;
class UserProfile;
class PersonalMood;
class MyGroupManageData;
class ImGroupMucPlugin;
class WorkBenchConfigs;

// A group's role records by the member id before the at sign.
using GroupRoles = std::map<QString, GroupRoleInfo>;

class ImHttpManager {
 public:
  // ---- File server and mail ----

  // Stores a local file again under a new address ("/file/v4/upload/file.belmo").
  static void uploadFile(const QString& filePath,
                         const QString& extension,
                         std::function<void(const QString& url)> success,
                         FailureCallback failure);

  // Mails the uploaded log's address to support; true when the server took it.
  static QCoro::Task<bool> sendFeedbackEmail(QString logUrl,
                                             std::optional<QString> message = std::nullopt);

  // The sticker packs the server offers; empty on every failure (a body that is
  // not a list of well-formed packs included).
  static QCoro::Task<std::vector<ServiceEmotionEntity>> getServiceEmotions();

  // ---- Configuration and directory ----

  // Fetches the client configuration into the preference "client_config" and
  // `ZorviNavConfig::clientConfig`.
  static QCoro::Task<void> getClientConfig();
  // Sends one change; the server's new state is stored and "update_config" committed.
  static QCoro::Task<std::optional<ClientConfigResult>> setClientConfig(ClientConfigData data);
  // The incremental configuration since `version`; true when stick-to-top
  // entries were re-applied (the caller then commits "update_session").
  static QCoro::Task<bool> getUserConfig(std::int64_t version);
  // The verify token of the web and tools services, or the empty text.
  static QCoro::Task<QString> getVerifyToken();
  // The users changed since `version`, stored in the directory.
  static QCoro::Task<void> getIncrementUsers(std::int64_t version);

  // ---- Push ----

  static QCoro::Task<std::optional<PushSettingResponse>> getPushMsgSettings();
  // `index`: a bit mask of push flags; `status` 1 on, 0 off.
  static QCoro::Task<bool> updatePushSettings(int index, int status);
  static QCoro::Task<bool> registerPush(QString token, QString platName);
  static QCoro::Task<bool> unregitstPush(QString platName);

  // ---- Profile, search and company services ----

  // The profile records the server answers with, one per object of its data
  // (empty when none). A record of the wrong shape fails the call.
  static QCoro::Task<std::vector<UserProfile>> updateUserAvatar(QString url);
  static QCoro::Task<std::vector<UserProfile>> saveMood(QString mood);
  // The offered signatures; a preset of the wrong shape fails the call.
  static QCoro::Task<std::vector<PersonalMood>> getMoodOptional();
  // Sections of the server search; action 63 asks for 5 results, others for 20.
  // Empty on failure, a malformed section included.
  static QCoro::Task<std::vector<SearchResponseSimple>> searchInfo(bool fromStart,
                                                                   int start,
                                                                   QString key,
                                                                   int action);
  // The same, telling a failed or unreadable answer from an empty one.
  struct SearchInfoReply {
    std::vector<SearchResponseSimple> sections;
    bool failed = false;
  };
  static QCoro::Task<SearchInfoReply> searchInfoReply(bool fromStart,
                                                      int start,
                                                      QString key,
                                                      int action);

  // The entries of the "mine" page; the cached list when the server fails.
  static QCoro::Task<std::vector<MyConfigs>> getMyInfo();
  // The organisation details of a user, when the server answers errcode 0.
  static QCoro::Task<std::optional<OpsUserInfoEntity>> getOpsUserInfo(QString jid);
  // The decoded reply, or the plain-POST failure map.
  static QCoro::Task<Json> getOpsPhoneNum(QString jid);
  // The door-card number of a work id, or the empty text. The verify token
  // goes in the header `kVerifyTokenHeader`, not in the query.
  static constexpr const char* kVerifyTokenHeader = "verifyToken";
  static QCoro::Task<QString> getCardIdByWorkId(QString workId);
  static QCoro::Task<std::optional<WifiConnectResult>> getSsidAndPassword();

  // ---- Message history, read states and favourites ----

  // Raw data of one history page, handed over before it is stored.
  using HistoryPageCallback = std::function<void(const Json& page)>;

  // One page of 20 before `time` for the conversation view ("2": system messages).
  static QCoro::Task<bool> getSingleChatHistory(QString chatType, QString jid, std::int64_t time);
  static QCoro::Task<bool> getGroupChatHistory(QString jid, std::int64_t time);
  // One page of 200 before `time` for the chat-records window.
  static QCoro::Task<bool> getSingleMessageHistory(QString jid,
                                                   std::int64_t time,
                                                   HistoryPageCallback onPage);
  static QCoro::Task<bool> getGroupMessageHistory(QString jid,
                                                  std::int64_t time,
                                                  HistoryPageCallback onPage);
  // The offline synchronisation after login (history, read states, read marks).
  static QCoro::Task<void> updateOfflineMessage();
  // Every one-to-one message since `lastTime`, in pages of 1000.
  static QCoro::Task<bool> getChatHistory(std::int64_t lastTime);
  static QCoro::Task<bool> getChatReadFlagHistory(std::int64_t lastTime);
  // Every group message since `lastTime`, in pages of 1000.
  static QCoro::Task<bool> getGroupHistory(std::int64_t lastTime);
  static QCoro::Task<bool> getGroupReadMark();
  // Favourites: each item's "message" read as a favourite, its keeping date
  // from "updateTime" (when given) and its id from the item's "id" (0 without).
  static QCoro::Task<std::vector<CollectionMessage>> getCollectionMessageList(Json id);
  // `message`: the favourite's JSON; its "msgId" (or "msgid") names the message.
  static QCoro::Task<bool> addCollectionMessage(Json message);
  static QCoro::Task<bool> deleteCollectionMessage(Json body);

  // ---- Groups ----

  // The user's own groups; `order` 1 or 2; empty filters and 0 days are not sent.
  // Empty when refused; a group of the wrong shape fails the call.
  static QCoro::Task<std::vector<MyGroupManageData>> getMyGroupList(QString userName,
                                                                    int days,
                                                                    QString groupName,
                                                                    int order);
  static QCoro::Task<bool> bulkLeaveGroup(QStringList groupIds);
  static QCoro::Task<bool> setSingleGroupCard(QString groupId,
                                              QString pic,
                                              QString name,
                                              QString notice,
                                              QString introduce);
  static QCoro::Task<bool> setGroupCard(std::vector<SetGroupCardData> cards);
  // Member id before the at sign -> the member's role record. Cached per
  // group; a failed fetch is not cached, a malformed record is left out.
  static QCoro::Task<GroupRoles> fetchGroupRole(QString groupJid, bool refresh);
  static std::optional<GroupRoles> fetchGroupRoleFromMemory(const QString& groupJid);
  // A group's plug-in buttons; a non-empty list is cached for the group. A
  // button of the wrong shape fails the call and caches nothing.
  static QCoro::Task<std::vector<ImGroupMucPlugin>> getPlugin(QString groupJid);
  // The group cards changed since `lastUpdateTime`, stored; the reply's data.
  static QCoro::Task<std::optional<Json>> updateMucInfoList(std::int64_t lastUpdateTime);
  // The groups joined and left since `lastTime`, stored; the reply's data.
  static QCoro::Task<std::optional<Json>> updateGroupList(std::int64_t lastTime);
  // Forgets the role and plug-in caches (tests; a new window starts empty).
  static void resetGroupCachesForTest();

  // ---- Workbench, to-do, calendar, discover ----

  static QCoro::Task<std::optional<std::vector<WorkBenchData>>> getWorkBenchDataList();
  // The configured groups of entries; a group of the wrong shape fails the call.
  static QCoro::Task<std::vector<WorkBenchConfigs>> getWorkBenchConfigListV2();
  static QCoro::Task<bool> updateWorkBenchConfig(Json entryIds);
  // The badge count behind an entry's badge address (0 on failure).
  static QCoro::Task<std::optional<std::int64_t>> getWorkBenchBageTips(QString url);
  static QCoro::Task<void> getDiscoverUnread();
  // Brings the stored to-do states up to date; false when that failed.
  static QCoro::Task<bool> queryTodoStatus();
  static QCoro::Task<bool> getTodoNum();
  static QCoro::Task<bool> completeTodo(QStringList msgIds);
  static QCoro::Task<void> getCalendarSchedule();
};
