// The user's client configuration, the incremental user directory, push
// registration and switches, the "mine" page and the company services.
#include "manager/im_http_manager.h"

#include "manager/heap_release.h"
#include "manager/increment_users_reply.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_store.h"
#include "manager/im_http_support.h"
#include "models/client_config_data.h"
#include "models/client_config_entity.h"
#include "models/client_config_result.h"
#include "models/my_configs.h"
#include "models/result/increment_user_entity.h"
#include "models/result/ops_user_info_entity.h"
#include "models/result/push_setting_response.h"
#include "models/result/wifi_connect_result.h"
#include "models/zorvi_base_info.h"
#include "platform/async/spawn.h"
#include "tools/net_settings.h"
#include "tools/one_shot.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/text_utils.h"

using namespace im_http;

namespace {

// The common part of the push addresses; every value percent-encoded.
QString pushQuery(const QString& version) {
  return QStringLiteral("username=") + enc(user()) + QStringLiteral("&domain=") + enc(domain()) +
         QStringLiteral("&os=Mac") + QStringLiteral("&version=") + enc(version);
}

QString dataText(const std::optional<Json>& data) {
  return data ? text(*data) : QString();
}

}  // namespace

QCoro::Task<void> ImHttpManager::getClientConfig() {
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/configuration/getClientconfigJsonNew.belmo"));
  Json body{{"plat", "Mac"}};
  auto headers = cookieKU(sessionKey());
  auto r = co_await postJson(url, std::move(body), std::move(headers));
  if (r.ret && r.data && r.data->is_object()) {
    ClientConfig config = modelFrom<ClientConfig>(*r.data);
    const QString json = q(config.toJson().dump());
    StorageUtil::_ins().putString(QStringLiteral("client_config"), json);
    Log::d(QStringLiteral("获取客户端配置 data:") + json);
    ZorviNavConfig::clientConfig() = std::move(config);
  }
  Log::d("获取客户端配置");
}

QCoro::Task<std::optional<ClientConfigResult>> ImHttpManager::setClientConfig(
    ClientConfigData data) {
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/configuration/setclientconfig.belmo"));
  Json body = data.toJson();
  auto r = co_await postJson(url, std::move(body));
  if (!r.ret || r.errcode != 0 || !r.data || !r.data->is_object())
    co_return std::nullopt;
  ClientConfigResult result = ClientConfigResult::fromJson(*r.data);
  co_await store::updateUserConfig(result);
  EventBus::instance().commit(QStringLiteral("update_config"), QString());
  co_return result;
}

QCoro::Task<bool> ImHttpManager::getUserConfig(std::int64_t version) {
  const QString key = sessionKey();
  if (key.isEmpty())
    co_return false;
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/configuration/getincreclientconfig.belmo"));
  Json body{{"username", s(user())}, {"host", s(domain())}, {"version", version}};
  auto headers = cookieK(key);
  auto r = co_await postJson(url, std::move(body), std::move(headers));
  if (!r.ret || !r.data || !r.data->is_object())
    co_return false;
  const ClientConfigResult result = ClientConfigResult::fromJson(*r.data);
  co_await store::updateUserConfig(result);
  if (!result.clientConfigInfos || result.clientConfigInfos->empty())
    co_return false;
  for (const auto& entry : *result.clientConfigInfos) {
    if (entry.key != std::string("kStickJidDic"))
      continue;
    std::vector<Infos> infos = entry.infos.value_or(std::vector<Infos>());
    co_await store::updateSessionListByTop(std::move(infos));
  }
  co_return true;
}

QCoro::Task<QString> ImHttpManager::getVerifyToken() {
  const QString url = ZorviNavConfig::httpurl + QStringLiteral("/token/getToken.belmo");
  Json body{{"username", s(user())},
            {"plat", "Mac"},
            {"mac_code", s(VantleDeviceInfo::getPlatformUid().value_or(QString()))}};
  auto headers = cookieKU(sessionKey());
  std::optional<Json> data(std::move(body));
  // The token is the reply's text data.
  auto task =
      DioManager::instance().postRequestSync<QString>(url, std::move(data), std::move(headers));
  auto r = co_await std::move(task);
  if (!r.ret || !r.data)
    co_return QString();
  co_return *r.data;
}

QCoro::Task<void> ImHttpManager::getIncrementUsers(std::int64_t version) {
  const QString key = sessionKey();
  if (key.isEmpty())
    co_return;
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/update/getUpdateUsers.belmo"));
  RequestOptions options;
  options.method = Method::post;
  options.headers = cookieK(key);
  std::optional<QByteArray> body(QByteArray::fromStdString(Json{{"version", version}}.dump()));
  // The request as every JSON request goes, but its reply is read by the
  // directory's own reader, which never holds the users as one tree.
  HttpResult http = co_await DioManager::instance().send(url, std::move(options), std::move(body));
  std::optional<IncrementUserEntity> entity;
  if (!http.failed) {
    IncrementUsersReply reply = co_await readIncrementUsersReply(http.body);
    if (!reply.parseError.isEmpty())
      Log::d(QStringLiteral("解析json异常 parseData data:") + QString::fromUtf8(http.body) +
             QStringLiteral(" , e:") + reply.parseError);
    http.body = QByteArray();
    entity = incrementUsersOf(reply);
  }
  if (entity) {
    const bool invisible = entity->invisible.value_or(false);
    co_await store::insertIncrementUserInfo(std::move(*entity), version);
    entity.reset();
    releaseFreedHeap();
    StorageUtil::_ins().putBool(QStringLiteral("str_invisible"), invisible);
    EventBus::instance().commit(QStringLiteral("orgstruct_sync_done"), QString());
  } else {
    Log::w("同步组织架构失败");
  }
  Log::w("同步组织架构结束");
}

