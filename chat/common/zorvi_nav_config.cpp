#include "common/zorvi_nav_config.h"

#include "models/client_config_entity.h"

#include "cache/file_cache.h"
#include "manager/session_services.h"
#include "models/nav_config.h"
#include "platform/async/spawn.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/net_settings.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/text_utils.h"

#include <QFile>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

const QString kNavData = QStringLiteral("navData");
const QString kNavUrl = QStringLiteral("navConfigCurrentUrl");
const QString kLaunchData = QStringLiteral("launch_data");

bool isHttpsAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// Every server address of a document must be HTTPS: the session cookie and the
// credentials travel to them.
void requireHttps(const char* key, const std::optional<QString>& value) {
  if (value && !value->isEmpty() && !isHttpsAddress(*value))
    throw std::runtime_error(std::string("\"") + key + "\" is not an https address");
}

// Non-empty text of a common preference, or none (also for a non-text value).
std::optional<QString> commonText(const QString& key) {
  std::optional<QString> v;
  try {
    v = StorageUtil::_ins().getString(key, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!v || v->isEmpty())
    return std::nullopt;
  return v;
}

bool sameOrNone(const std::optional<QString>& a, const std::optional<QString>& b) {
  return a == b;
}

}  // namespace

ZorviNavConfig& ZorviNavConfig::_instance() {
  static ZorviNavConfig* config = new ZorviNavConfig();
  return *config;
}

ZorviNavConfig::ZorviNavConfig() {
  restoreFromPreferences();
}

void ZorviNavConfig::restoreFromPreferences() {
  if (auto nav = commonText(kNavData)) {
    QString error;
    if (!_configNav(*nav, &error))
      Log::w(QStringLiteral("缓存的导航数据无法应用: ") + error);
  }
  std::optional<LaunchAdData> stored;
  if (auto text = commonText(kLaunchData)) {
    try {
      stored = LaunchAdData::fromJsonText(*text);
    } catch (const std::exception& e) {
      // A damaged copy is dropped; the next document brings the record again.
      Log::w(QStringLiteral("缓存的启动广告数据无法解析，已丢弃: ") + QString::fromUtf8(e.what()));
      StorageUtil::_ins().removeValue(kLaunchData, true);
    }
  }
  launchDataLoaded = true;
  platform::async::spawn(mergeLaunchData(false, stored));
}

QString ZorviNavConfig::navigationUrl() {
  return commonText(kNavUrl).value_or(NetSettings::navProductionUrl());
}

bool ZorviNavConfig::_configNav(const QString& text, QString* error) {
  Log::d(QStringLiteral("配置导航数据:") + text);
  NavConfig doc;
  try {
    doc = NavConfig::fromJson(nlohmann::ordered_json::parse(text.toStdString()));
    if (doc.baseaddess) {
      const Baseaddess& b = *doc.baseaddess;
      requireHttps("httpurl", b.httpurl);
      requireHttps("javaurl", b.javaurl);
      requireHttps("fileurl", b.fileurl);
      requireHttps("mobileurl", b.mobileurl);
      requireHttps("leaderurl", b.leaderurl);
      requireHttps("shareurl", b.shareurl);
      if (b.port && (*b.port < 0 || *b.port > 65535))
        throw std::runtime_error("\"port\" is out of range");
    }
    if (doc.ability)
      requireHttps("new_searchurl", doc.ability->newSearchurl);
  } catch (const std::exception& e) {
    if (error)
      *error = QString::fromUtf8(e.what());
    return false;
  }
  // Applied in this order, each only when the document gives it.
  const Baseaddess b = doc.baseaddess.value_or(Baseaddess{});
  if (b.httpurl)
    httpurl = *b.httpurl;
  if (b.javaurl)
    javaurl = *b.javaurl;
  if (b.fileurl)
    fileurl = *b.fileurl;
  if (b.host)
    host = *b.host;
  if (b.port)
    port = static_cast<int>(*b.port);
  if (b.domain)
    domain = *b.domain;
  if (b.mobileurl)
    mobileurl = *b.mobileurl;
  if (b.leaderurl)
    leaderurl = *b.leaderurl;
  shareurl = b.shareurl;
  if (doc.ability && doc.ability->newSearchurl)
    newSearchurl = *doc.ability->newSearchurl;
  loginType = LoginType::password;
  if (doc.imConfig && doc.imConfig->rsaEncodeType)
    rsaEncodeType = static_cast<int>(*doc.imConfig->rsaEncodeType);
  if (b.pubkey)
    pubkey = *b.pubkey;
  // A key saved by an earlier navigation that this answer no longer carries
  // is dropped, so the login downloads the server's key again.
  if (doc.publicKey) {
    const std::optional<QString> carried =
        rsaEncodeType != 0 ? doc.publicKey->pubKeyFullkey : doc.publicKey->rsaPubKeyFullkey;
    QFile saved(FileUtil::downloadPubKeyPath());
    if (carried && !carried->isEmpty() && saved.open(QIODevice::ReadOnly)) {
      const bool stale = QString::fromUtf8(saved.readAll()).trimmed() != carried->trimmed();
      saved.close();
      if (stale) {
        Log::d(QStringLiteral("导航公钥已更新, 重新获取公钥"));
        saved.remove();
      }
    }
  }
  if (doc.tip && doc.tip->loginFail)
    loginFail = *doc.tip->loginFail;
  if (doc.threshold && doc.threshold->messageForward)
    messageForward = *doc.threshold->messageForward;
  navConfigApplied = true;
  platform::async::spawn(mergeLaunchData(true, doc.launchAdData));
  return true;
}

