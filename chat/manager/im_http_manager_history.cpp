// Message history, read states and favourites.
#include "manager/im_http_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_store.h"
#include "manager/im_http_support.h"
#include "models/result/chat_message_entity.h"
#include "models/result/chat_read_status_entity.h"
#include "models/result/group_message_entity.h"
#include "models/result/group_read_mark_entity.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/text_utils.h"

#include <QDateTime>

#include <exception>

using namespace im_http;

namespace {

constexpr int kSyncPage = 1000;
constexpr std::int64_t kDayMs = 86'400'000;

const QString kLastUpdateTime = QStringLiteral("lastUpdateTime");
const QString kLastReadMarkTime = QStringLiteral("lastReadMarkTime");

// A resume time of the preferences (0 when absent or not a number).
std::int64_t storedTime(const QString& key) {
  try {
    return StorageUtil::_ins().getInt(key).value_or(0);
  } catch (const PreferenceTypeError&) {
    Log::w(QStringLiteral("同步时间不是数字: ") + key);
    return 0;
  }
}

Json singleRequest(const QString& jid, std::int64_t time, const char* num) {
  return Json{{"from", s(user())},
              {"to", s(JidParseUtil::parseId(jid))},
              {"direction", "0"},
              {"time", std::to_string(time)},
              {"domain", s(domain())},
              {"num", num},
              {"f", "t"},
              {"fhost", s(domain())},
              {"thost", s(JidParseUtil::parseDomain(jid))}};
}

Json groupRequest(const QString& jid, std::int64_t time, const char* num) {
  return Json{{"muc", s(JidParseUtil::parseId(jid))},
              {"direction", "0"},
              {"time", std::to_string(time)},
              {"domain", s(domain())},
              {"num", num}};
}

struct OnePage {
  const char* start;
  const char* failed;
  const char* end;
};

// One page before `time`: handed to the callback (when given), then stored.
QCoro::Task<bool> historyPage(QString url,
                              Json body,
                              bool group,
                              std::int64_t time,
                              OnePage texts,
                              ImHttpManager::HistoryPageCallback onPage,
                              bool commitOnFirstPage) {
  Log::d(texts.start);
  bool result = false;
  try {
    const QString key = sessionKey();
    if (key.isEmpty()) {
      Log::w(texts.end);
      co_return false;
    }
    auto headers = cookieK(key);
    const QString address = UrlUtils::addBaseParamsOnUrl(url);
    auto r = co_await postJson(address, std::move(body), std::move(headers));
    if (r.ret && r.data && r.data->is_array()) {
      if (onPage)
        onPage(*r.data);
      const QString self = selfJid();
      const bool firstPage = time == 0;
      if (group) {
        auto page = listFrom<GroupMessageData>(r.data);
        result = co_await store::batchInsertGroupMessages(std::move(page), self, true, firstPage);
        if (commitOnFirstPage && firstPage)
          EventBus::instance().commit(QStringLiteral("update_session"), QString());
      } else {
        auto page = listFrom<ChatMessageData>(r.data);
        result = co_await store::batchInsertChatMessages(std::move(page), self, true);
      }
    } else {
      Log::w(texts.failed);
    }
  } catch (...) {
    const QString why = errorText(std::current_exception());
    report(QString::fromUtf8(texts.failed) + QStringLiteral(": ") + why);
    Log::w(texts.failed);
    result = false;
  }
  Log::w(texts.end);
  co_return result;
}

// The message time of a page's last entry; none when it has no number there.
std::optional<double> pageLastTime(const Json& page) {
  if (page.empty() || !page.back().is_object())
    return std::nullopt;
  auto it = page.back().find("t");
  if (it == page.back().end() || !it->is_number())
    return std::nullopt;
  return it->get<double>();
}

double requestTime(const Json& body) {
  const Json& t = body["time"];
  if (t.is_number())
    return t.get<double>();
  return QString::fromStdString(t.get<std::string>()).toDouble();
}

struct PagedTexts {
  const char* begin;
  const char* postLog;
  const char* failed;
  const char* size;
  const char* storeLog;
  const char* end;
};

// Pages of 1000 from `lastTime` on, each stored as it comes. Ends on a short
// page, on a failed request, and on a page whose last time does not move the
// cursor forward (a server answering the same page again cannot loop us).
QCoro::Task<bool> pagedHistory(QString path, std::int64_t lastTime, bool group) {
  const PagedTexts texts = group ? PagedTexts{"获取群历史开始 lastMessageTime:",
                                              "同步过程 getGroupHistory postRequestSync:",
                                              "获取群历史记录请求失败",
                                              "获取群历史 返回数据size:",
                                              "同步过程 getGroupHistory batchInsertGroupMessages:",
                                              "获取群历史结束"}
                                 : PagedTexts{"获取单人历史开始 lastMessageTime:",
                                              "同步过程 getChatHistory postRequestSync:",
                                              "单人历史记录请求失败",
                                              "获取单人历史 返回数据size:",
                                              "同步过程 getChatHistory batchInsertChatMessages:",
                                              "获取单人历史结束"};
  const QString key = sessionKey();
  if (key.isEmpty())
    co_return false;
  Log::d(QString::fromUtf8(texts.begin) + QString::number(lastTime));
  const bool dayBack = wallMs() - lastTime >= kDayMs;
  Json body{{"time", std::to_string(lastTime)},
            {"user", s(user())},
            {"host", s(domain())},
            {"domain", s(domain())},
            {"num", std::to_string(kSyncPage)}};
  if (!group)
    body["f"] = "t";
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::javaurl + path);
  bool result = true;
  try {
    while (true) {
      const std::int64_t t0 = monoMs();
      auto headers = cookieK(key);
      Json sent = body;
      auto r = co_await postJson(url, std::move(sent), std::move(headers));
      Log::d(QString::fromUtf8(texts.postLog) + QString::number(monoMs() - t0));
      if (!r.ret) {
        Log::w(texts.failed);
        result = false;
        break;
      }
      const Json page = (r.data && r.data->is_array()) ? *r.data : Json::array();
      const QString sizeText = QString::fromUtf8(texts.size) + QString::number(page.size());
      Log::d(sizeText);
      if (!page.empty()) {
        const auto t = pageLastTime(page);
        if (!t || *t <= requestTime(body)) {
          Log::d(sizeText + QStringLiteral(", lastMsgTime:") +
                 (t ? QString::number(*t, 'f', group ? -1 : 0) : QStringLiteral("null")) +
                 QStringLiteral(", 时间相同，终止请求"));
          break;
        }
        if (group)
          body["time"] = *t;
        else
          body["time"] = static_cast<std::int64_t>(*t);
        const std::int64_t t1 = monoMs();
        bool stored = false;
        const QString self = selfJid();
        if (group) {
          auto models = listFrom<GroupMessageData>(page);
          stored = co_await store::batchInsertGroupMessages(std::move(models), self, false);
        } else {
          auto models = listFrom<ChatMessageData>(page);
          stored = co_await store::batchInsertChatMessages(std::move(models), self, false);
        }
        Log::d(QString::fromUtf8(texts.storeLog) + QString::number(monoMs() - t1));
        if (dayBack)
          EventBus::instance().commit(QStringLiteral("update_session"), QString());
        if (result)
          result = stored;
        if (group && !result)
          break;
      }
      if (page.size() < static_cast<std::size_t>(kSyncPage)) {
        Log::d(sizeText + QStringLiteral(" 少,终止请求"));
        break;
      }
    }
  } catch (...) {
    report(QString::fromUtf8(texts.failed) + QStringLiteral(": ") +
           errorText(std::current_exception()));
    result = false;
  }
  Log::d(texts.end);
  co_return result;
}

}  // namespace

