#include "manager/log_reporter_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_http_manager.h"
#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "tools/one_shot.h"
#include "tools/vantle_device_info.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/logs_storage.h"

#include "platform/async/spawn.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

struct LogReportValues {
  std::optional<QString> endpoint;
  std::optional<QStringList> recipients;
  std::optional<QString> robotDomain;
};

LogReportValues& logReportValues() {
  static LogReportValues v;
  return v;
}

QString logReportHeader() {
  const auto& device = VantleDeviceInfo::instance();
  return QStringLiteral("zorvi pc vantle版 崩溃信息\n登录用户: ") +
         ZorviBaseInfo::_instance().userName + QStringLiteral("\n版本号: ") + device.version +
         QStringLiteral("\n使用平台: Mac\nOS 信息: ") + device.systemVersion +
         QStringLiteral("\nip: \n");
}

}  // namespace

QString LogReporterManager::mailText(const QString& feedback) {
  return logReportHeader() + QStringLiteral("反馈内容: ") + feedback + QStringLiteral(" \n");
}

QString LogReporterManager::reportText(const QString& address, const QString& feedback) {
  return logReportHeader() + QStringLiteral("日志文件: ") + address +
         QStringLiteral("\n 反馈内容: ") + feedback;
}

nlohmann::ordered_json LogReporterManager::reportRequest(const QStringList& recipients,
                                                         const QString& text) {
  nlohmann::ordered_json to = nlohmann::ordered_json::array();
  for (const QString& jid : recipients)
    to.push_back({{"user", JidParseUtil::parseId(jid).toStdString()},
                  {"host", JidParseUtil::parseDomain(jid).toStdString()}});
  return {{"from", "zv.log.robot"},
          {"fromhost", robotDomain().toStdString()},
          {"type", "chat"},
          {"extendinfo", ""},
          {"msgtype", "1"},
          {"system", "zorvi_pc"},
          {"content", text.toStdString()},
          {"to", to}};
}

QCoro::Task<bool> LogReporterManager::startUploadLogFile(QString feedback) {
  auto& services = SessionServices::current();
  const QString failed = QStringLiteral("发送日志失败，请重新尝试");
  const QString waiting = QStringLiteral("发送日志中，请稍等...");
  // The outcome replaces the waiting line, which would otherwise outlast it on top of it.
  const auto tell = [&services, waiting](const QString& outcome) {
    services.endToast(waiting);
    services.showToast(outcome, 2000);
  };
  try {
    services.showToast(waiting, 5000);
    QString path;
    try {
      path = co_await LogsStorage::_singleton().zipAllLogFile();
    } catch (const std::exception& e) {
      Log::w(QString::fromUtf8(e.what()));
      tell(failed);
      co_return false;
    }
    if (!QFileInfo::exists(path)) {
      Log::f(QStringLiteral("日志文件不存在 path : ") + path);
      co_return false;
    }
    OneShot<std::optional<QString>> uploaded;
    FileNetManager::uploadFile(
        path, QStringLiteral("zip"), [uploaded](const QString& u) { uploaded.set(u); },
        [uploaded](int, const QString&) { uploaded.set(std::nullopt); });
    const std::optional<QString> address = co_await uploaded;
    // An upload without an address has not stored the file anywhere.
    if (!address || address->isEmpty()) {
      tell(failed);
      co_return false;
    }
    Log::d(QStringLiteral("日志文件地址 ") + *address);
    const QString mail = mailText(feedback);
    const bool mailed = co_await ImHttpManager::sendFeedbackEmail(*address, mail);
    QFile::remove(path);
    // A mail the server did not take is no success.
    if (!mailed) {
      tell(failed);
      co_return false;
    }
    co_await reportLog(*address, feedback);
    tell(QStringLiteral("发送日志成功，感谢反馈"));
    co_return true;
  } catch (const std::exception& e) {
    services.captureError(QString::fromUtf8(e.what()));
    tell(QString::fromUtf8(e.what()));
  }
  co_return false;
}

QCoro::Task<void> LogReporterManager::reportLog(QString address, QString feedback) {
  platform::async::spawn(sendReportMessage(recipients(), reportText(address, feedback)));
  co_return;
}

QCoro::Task<void> LogReporterManager::sendReportMessage(QStringList recipients, QString text) {
  if (recipients.isEmpty()) {
    Log::f(QStringLiteral("log report: no recipients are set"));
    co_return;
  }
  const auto body = reportRequest(recipients, text);
  const QString url = reportEndpoint();
  auto reply = co_await DioManager::instance().postRequestSync(url, body);
  Log::f(QStringLiteral("log report errcode: ") + QString::number(reply.errcode));
}

QString LogReporterManager::reportEndpoint() {
  if (auto& v = logReportValues().endpoint)
    return *v;
  const QString set = qEnvironmentVariable("ZORVI_LOG_REPORT_URL");
  if (!set.isEmpty())
    return set;
  return NetSettings::imServiceUrl() +
         QStringLiteral("/innerpackage/corp/message/send_http_message.belmo");
}

void LogReporterManager::setReportEndpoint(const QString& url) {
  logReportValues().endpoint = url;
}

QStringList LogReporterManager::recipients() {
  if (auto& v = logReportValues().recipients)
    return *v;
  QStringList out;
  for (const QString& jid : qEnvironmentVariable("ZORVI_LOG_REPORT_RECIPIENTS").split(','))
    if (!jid.trimmed().isEmpty())
      out << jid.trimmed();
  return out;
}

void LogReporterManager::setRecipients(const QStringList& jids) {
  logReportValues().recipients = jids;
}

QString LogReporterManager::robotDomain() {
  if (auto& v = logReportValues().robotDomain)
    return *v;
  const QString set = qEnvironmentVariable("ZORVI_LOG_ROBOT_DOMAIN");
  return set.isEmpty() ? ZorviNavConfig::domain : set;
}

void LogReporterManager::setRobotDomain(const QString& domain) {
  logReportValues().robotDomain = domain;
}
