#include "network/pb_presencemessage_parser.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_push_services.h"
#include "models/zorvi_base_info.h"
#include "network/socket_exceptions.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"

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

std::string bare(const std::string& jid) {
  return JidParseUtil::parseUserAndDomain(QString::fromStdString(jid)).toStdString();
}

// The value of the last body header of `type`, if any.
std::optional<std::string> lastHeader(const PresenceMessage& p, StringHeaderType type) {
  std::optional<std::string> v;
  for (const StringHeader& h : p.body().headers())
    if (h.has_definedkey() && h.definedkey() == type)
      v = h.value();
  return v;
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
        spawn(FileNetManager::sendLogFile());
      break;
    }
    case 12:
      // Moments notices wait for the moments store of the database.
      Log::d("鹭圈通知未处理: 鹭圈存储尚未接入");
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
  const PresenceMessage p = decodePresence(message);
  GroupMember m;
  m.groupId = bare(message.from());
  std::string member = lastHeader(p, StringHeaderTypeJid).value_or(std::string());
  if (!member.empty() && member.find('@') == std::string::npos)
    member += "@" + ZorviNavConfig::domain.toStdString();
  m.memberId = member;
  if (auto a = lastHeader(p, StringHeaderTypeAffiliation))
    m.affiliation = *a == "admin" ? "1" : "2";
  m.lastUpdateTime = std::to_string(p.receivedtime());
  m.isInGroup = 0;
  return m;
}

GroupMember PBPresenceMessageParser::parseInviteGroupMemberMessage(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupMember m;
  m.groupId = message.from();
  m.memberId = lastHeader(p, StringHeaderTypeInviteJid).value_or(std::string());
  m.affiliation = "2";
  m.lastUpdateTime = std::to_string(p.receivedtime());
  m.isInGroup = 0;
  return m;
}

GroupMember PBPresenceMessageParser::parseDelGroupMemberMessage(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupMember m;
  m.groupId = message.from();
  m.memberId = lastHeader(p, StringHeaderTypeDeleleJid).value_or(std::string());
  m.affiliation = "2";
  m.lastUpdateTime = std::to_string(p.receivedtime());
  m.isInGroup = 0;
  return m;
}

GroupInfoDbEntity PBPresenceMessageParser::parseDeleteGroupMessage(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupInfoDbEntity g;
  g.groupid = bare(message.from());
  for (const StringHeader& h : p.headers())
    if (h.key() == "mucname" && !h.value().empty())
      g.name = h.value();
  return g;
}

GroupInfoDbEntity PBPresenceMessageParser::parseGroupInfo(const ProtoMessage& message) {
  const PresenceMessage p = decodePresence(message);
  GroupInfoDbEntity g;
  g.groupid = message.from();
  for (const StringHeader& h : p.body().headers()) {
    if (h.has_definedkey()) {
      switch (h.definedkey()) {
        case StringHeaderTypeNick:
          g.name = h.value();
          continue;
        case StringHeaderTypeTitle:
          g.topic = h.value();
          continue;
        case StringHeaderTypePic:
          g.headsrc = h.value();
          continue;
        case StringHeaderTypeVersion:
          g.incrementVersion = h.value();
          continue;
        default:
          break;
      }
    }
    if (h.key() == "desc")
      g.introduce = h.value();
  }
  return g;
}

QCoro::Task<void> PBPresenceMessageParser::configurationNotice(std::string) {
  Log::d("配置变更通知未处理: 用户配置存储尚未接入");
  co_return;
}

QCoro::Task<void> PBPresenceMessageParser::calendarNotice(std::string) {
  Log::d("日程通知未处理: 日程存储尚未接入");
  co_return;
}

QCoro::Task<void> PBPresenceMessageParser::handleGroupChange(ProtoMessage, std::string value) {
  Log::d(QStringLiteral("群变更通知未处理: 群存储尚未接入 ") + QString::fromStdString(value));
  co_return;
}