QCoro::Task<std::optional<PushSettingResponse>> ImHttpManager::getPushMsgSettings() {
  const std::int64_t start = monoMs();
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::javaurl + QStringLiteral("/push/zvapi/token/getmsgsettings.belmo?") +
      pushQuery(VantleDeviceInfo::instance().version));
  auto r = co_await getJson(url);
  if (!r.ret || r.errcode != 0 || !r.data || !r.data->is_object())
    co_return std::nullopt;
  PushSettingResponse setting = modelFrom<PushSettingResponse>(*r.data);
  const std::int64_t pushFlag = setting.pushFlag.value_or(0);
  Log::d(QStringLiteral("通知开关log 同步过程 ImHttpManager getPushMsgSettings getRequestSync:") +
         QString::number(monoMs() - start) + QStringLiteral(" pushSetting.pushFlag = ") +
         QString::number(pushFlag));
  const std::int64_t t = monoMs();
  co_await store::updatePushSettingState(pushFlag);
  Log::d(QStringLiteral("同步过程 ImHttpManager getPushMsgSettings updatePushSettingState:") +
         QString::number(monoMs() - t));
  co_return setting;
}

QCoro::Task<bool> ImHttpManager::updatePushSettings(int index, int status) {
  const QString key = sessionKey();
  if (key.isEmpty())
    co_return false;
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::javaurl + QStringLiteral("/push/zvapi/token/setmsgsettings.belmo?") +
      pushQuery(VantleDeviceInfo::instance().buildVersion) + QStringLiteral("&mac_key=") +
      QStringLiteral("&index=") + QString::number(index) + QStringLiteral("&status=") +
      QString::number(status));
  auto headers = cookieK(key);
  auto r = co_await getJson(url, std::move(headers));
  if (r.ret) {
    Log::d(QStringLiteral("通知开关log 设置通知开关成功") + dataText(r.data) +
           QStringLiteral("index status =") + QString::number(index) + QString::number(status));
    // Applied locally once the server took it; nobody waits for the write.
    platform::async::spawn(store::setPushFlag(index, status));
  } else {
    Log::w("设置通知开关失败");
  }
  Log::w("设置通知开关结束");
  co_return r.ret;
}

QCoro::Task<bool> ImHttpManager::registerPush(QString token, QString platName) {
  const QString key = sessionKey();
  if (key.isEmpty())
    co_return false;
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::javaurl + QStringLiteral("/push/zvapi/token/setpersonmackey.belmo?") +
      pushQuery(VantleDeviceInfo::instance().buildVersion) + QStringLiteral("&mac_key=") +
      enc(token) + QStringLiteral("&platname=") + enc(platName) + QStringLiteral("&pkgname=") +
      enc(VantleDeviceInfo::instance().packageName));
  auto headers = cookieK(key);
  auto r = co_await getJson(url, std::move(headers));
  if (r.ret)
    Log::d(QStringLiteral("注册push成功") + dataText(r.data));
  else
    Log::w("注册push失败");
  Log::w("注册push结束");
  co_return r.ret;
}

QCoro::Task<bool> ImHttpManager::unregitstPush(QString platName) {
  const QString key = sessionKey();
  if (key.isEmpty())
    co_return false;
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::javaurl + QStringLiteral("/push/zvapi/token/delpersonmackey.belmo?") +
      pushQuery(VantleDeviceInfo::instance().buildVersion) + QStringLiteral("&mac_key=") +
      QStringLiteral("&platname=") + enc(platName) + QStringLiteral("&pkgname=") +
      enc(VantleDeviceInfo::instance().packageName));
  auto headers = cookieK(key);
  auto r = co_await getJson(url, std::move(headers));
  if (r.ret)
    Log::d(QStringLiteral("注销push成功") + dataText(r.data));
  else
    Log::w("注销push失败");
  Log::w("注销push结束");
  co_return r.ret;
}

