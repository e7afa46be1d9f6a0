#include "manager/im_http_manager.h"

#include "common/url_constants.h"
#include "common/zorvi_nav_config.h"
#include "manager/im_file_net_manager.h"
#include "models/result/service_emotion_entity.h"
#include "models/zorvi_base_info.h"
#include "tools/file_util.h"
#include "tools/net_settings.h"
#include "tools/one_shot.h"
#include "tools/vantle_device_info.h"
#include "utils/log.h"
#include "utils/text_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

void ImHttpManager::uploadFile(const QString& filePath,
                               const QString& extension,
                               std::function<void(const QString&)> success,
                               FailureCallback failure) {
  const QFileInfo info(filePath);
  QFile probe(filePath);
  if (!info.isFile() || !probe.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read the file to upload");
  probe.close();
  const QString hash = FileUtil::fileToMd5(filePath);
  if (hash.isEmpty())
    throw std::runtime_error("cannot hash the file to upload");
  Log::d(QStringLiteral("上传文件md5 key:") + hash + QStringLiteral(" , filePath: ") + filePath);
  const QString name = FileNetManager::uploadName(hash, extension, filePath);
  const QString url =
      UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::fileurl +
                                   QStringLiteral("/file/v4/upload/file.belmo")) +
      QStringLiteral("&size=") + QString::number(FileNetManager::sizeInMegabytes(info.size())) +
      QStringLiteral("&name=") + QString::fromLatin1(QUrl::toPercentEncoding(name)) +
      QStringLiteral("&key=") + hash;
  Log::d(QStringLiteral("上传文件url: ") + url);
  DioManager::instance().uploadFile<QString>(
      url, filePath, std::nullopt, {{QStringLiteral("Cookie"), FileNetManager::fileCookie()}},
      [](std::int64_t sent, std::int64_t total) {
        Log::f(QStringLiteral("total : ") + QString::number(total) +
               QStringLiteral(", update  progress : ") + QString::number(sent) +
               QStringLiteral(", percent: ") + QString::number(sent * 100.0 / total) + "%");
      },
      [success](std::optional<QString> data) {
        if (success)
          success(data.value_or(QString()));
      },
      failure, false);
}

QCoro::Task<bool> ImHttpManager::sendFeedbackEmail(QString logUrl, std::optional<QString> message) {
  const QString body = message.value_or(QString()) + QStringLiteral("   日志地址:") + logUrl;
  // The mail record's keys in their order; the unset ones are left out.
  Json mail = {{"from", nullptr},
               {"from_name", nullptr},
               {"body", body.toStdString()},
               {"subject", ZorviBaseInfo::_instance().getFullJid().toStdString()},
               {"alt_body", nullptr},
               {"is_html", nullptr},
               {"plat", "Mac"},
               {"version", VantleDeviceInfo::instance().version.toStdString()}};
  auto r = co_await DioManager::instance().postRequestSync(
      NetSettings::imServiceUrl() + QStringLiteral("/package/newapi/nck/sendmail.belmo"), mail);
  if (r.ret) {
    Log::d(QStringLiteral("发送日志成功  logUrl : ") + logUrl);
    co_return true;
  }
  Log::d(QStringLiteral("发送日志失败  logUrl : ") + logUrl);
  co_return false;
}

QCoro::Task<std::vector<ServiceEmotionEntity>> ImHttpManager::getServiceEmotions() {
  // The reply body, or nothing after a failure.
  OneShot<std::optional<QString>> reply;
  DioManager::instance().get(
      UrlUtils::addBaseParamsOnUrl(UrlConstants::SERVICE_EMOTION_URL()), {},
      [reply](const QString& body) { reply.set(body); },
      [reply](int code, const QString& message) {
        Log::d(QStringLiteral("获取服务器表情 失败 errorCode:") + QString::number(code) +
               QStringLiteral(", errorMsg:") + message);
        reply.set(std::nullopt);
      });
  const std::optional<QString> body = co_await reply;
  std::vector<ServiceEmotionEntity> packs;
  if (!body)
    co_return packs;
  const std::string text = body->toStdString();
  const Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) {
    Log::d(QStringLiteral("获取服务器表情 失败: 不是列表"));
    co_return packs;
  }
  try {
    for (const auto& item : list)
      if (item.is_object())
        packs.push_back(ServiceEmotionEntity::fromJson(item));
  } catch (const std::exception& e) {
    // A pack of the wrong shape: the list as a whole is not trusted.
    Log::d(QStringLiteral("获取服务器表情 失败: ") + QString::fromUtf8(e.what()));
    packs.clear();
  }
  co_return packs;
}
