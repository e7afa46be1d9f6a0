#include "manager/im_http_support.h"

#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "platform/async/clock.h"

#include <QUrl>

namespace im_http {

QString sessionKey() {
  // The value carries the per-connection key: without one there is no session.
  if (ZorviBaseInfo::_instance().remoteKey.isEmpty())
    return QString();
  return ZorviBaseInfo::_instance().thirdPartKeyWithValue();
}

HttpHeaders cookieK(const QString& key) {
  return {{QStringLiteral("Cookie"), QStringLiteral("q_ckey=") + key + QStringLiteral(";")}};
}

HttpHeaders cookieKU(const QString& key) {
  return {{QStringLiteral("Cookie"),
           QStringLiteral("q_ckey=") + key + QStringLiteral(";p_user=") + user()}};
}

QString user() {
  return ZorviBaseInfo::_instance().userName;
}

QString domain() {
  return ZorviBaseInfo::_instance().domain;
}

QString selfJid() {
  return user() + QLatin1Char('@') + domain();
}

QString enc(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString text(const Json& value) {
  if (value.is_string())
    return q(value.get<std::string>());
  return q(value.dump());
}

std::int64_t monoMs() {
  return platform::async::Clock::current().nowMs();
}

std::int64_t wallMs() {
  return platform::async::Clock::current().wallMs();
}

void report(const QString& what) {
  SessionServices::current().captureError(what);
}

std::vector<Json> objectsOf(const std::optional<Json>& data) {
  std::vector<Json> out;
  if (!data || !data->is_array())
    return out;
  for (const auto& item : *data)
    if (item.is_object())
      out.push_back(item);
  return out;
}

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace im_http

namespace im_http {

QCoro::Task<ResponseModel<Json>> postJson(QString url, Json body, HttpHeaders headers) {
  std::optional<Json> data(std::move(body));
  auto task =
      DioManager::instance().postRequestSync<Json>(url, std::move(data), std::move(headers));
  co_return co_await std::move(task);
}

QCoro::Task<ResponseModel<Json>> getJson(QString url, HttpHeaders headers) {
  std::optional<Json> none;
  auto task = DioManager::instance().getRequestSync<Json>(url, std::move(none), std::move(headers));
  co_return co_await std::move(task);
}

}  // namespace im_http
