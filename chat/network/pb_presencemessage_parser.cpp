#include "network/pb_presencemessage_parser.h"

#include "cache/cache_data.h"
#include "common/zorvi_nav_config.h"
#include "models/card_model.h"
#include "models/result/client_config_notify_entity.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_notice_item.h"
#include "models/zorvi_base_info.h"
#include "network/im_payload_core.h"
#include "network/im_push_services.h"
#include "network/receive_neighbours.h"
#include "network/received_store.h"
#include "network/socket_exceptions.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/spawn.h"

#include <QStringList>

#include <algorithm>
#include <stdexcept>

using platform::async::spawn;
using namespace zorvi::im;

namespace {

PresenceMessage decodePresence(const ProtoMessage& message) {
  PresenceMessage p;
  if (!p.ParseFromString(message.message()))
    throw ProtobufParseException("presence payload is not a PresenceMessage");
  return p;
}

Json parseJson(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded())
    throw std::invalid_argument("presence body is not JSON");
  return j;
}

std::string presenceBare(const std::string& jid) {
  return JidParseUtil::parseUserAndDomain(QString::fromStdString(jid)).toStdString();
}

void commit(const char* name, const std::any& payload) {
  EventBus::instance().commit(QString::fromUtf8(name), payload);
}

}  // namespace

bool PBPresenceMessageParser::desktopOnline(const std::string& body) {
  if (body.empty())
    return false;
  const QString lower = QString::fromStdString(body).toLower();
  return lower.contains(QLatin1String("pc")) || lower.contains(QLatin1String("mac")) ||
         lower.contains(QLatin1String("linux"));
}

QCoro::Task<void> PBPresenceMessageParser::parserPresenceMessage(ProtoMessage message) {
  const PresenceMessage p = decodePresence(message);
  if (p.has_categorytype()) {
    const std::string body = p.body().value();
    co_await handleCategory(p.categorytype(), body);
  }
  if (p.has_definedkey()) {
    const std::string value = p.value();
    co_await handleGroupChange(std::move(message), value);
  }
}

QCoro::Task<void> PBPresenceMessageParser::handleCategory(int category, std::string body) {
  switch (category) {
    case 1:
      spawn(ImPushServices::current().syncOrganizeStructure());
      break;
    case 6:
      co_await configurationNotice(body);
      break;
    case 9:
      commit("pc_online_changed", desktopOnline(body));
      break;
    case 11: {
      const Json j = parseJson(body);
      if (!j.is_object())
        throw std::invalid_argument("log upload notice is not an object");
      auto it = j.find("uploadLog");
      if (it != j.end() && !(it->is_number() && it->get<double>() == 0))
        spawn(neighbours_.sendLogFile());
      break;
    }
    case 12:
      co_await momentNotice(body);
      break;
    case 16: {
      const Json j = parseJson(body);
      if (!j.is_array())
        throw std::invalid_argument("unread notice is not a list");
      bool unread = false;
      for (const Json& e : j) {
        if (!e.is_object() || !e.contains("unread_num") || !e["unread_num"].is_number_integer())
          throw std::invalid_argument("unread notice element without unread_num");
        unread = unread || e["unread_num"].get<std::int64_t>() > 0;
      }
      commit("discover_event_notice", unread);
      commit("updata_workBench_badge", QString());
      break;
    }
    case 17: {
      if (body.empty())
        break;
      const Json j = parseJson(body);
      if (!j.is_object())
        throw std::invalid_argument("to-do notice is not an object");
      if (j.contains("todo"))
        commit("get_todo_update_from_socket", QStringLiteral("todo"));
      if (j.contains("newTodo"))
        commit("get_todo_update_from_socket", QStringLiteral("newTodo"));
      break;
    }
    case 18: {
      const Json j = parseJson(body);
      if (!j.is_object() || !j.contains("groupid") || !j["groupid"].is_array())
        throw std::invalid_argument("group roles notice without a list of group ids");
      QStringList ids;
      for (const Json& id : j["groupid"]) {
        if (!id.is_string())
          throw std::invalid_argument("group roles notice: a group id is not a text");
        ids << QString::fromStdString(id.get<std::string>());
      }
      for (const QString& id : ids)
        commit("PC_REFRESH_GROUP_ROLES", id);
      break;
    }
    case 19:
      co_await calendarNotice(body);
      break;
    default:
      break;
  }
}

GroupMember PBPresenceMessageParser::parseGroupMemberJoinMessage(const ProtoMessage& message) {
  return im_payload::memberJoined(message, ZorviNavConfig::domain.toStdString());
}

GroupMember PBPresenceMessageParser::parseInviteGroupMemberMessage(const ProtoMessage& message) {
  return im_payload::memberInvited(message);
}

GroupMember PBPresenceMessageParser::parseDelGroupMemberMessage(const ProtoMessage& message) {
  return im_payload::memberRemoved(message);
}

GroupInfoDbEntity PBPresenceMessageParser::parseDeleteGroupMessage(const ProtoMessage& message) {
  return im_payload::groupDeleted(message);
}

GroupInfoDbEntity PBPresenceMessageParser::parseGroupInfo(const ProtoMessage& message) {
  return im_payload::groupChanged(message);
}

