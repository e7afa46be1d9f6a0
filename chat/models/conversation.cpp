#include "models/conversation.h"

#include "module/recent_conversation_list.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace {

[[noreturn]] void wrong(const char* key, const char* want) {
  throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + want,
                                           nullptr);
}

const Json* present(const Json& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() || it->is_null() ? nullptr : &*it;
}

QString text(const Json& m, const char* key) {
  const Json* v = present(m, key);
  if (!v)
    return {};
  if (!v->is_string())
    wrong(key, "a text");
  return QString::fromStdString(v->get<std::string>());
}

std::optional<std::int64_t> integer(const Json& m, const char* key) {
  const Json* v = present(m, key);
  if (!v)
    return std::nullopt;
  if (!v->is_number_integer())
    wrong(key, "an integer");
  return v->get<std::int64_t>();
}

bool flag(const Json& m, const char* key) {
  const Json* v = present(m, key);
  if (!v)
    return false;
  if (!v->is_boolean())
    wrong(key, "a boolean");
  return v->get<bool>();
}

Json orNull(const std::optional<std::int64_t>& v) {
  return v ? Json(*v) : Json(nullptr);
}

std::string valueText(const Json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

QString fromStd(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

}  // namespace

Conversation::Conversation(QString id_,
                           QString lastMsg_,
                           std::int64_t lastMsgTime_,
                           QString title_,
                           QString headsrc_,
                           QString realJid_,
                           std::optional<std::int64_t> unreadCount_,
                           std::optional<std::int64_t> chatType_,
                           Options o)
    : id(std::move(id_)),
      lastMsg(std::move(lastMsg_)),
      lastMsgStatus(o.lastMsgStatus),
      lastMsgTime(lastMsgTime_),
      lastMsgTimeStr(std::move(o.lastMsgTimeStr)),
      title(std::move(title_)),
      realJid(std::move(realJid_)),
      unreadCount(unreadCount_),
      chatType(chatType_),
      headsrc(std::move(headsrc_)),
      isTop(o.isTop),
      isUndisturb(o.isUndisturb),
      msgId(std::move(o.msgId)),
      isSelectRecoder(o.isSelectRecoder),
      isUnread(o.isUnread),
      isStar(o.isStar),
      isTodo(o.isTodo) {}

Json Conversation::toMap() const {
  Json m = Json::object();
  m["id"] = id.toStdString();
  m["lastMsg"] = lastMsg.toStdString();
  m["lastMsgTime"] = lastMsgTime;
  m["lastMsgTimeStr"] = lastMsgTimeStr.toStdString();
  m["title"] = title.toStdString();
  m["headsrc"] = headsrc.toStdString();
  m["realJid"] = realJid.toStdString();
  m["unread_msg_cont"] = orNull(unreadCount);
  m["conversationType"] = orNull(chatType);
  m["lastMsgStatus"] = lastMsgStatus;
  m["isUndisturb"] = isUndisturb;
  m["isTop"] = isTop;
  m["isStar"] = isStar;
  m["isUnread"] = isUnread;
  m["isAtMe"] = isAtMe;
  m["msgId"] = msgId.toStdString();
  m["isSelectRecoder"] = isSelectRecoder;
  m["isTodo"] = isTodo;
  return m;
}

Conversation Conversation::fromJson(const Json& json) {
  if (!json.is_object())
    wrong("conversation", "a map");
  Options o;
  o.msgId = text(json, "msgId");
  o.isSelectRecoder = flag(json, "isSelectRecoder");
  o.isTodo = flag(json, "isTodo");
  return Conversation(text(json, "id"), text(json, "lastMsg"),
                      integer(json, "lastMsgTime").value_or(0), text(json, "title"),
                      text(json, "headsrc"), text(json, "realJid"), integer(json, "unreadCount"),
                      integer(json, "chatType"), std::move(o));
}

QString Conversation::toString() const {
  std::string out = "{";
  bool first = true;
  const Json map = toMap();
  for (const auto& [key, value] : map.items()) {
    if (!first)
      out += ", ";
    first = false;
    out += key + ": " + valueText(value);
  }
  return QString::fromStdString(out + "}");
}

QString Conversation::atMeTipText() const {
  if (isAtMe && !atMeMsgIds.empty())
    return QStringLiteral("[有人@我]");
  if (isAtMe && !atAllMsgIds.empty())
    return QStringLiteral("[@all]");
  return {};
}

Conversation Conversation::temporary(const QString& id, std::int64_t chatType) {
  Conversation c;
  c.id = id;
  c.realJid = id;
  c.chatType = chatType;
  c.unreadCount = 0;
  return c;
}

QString Conversation::describe() const {
  return QStringLiteral("Conversation(id: %1, realJid: %2, type: %3)")
      .arg(id, realJid)
      .arg(chatType ? QString::number(*chatType) : QStringLiteral("null"));
}

Conversation Conversation::fromRecent(const RecentConversation& row,
                                      QString title,
                                      QString headsrc,
                                      QString lastMsg,
                                      QString lastMsgTimeStr) {
  Options o;
  o.lastMsgStatus = row.status.value_or(2);
  const std::int64_t time = row.time.value_or(0);
  o.lastMsgTimeStr = time < 1 ? QString() : std::move(lastMsgTimeStr);
  o.isTop = row.top.value_or(0) == 1;
  o.isStar = row.star.value_or(0) == 1;
  o.isTodo = row.isToDo.value_or(0) == 1;
  o.isUndisturb = row.remind.value_or(0) == 1;
  o.isUnread = row.isUnread.value_or(0) == 1;
  return Conversation(fromStd(row.conversationid), std::move(lastMsg), time, std::move(title),
                      std::move(headsrc), fromStd(row.realjid), row.count.value_or(0),
                      row.chat_type.value_or(1), std::move(o));
}