QCoro::Task<std::vector<MyConfigs>> ImHttpManager::getMyInfo() {
  const QString cacheKey = QStringLiteral("my_config_data");
  try {
    const QString url = UrlUtils::addBaseParamsOnUrl(
        ZorviNavConfig::httpurl + QStringLiteral("/workplatform/mine/get_configs.belmo"));
    Json body = Json::object();
    auto r = co_await postJson(url, std::move(body));
    if (r.ret && r.data && r.data->is_array()) {
      auto list = listFrom<MyConfigs>(r.data);
      StorageUtil::_ins().putString(cacheKey, q(r.data->dump()));
      co_return list;
    }
  } catch (...) {
    Log::w(QStringLiteral("获取我的页面配置失败: ") + errorText(std::current_exception()));
  }
  // Offline or refused: the entries of the last good answer.
  try {
    const auto cached = StorageUtil::_ins().getString(cacheKey);
    if (cached) {
      const Json list = Json::parse(cached->toStdString(), nullptr, false);
      if (list.is_array())
        co_return listFrom<MyConfigs>(list);
    }
  } catch (...) {
    Log::w(QStringLiteral("缓存的我的页面配置无法读取: ") + errorText(std::current_exception()));
  }
  co_return std::vector<MyConfigs>();
}

QCoro::Task<std::optional<OpsUserInfoEntity>> ImHttpManager::getOpsUserInfo(QString jid) {
  const QString id = JidParseUtil::parseId(jid);
  const Json request{
      {"ckey", s(sessionKey())}, {"zorvi_id", s(id)}, {"user_id", s(id)}, {"platform", "Mac"}};
  // The body is the object's JSON text, sent as it is.
  Json body = request.dump();
  const QString url = ZorviNavConfig::leaderurl;
  auto r = co_await postJson(url, std::move(body));
  if (r.errcode != 0 || !r.data || !r.data->is_object())
    co_return std::nullopt;
  co_return modelFrom<OpsUserInfoEntity>(*r.data);
}

QCoro::Task<Json> ImHttpManager::getOpsPhoneNum(QString jid) {
  const Json request{{"ckey", s(sessionKey())},
                     {"user_id", s(user())},
                     {"zorvi_id", s(JidParseUtil::parseId(jid))},
                     {"platform", "Mac"}};
  const Json body = request.dump();
  const QString url = ZorviNavConfig::mobileurl;
  auto task = DioManager::instance().postSync(url, body);
  co_return co_await std::move(task);
}

QCoro::Task<QString> ImHttpManager::getCardIdByWorkId(QString workId) {
  auto& storage = StorageUtil::_ins();
  const QString token = storage.getString(storage.verifyTokenKey()).value_or(QString());
  const QString card = NetSettings::opsServiceUrl() +
                       QStringLiteral("/showcardid/GetCardIDbyWorkID/WorkID/") + enc(workId);
  const QString url = UrlUtils::addBaseParamsOnUrl(
      NetSettings::imServiceUrl() +
      QStringLiteral("/package/newapi/nck/moka/exchangeTokenNew.belmo") + QStringLiteral("?url=") +
      enc(card) + QStringLiteral("&source=qrcode&username=") + enc(user()) +
      QStringLiteral("&plat=Mac") + QStringLiteral("&mac_code=") +
      enc(VantleDeviceInfo::getPlatformUid().value_or(QString())));
  // The verify token travels in a request header, never in the address (which
  // servers and proxies log); the address itself may be logged.
  Log::d(QStringLiteral("通过工号获取工卡ID requestUrl:") + url);
  HttpHeaders headers{{QString::fromLatin1(kVerifyTokenHeader), token}};

  // `get` reports through callbacks; the one-shot turns them into a wait.
  OneShot<std::optional<QString>> answer;
  DioManager::instance().get(
      url, {}, [answer](const QString& body) { answer.set(body); },
      [answer](int code, const QString& message) {
        Log::d(QStringLiteral("通过工号获取工卡ID 失败 errorCode:") + QString::number(code) +
               QStringLiteral(", errorMsg:") + message);
        answer.set(std::nullopt);
      },
      std::nullopt, std::move(headers));
  const std::optional<QString> body = co_await answer;
  QString cardId;
  if (body) {
    const Json map = Json::parse(body->toStdString(), nullptr, false);
    if (map.is_object()) {
      auto it = map.find("ICNO");
      if (it != map.end() && it->is_string())
        cardId = q(it->get<std::string>());
    }
  }
  if (!cardId.isEmpty())
    Log::d(QStringLiteral("通过工号获取工卡ID 成功 workId:") + cardId);
  else
    Log::d(QStringLiteral("通过工号获取工卡ID 失败 workId:") + cardId);
  co_return cardId;
}

QCoro::Task<std::optional<WifiConnectResult>> ImHttpManager::getSsidAndPassword() {
  const QString url = ZorviNavConfig::httpurl + QStringLiteral("/it_plugin/wifi_login.belmo");
  const auto& device = VantleDeviceInfo::instance();
  Json body{{"yarpo_id", s(user())},
            {"sn", s(VantleDeviceInfo::getPlatformUid().value_or(QString()))},
            {"device_name", s(device.deviceName)},
            {"device_type", s(device.deviceType)},
            {"mac", ""}};
  auto headers = cookieKU(sessionKey());
  auto r = co_await postJson(url, std::move(body), std::move(headers));
  if (!r.ret || r.errcode != 0 || !r.data || !r.data->is_object() || r.data->empty())
    co_return std::nullopt;
  co_return modelFrom<WifiConnectResult>(*r.data);
}