QCoro::Task<void> PBPresenceMessageParser::configurationNotice(std::string body) {
  if (body.empty())
    co_return;
  const Json j = parseJson(body);
  if (!j.is_object() || !j.contains("version") || !j["version"].is_number_integer())
    throw std::invalid_argument("configuration notice without a version");
  const ClientConfigNotifyEntity notice = ClientConfigNotifyEntity::fromJson(j);
  if (notice.force.value_or(false)) {
    spawn(ImPushServices::current().updateUserServiceConfig(true));
    co_return;
  }
  const std::string own =
      ZorviBaseInfo::_instance().jidModel.resource.value_or(QString()).toStdString();
  if (notice.resource && *notice.resource == own)
    co_return;  // the change came from this client
  const std::int64_t stored = co_await store_.selectUserConfigVersion();
  if (notice.version.value_or(0) > stored)
    spawn(ImPushServices::current().updateUserServiceConfig(false));
}

QCoro::Task<void> PBPresenceMessageParser::calendarNotice(std::string body) {
  const Json j = parseJson(body);
  if (!j.is_array())
    throw std::invalid_argument("calendar notice is not a list");
  QStringList texts;
  Json list = Json::array();
  for (const Json& e : j) {
    const std::string text = e.is_string() ? e.get<std::string>() : e.dump();
    texts << QString::fromStdString(text);
    list.push_back(text);
  }
  spawn(store_.inserCalendarScheduleTimes(list.dump()));
  commit("schedule_changed_event_notice", texts);
  co_return;
}

QCoro::Task<void> PBPresenceMessageParser::handleGroupChange(ProtoMessage message,
                                                             std::string value) {
  ReceivedStore& db = store_;
  if (value == "user_join_muc") {
    GroupMember member = parseGroupMemberJoinMessage(message);
    spawn(db.insertOrUpdateGroupMember(member));
    commit("join_group", QString::fromStdString(presenceBare(message.from())));
  } else if (value == "destory_muc") {
    const GroupInfoDbEntity group = parseDeleteGroupMessage(message);
    const std::string id = group.groupid.value_or(std::string());
    QString name = QString::fromStdString(group.name.value_or(std::string()));
    if (name.isEmpty()) {
      const QString gid = QString::fromStdString(id);
      name = co_await ImPushServices::current().groupCardName(gid);
    }
    if (name.isEmpty())
      name = QString::fromStdString(id);
    spawn(db.deleteGroupAndSessionListByGroupId(id));
    commit("remove_session", QString::fromStdString(id));
    commit("destroy_group", QStringList{QString::fromStdString(id), name});
  } else if (value == "invite_user") {
    GroupMember member = parseInviteGroupMemberMessage(message);
    spawn(db.insertOrUpdateGroupMember(member));
    commit("invite_user", QString::fromStdString(message.from()));
  } else if (value == "update_muc_vcard") {
    const GroupInfoDbEntity group = parseGroupInfo(message);
    std::vector<GroupInfoDbEntity> groups{group};
    spawn(db.batchInsertOrUpdateGroupInfo(std::move(groups)));
    const CardInfo card = converGroupInfoToCard(group);
    CacheData::nickCache.put(QString::fromStdString(group.groupid.value_or(std::string())),
                             std::make_shared<const CardInfo>(card));
    commit("update_group_info", card);
  } else if (value == "del_muc_register") {
    GroupMember member = parseDelGroupMemberMessage(message);
    const std::string group = member.groupId.value_or(std::string());
    const bool me = member.memberId.value_or(std::string()) ==
                    ZorviBaseInfo::_instance().getFullJid().toStdString();
    spawn(db.deleteGroupMember(member));
    if (me) {
      spawn(db.deleteGroupAndSessionListByGroupId(group));
      commit("remove_session", QString::fromStdString(group));
    }
    commit("remove_user", QString::fromStdString(group));
  }
}

QCoro::Task<void> PBPresenceMessageParser::momentNotice(std::string body) {
  ReceivedStore& db = store_;
  const std::optional<bool> permitted = co_await db.selectMomentPermissions();
  if (!permitted.value_or(false))
    co_return;  // no moments for this user: dropped without a trace
  const bool announce = co_await db.selectMomentNoticeConfig();
  if (body.empty())
    co_return;
  const Json j = parseJson(body);
  if (!j.is_object())
    throw std::invalid_argument("moments notice is not an object");
  MomentNoticeItem item;
  momentNoticeItemFromJson(item, j);
  const std::int64_t type = item.eventType.value_or(-1);
  if (type == 1 || type == 3 || type == 4) {
    // Addressed to the user: stored with its own read state.
    std::vector<MomentBaseItem> notices{item};
    spawn(db.insertBelmoMomentNoticeList(std::move(notices), false));
    if (announce)
      commit("moment_notice", QString());
  } else if (type == 0) {
    // A new post: news only when it is not stored yet.
    const std::string uuid = item.postUUID.value_or(std::string());
    const auto stored = co_await db.selectBelmoMomentByUUID(uuid);
    if (stored || !announce)
      co_return;
    StorageUtil::_ins().putBool(QStringLiteral("momentHasNewUnread"), true);
    commit("moment_notice", QString());
  }
}
