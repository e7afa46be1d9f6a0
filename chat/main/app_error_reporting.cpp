#include "main/app_error_reporting.h"

#include "main/startup.h"
#include "models/client_config_entity.h"
#include "models/result/json/base/json_convert_content.h"
#include "models/zorvi_base_info.h"
#include "tools/http_exception.h"
#include "tools/net_settings.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/stack_trace.h"

#include <QRandomGenerator>
#include <QUrl>

namespace app {

using platform::errorreport::Event;

std::optional<ClientConfig> storedClientConfig() {
  const auto text = StorageUtil::_ins().getString(QStringLiteral("client_config"));
  if (!text || text->isEmpty())
    return std::nullopt;
  try {
    return fromJsonAsT<ClientConfig>(Json::parse(text->toStdString()));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("client_config unreadable: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

QString errorReportDsn() {
  if (auto config = storedClientConfig())
    if (config->errorReport && config->errorReport->serverMacos &&
        !config->errorReport->serverMacos->empty())
      return QString::fromStdString(*config->errorReport->serverMacos);
  // The built-in endpoint is a setting; without one nothing is sent.
  return qEnvironmentVariable("ZORVI_ERROR_REPORT_DSN");
}

QString fileDownloadAddress() {
  QUrl im(NetSettings::imServiceUrl());
  im.setScheme(QStringLiteral("https"));
  im.setPath(QString());
  im.setQuery(QString());
  return im.toString(QUrl::StripTrailingSlash) + QStringLiteral("/file/v2/download");
}

std::optional<Event> errorReportFilter(Event event, double random) {
  const auto& t = event.exception;
  const QString wanted = platform::errorreport::demangle(typeid(HttpStatusException).name());
  if (t && t->type == wanted && t->statusCode && (*t->statusCode == 404 || *t->statusCode == 419) &&
      t->url.startsWith(fileDownloadAddress())) {
    if (random <= 0.01) {
      Log::f(QString());
      return event;
    }
    return std::nullopt;
  }
  return event;
}

double transactionSampleRate(const std::optional<ClientConfig>& config, const QString& userName) {
  double rate = 1.0;
  if (!config || !config->errorReport)
    return rate;
  const auto& section = *config->errorReport;
  if (section.defaultConfig && section.defaultConfig->samplingRate)
    rate = *section.defaultConfig->samplingRate;
  if (section.vipusers)
    for (const auto& vip : *section.vipusers)
      if (vip.username && QString::fromStdString(*vip.username) == userName)
        rate = vip.samplingRate.value_or(1.0);
  return rate;
}

platform::errorreport::Options errorReportOptions() {
  platform::errorreport::Options o;
  o.dsn = errorReportDsn();
  o.debug = false;
  o.maxCacheItems = 1;
  o.release = QStringLiteral("zorvi@2024081214");
  o.sslConfiguration = NetSettings::sslConfiguration();
  o.beforeSend = [](Event e) {
    return errorReportFilter(std::move(e), QRandomGenerator::global()->generateDouble());
  };
  o.tracesSampler = [](const platform::errorreport::SamplingContext&) {
    return transactionSampleRate(storedClientConfig(), ZorviBaseInfo::_instance().userName);
  };
  return o;
}

void installLogIntegration() {
  static int id = 0;
  if (id)
    Log::removeRecordListener(id);
  id = Log::addRecordListener([](const LogRecord& r) {
    if (r.level.value >= LogLevels::INFO.value) {
      platform::errorreport::Breadcrumb b;
      b.category = QStringLiteral("log");
      b.message = r.message;
      b.level = r.level.value >= LogLevels::SEVERE.value    ? QStringLiteral("error")
                : r.level.value >= LogLevels::WARNING.value ? QStringLiteral("warning")
                                                            : QStringLiteral("info");
      b.timestampMs = r.timeMs;
      b.data.insert(QStringLiteral("logger"), r.loggerName);
      platform::errorreport::ErrorReport::addBreadcrumb(std::move(b));
    }
    if (r.level.value >= LogLevels::SEVERE.value)
      platform::async::spawn(
          platform::errorreport::ErrorReport::captureMessage(r.message, QStringLiteral("error")));
  });
}

}  // namespace app
