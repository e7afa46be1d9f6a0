// Cards of users and groups: the window's card cache (500 cards), the local
// tables, then the IM server's card endpoints, whose answers are written back.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <map>
#include <optional>
#include <vector>

class CardInfo;
class GroupMember;
class UserInfoDbEntity;
class GroupInfoDbEntity;

class ImUsercardManager {
 public:
  virtual ~ImUsercardManager() = default;

  static ImUsercardManager& instance();
  // Installs `manager` (not owned) in place of the built-in one; nullptr goes
  // back to the built-in one.
  static void install(ImUsercardManager* manager);

  // Never fails: the placeholder card named by the id when nothing is known.
  virtual QCoro::Task<CardInfo> getUserInfoByUserId(QString userId, bool useNetFirst = false);
  virtual QCoro::Task<std::optional<CardInfo>> getUserInfoByUserIdFromLocal(QString userId);
  virtual QCoro::Task<CardInfo> getGroupInfoByGroupId(QString groupId, bool useNetFirst = false);
  virtual QCoro::Task<std::optional<CardInfo>> getGroupInfoByGroupIdFromLocal(QString groupId);
  // The cards known locally; the others are fetched in the background and
  // announced with "CONVERSATION_UPDATED" (cached under the ids asked for first).
  QCoro::Task<std::map<QString, CardInfo>> getUserInfoByUserIdsFromLocal(QStringList userIds);
  QCoro::Task<std::map<QString, CardInfo>> getGroupInfoByGroupIdsFromLocal(QStringList groupIds);
  QCoro::Task<std::vector<CardInfo>> getUserInfosFromNetByUserIds(QStringList userIds);
  QCoro::Task<std::vector<CardInfo>> selectUserListBySearchText(QString groupId, QString text);
  // The group's member list, written to the table; empty on failure.
  virtual QCoro::Task<std::vector<GroupMember>> getGroupMembers(QString groupId);

  // The server's card of one user, written to the table and cached; none
  // when the server has no record (or cannot be asked).
  QCoro::Task<std::optional<CardInfo>> _getUserInfoUseNetFirst(QString userId);
  QCoro::Task<std::optional<CardInfo>> _getGroupInfoUseNetFirst(QString groupId);
  QCoro::Task<std::vector<UserInfoDbEntity>> _getUserInfoByUserIdsFromNet(QStringList userIds);
  QCoro::Task<std::vector<GroupInfoDbEntity>> _getGroupInfoByIdsFromNet(QStringList groupIds);

  // The ids a batch keeps (no Chinese characters, none of the SQL specials).
  static QStringList filterIds(const QStringList& ids);
  // The card query's parameters after the path.
  static QString cardQuery();
  // An avatar path of the server as the client stores it.
  static QString avatarUrl(const QString& path);

 protected:
  ImUsercardManager() = default;
};