QCoro::Task<bool> ImHttpManager::getSingleChatHistory(QString chatType,
                                                      QString jid,
                                                      std::int64_t time) {
  const QString url =
      ZorviNavConfig::javaurl + (chatType == QLatin1String("2")
                                     ? QStringLiteral("/zvapi/get_system_msgs.belmo")
                                     : QStringLiteral("/zvapi/getmsgs.belmo"));
  Json body = singleRequest(jid, time, "20");
  const OnePage texts{"获取两人聊天记录(下拉获取历史)", "获取两人聊天记录(下拉获取历史)失败",
                      "获取两人聊天记录(下拉获取历史)结束"};
  HistoryPageCallback none;
  co_return co_await historyPage(url, std::move(body), false, time, texts, std::move(none), false);
}

QCoro::Task<bool> ImHttpManager::getGroupChatHistory(QString jid, std::int64_t time) {
  const QString url = ZorviNavConfig::javaurl + QStringLiteral("/zvapi/getmucmsgs.belmo");
  Json body = groupRequest(jid, time, "20");
  const OnePage texts{"获取群聊天记录(下拉获取历史)", "获取群聊天记录(下拉获取历史)失败",
                      "获取群聊天记录(下拉获取历史)结束"};
  HistoryPageCallback none;
  co_return co_await historyPage(url, std::move(body), true, time, texts, std::move(none), false);
}