QCoro::Task<void> ZorviNavConfig::updateNavConfig(std::function<void()> success,
                                                  std::function<void()> failure) {
  updateNavSuccessConfig = success ? std::move(success) : [] {};
  updateNavFailureConfig = failure ? std::move(failure) : [] {};
  const QString url = navigationUrl();
  if (!isHttpsAddress(url)) {
    Log::w(QStringLiteral("导航地址不是https地址，未请求: ") + url);
    updateNavFailureConfig();
    co_return;
  }
  StorageUtil::_ins().putString(kNavUrl, url, true);
  DioManager::instance().get(
      UrlUtils::addBaseParamsOnUrl(url), {}, [this](const QString& body) { onNavBody(body); },
      [this](int code, const QString& message) { onNavFailure(code, message); });
  co_return;
}

void ZorviNavConfig::onNavBody(const QString& body) {
  Log::d(body);
  QString error;
  if (!_configNav(body, &error)) {
    // Refused documents are neither cached nor reported as success.
    Log::w(QStringLiteral("导航数据无法应用: ") + error);
    updateNavFailureConfig();
    return;
  }
  StorageUtil::_ins().putString(kNavData, body, true);
  updateNavSuccessConfig();
}

void ZorviNavConfig::onNavFailure(int code, const QString& message) {
  Log::d(QStringLiteral("errorCode:") + QString::number(code) + QStringLiteral(",  errorMsg:") +
         message);
  updateNavFailureConfig();
}

QCoro::Task<void> ZorviNavConfig::updateNavConfigTemp(bool useTest) {
  const QString url = useTest ? NetSettings::navTestUrl() : NetSettings::navProductionUrl();
  StorageUtil::_ins().putString(kNavUrl, url, true);
  DioManager::instance().get(
      UrlUtils::addBaseParamsOnUrl(url), {},
      [this](const QString& body) {
        QString error;
        if (_configNav(body, &error))
          StorageUtil::_ins().putString(kNavData, body, true);
        else
          Log::w(QStringLiteral("导航数据无法应用: ") + error);
      },
      [](int, const QString& message) { SessionServices::current().showToast(message, 2000); });
  co_return;
}

QCoro::Task<void> ZorviNavConfig::mergeLaunchData(bool fromDocument,
                                                  std::optional<LaunchAdData> record) {
  if (!(launchDataLoaded && navConfigApplied)) {
    launchAdData = record;
    co_return;
  }
  const std::optional<QString> curUrl = launchAdData ? launchAdData->imageUrl : std::nullopt;
  const std::optional<QString> curId = launchAdData ? launchAdData->identifer : std::nullopt;
  const std::optional<QString> newUrl = record ? record->imageUrl : std::nullopt;
  const std::optional<QString> newId = record ? record->identifer : std::nullopt;
  const bool same = sameOrNone(curUrl, newUrl) && sameOrNone(curId, newId);
  if (!fromDocument) {
    if (same)
      launchAdData = record;
  } else if (!same) {
    launchAdData = record;
  }
  if (!launchAdData)
    co_return;
  StorageUtil::_ins().putString(kLaunchData, launchAdData->toJsonText(), true);
  if (launchAdData->imageUrl && !launchAdData->imageUrl->isEmpty())
    platform::async::spawn(downloadAndSaveImage(*launchAdData->imageUrl));
}

QCoro::Task<void> ZorviNavConfig::downloadAndSaveImage(QString url) {
  if (FileCache::instance().contains(url))
    co_return;
  co_await FileCache::instance().fetch(url);
}

QCoro::Task<bool> ZorviNavConfig::imageIsCached(QString url) {
  co_return FileCache::instance().contains(url);
}

std::optional<ClientConfig>& ZorviNavConfig::clientConfig() {
  static std::optional<ClientConfig> config;
  return config;
}

void ZorviNavConfig::resetForTest() {
  clientConfig().reset();
  host.clear();
  port = 0;
  domain.clear();
  httpurl.clear();
  javaurl.clear();
  fileurl.clear();
  leaderurl.clear();
  mobileurl.clear();
  newSearchurl.clear();
  shareurl.reset();
  pubkey.clear();
  loginFail.clear();
  messageForward = 0;
  rsaEncodeType = 0;
  loginType = LoginType::sms;
  launchAdData.reset();
  launchDataLoaded = false;
  navConfigApplied = false;
  updateNavSuccessConfig = [] {};
  updateNavFailureConfig = [] {};
}

QString ZorviNavConfig::originOf(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const QString host = url.host().toLower();
  if (scheme.isEmpty() || host.isEmpty())
    return QString();
  const int port = url.port(scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1);
  return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port);
}

namespace {

// What `of` gives for each configured server base address, without empties or
// duplicates, in the order of the bases.
QStringList eachServer(const std::function<QString(const QUrl&)>& of) {
  QStringList bases{ZorviNavConfig::httpurl,   ZorviNavConfig::javaurl,
                    ZorviNavConfig::fileurl,   ZorviNavConfig::leaderurl,
                    ZorviNavConfig::mobileurl, ZorviNavConfig::newSearchurl};
  if (ZorviNavConfig::shareurl)
    bases << *ZorviNavConfig::shareurl;
  QStringList out;
  for (const QString& base : bases) {
    const QString part = of(QUrl(base));
    if (!part.isEmpty() && !out.contains(part))
      out << part;
  }
  return out;
}

}  // namespace

QStringList ZorviNavConfig::serverOrigins() {
  return eachServer([](const QUrl& url) { return originOf(url); });
}

QStringList ZorviNavConfig::serverHosts() {
  return eachServer([](const QUrl& url) { return url.host().toLower(); });
}