QCoro::Task<bool> ImHttpManager::getSingleMessageHistory(QString jid,
                                                         std::int64_t time,
                                                         HistoryPageCallback onPage) {
  const QString url = ZorviNavConfig::httpurl + QStringLiteral("/history/getmsgs.belmo");
  Json body = singleRequest(jid, time, "200");
  const OnePage texts{"获取两人聊天记录(历史消息页面)", "获取两人聊天记录(历史消息页面)失败",
                      "获取两人聊天记录(历史消息页面)结束"};
  co_return co_await historyPage(url, std::move(body), false, time, texts, std::move(onPage),
                                 false);
}

QCoro::Task<bool> ImHttpManager::getGroupMessageHistory(QString jid,
                                                        std::int64_t time,
                                                        HistoryPageCallback onPage) {
  const QString url = ZorviNavConfig::httpurl + QStringLiteral("/history/getmucmsgs.belmo");
  Json body = groupRequest(jid, time, "200");
  const OnePage texts{"获取群聊天记录(历史消息页面)", "获取群聊天记录(历史消息页面)失败",
                      "获取群聊天记录(历史消息页面)结束"};
  co_return co_await historyPage(url, std::move(body), true, time, texts, std::move(onPage), true);
}

QCoro::Task<bool> ImHttpManager::getChatHistory(std::int64_t lastTime) {
  const QString path = QStringLiteral("/zvapi/gethistory.belmo");
  co_return co_await pagedHistory(path, lastTime, false);
}

QCoro::Task<bool> ImHttpManager::getGroupHistory(std::int64_t lastTime) {
  const QString path = QStringLiteral("/zvapi/getmuchistory.belmo");
  co_return co_await pagedHistory(path, lastTime, true);
}

QCoro::Task<bool> ImHttpManager::getChatReadFlagHistory(std::int64_t lastTime) {
  Log::d(QStringLiteral("获取单人聊天阅读状态 lastMessageTime:") + QString::number(lastTime));
  try {
    Json body{{"time", std::to_string(lastTime)}, {"domain", s(domain())}};
    auto headers = cookieK(sessionKey());
    const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::javaurl +
                                                     QStringLiteral("/zvapi/getreadflag.belmo"));
    auto r = co_await postJson(url, std::move(body), std::move(headers));
    if (r.ret && r.data && r.data->is_array()) {
      auto flags = listFrom<ChatReadFlagEntity>(r.data);
      const bool done = co_await store::updateChatReadFlag(std::move(flags));
      Log::d("获取单人聊天阅读状态成功");
      co_return done;
    }
    Log::w("获取单人聊天阅读状态失败");
    // Nothing to apply is not a failure.
    co_return r.ret;
  } catch (...) {
    report(QStringLiteral("获取单人聊天阅读状态失败: ") + errorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> ImHttpManager::getGroupReadMark() {
  Log::d("获取群阅读指针");
  try {
    Json body{{"time", storedTime(kLastReadMarkTime)}, {"user", s(user())}, {"host", s(domain())}};
    auto headers = cookieK(sessionKey());
    const QString url = UrlUtils::addBaseParamsOnUrl(
        ZorviNavConfig::javaurl + QStringLiteral("/zvapi/get_muc_readmark1.belmo"));
    const std::int64_t t0 = monoMs();
    auto r = co_await postJson(url, std::move(body), std::move(headers));
    Log::d(QStringLiteral("同步过程 getGroupReadMark postRequestSync:") +
           QString::number(monoMs() - t0));
    if (r.ret && r.data && r.data->is_array()) {
      const std::int64_t t1 = monoMs();
      auto marks = listFrom<GroupReadMarkEntity>(r.data);
      const bool done = co_await store::updateGroupReadMark(std::move(marks));
      Log::d(QStringLiteral("同步过程 getGroupReadMark updateGroupReadMark:") +
             QString::number(monoMs() - t1));
      Log::d(QStringLiteral("获取群阅读指针成功 data:") + q(r.data->dump()));
      co_return done;
    }
    Log::w("获取群阅读指针失败");
  } catch (...) {
    report(QStringLiteral("获取群阅读指针失败: ") + errorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<void> ImHttpManager::updateOfflineMessage() {
  const std::int64_t lastTime = storedTime(kLastUpdateTime);
  Log::d(QStringLiteral("同步历史记录 上一次更新时间:") + QString::number(lastTime));
  const std::int64_t start = monoMs();
  std::int64_t t = monoMs();
  const bool chat = co_await getChatHistory(lastTime);
  Log::d(QStringLiteral("同步过程 ImHttpManager getChatHistory:") + QString::number(monoMs() - t));
  t = monoMs();
  const bool readFlag = co_await getChatReadFlagHistory(lastTime);
  Log::d(QStringLiteral("同步过程 ImHttpManager getChatReadFlagHistory:") +
         QString::number(monoMs() - t));
  t = monoMs();
  const bool group = co_await getGroupHistory(lastTime);
  Log::d(QStringLiteral("同步过程 ImHttpManager getGroupHistory:") + QString::number(monoMs() - t));
  t = monoMs();
  const bool readMark = co_await getGroupReadMark();
  Log::d(QStringLiteral("同步过程 ImHttpManager getGroupReadMark:") +
         QString::number(monoMs() - t));
  Log::d(QStringLiteral("同步过程 ImHttpManager updateOfflineMessage:") +
         QString::number(monoMs() - start));
  if (chat && readFlag && group && readMark) {
    Log::d(QStringLiteral("单人消息同步历史记录和状态 成功 lastUpdateTime:") +
           QString::number(lastTime));
    StorageUtil::_ins().removeValue(kLastUpdateTime);
  }
  if (chat || readFlag || group || readMark) {
    Log::d("群消息同步历史记录和状态成功");
    StorageUtil::_ins().removeValue(kLastReadMarkTime);
    EventBus::instance().commit(QStringLiteral("update_session"), QString());
  }
}

QCoro::Task<std::vector<CollectionMessage>> ImHttpManager::getCollectionMessageList(Json id) {
  std::vector<CollectionMessage> out;
  // The first page (a null id) leaves the key out.
  Json body = id.is_null() ? Json::object() : Json{{"id", std::move(id)}};
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/favourite/get.belmo"));
  auto r = co_await postJson(url, std::move(body));
  if (!r.ret || !r.data || !r.data->is_array())
    co_return out;
  for (const auto& item : *r.data) {
    // One unreadable favourite does not hide the others.
    if (!item.is_object() || !item.contains("message") || !item["message"].is_string()) {
      Log::w("收藏消息格式错误");
      continue;
    }
    Json message = Json::parse(item["message"].get<std::string>(), nullptr, false);
    if (!message.is_object()) {
      Log::w("收藏消息格式错误");
      continue;
    }
    CollectionMessage record = CollectionMessage::fromJson(message);
    if (auto u = item.find("updateTime"); u != item.end() && u->is_string()) {
      const QDateTime at = QDateTime::fromString(q(u->get<std::string>()), Qt::ISODateWithMs);
      if (at.isValid())
        record.collectionDate = at.toMSecsSinceEpoch();
    }
    // The list's id replaces any inside the message.
    auto idIt = item.find("id");
    record.id = (idIt != item.end() && idIt->is_number_integer()) ? idIt->get<std::int64_t>() : 0;
    out.push_back(std::move(record));
  }
  co_return out;
}

QCoro::Task<bool> ImHttpManager::addCollectionMessage(Json message) {
  try {
    Json msgId = message.contains("msgId") ? message["msgId"] : message.value("msgid", Json());
    Json body{{"msgId", std::move(msgId)}, {"message", message.dump()}};
    const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                     QStringLiteral("/favourite/new.belmo"));
    auto r = co_await postJson(url, std::move(body));
    Log::d(QStringLiteral("收藏消息结果:") +
           (r.ret ? QStringLiteral("true") : QStringLiteral("false")));
    co_return r.ret;
  } catch (...) {
    Log::d("收藏消息失败");
    report(QStringLiteral("收藏消息失败: ") + errorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> ImHttpManager::deleteCollectionMessage(Json body) {
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/favourite/delete.belmo"));
  auto r = co_await postJson(url, std::move(body));
  co_return r.ret;
}
