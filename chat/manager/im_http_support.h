// Shared pieces of the IM REST calls: the session cookies, the signed-in
// user's values, percent-encoded query values, model conversion and timing.
#pragma once

#include "models/result/json/base/json_convert_content.h"
#include "tools/dio_manager.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace im_http {

// The session key; empty before login and after logout (the key guard).
QString sessionKey();
// "Cookie" = "q_ckey=" + key + ";"
HttpHeaders cookieK(const QString& key);
// "Cookie" = "q_ckey=" + key + ";p_user=" + user
HttpHeaders cookieKU(const QString& key);
QString user();
QString domain();
// user + "@" + domain
QString selfJid();
// A value for a query string, percent-encoded (a "&" or "=" in it cannot
// change the query's meaning).
QString enc(const QString& value);

inline std::string s(const QString& text) {
  return text.toStdString();
}
inline QString q(const std::string& text) {
  return QString::fromStdString(text);
}
// The JSON value as text: a text as it is, anything else as its JSON.
QString text(const Json& value);

// Milliseconds on the async clock (monotonic), for the duration log lines.
std::int64_t monoMs();
// Wall-clock milliseconds since 1970.
std::int64_t wallMs();

// Reports an error to the error-reporting client.
void report(const QString& what);
// The text of a caught error.
QString errorText(std::exception_ptr error);

// One model from a JSON object: by its own static fromJson when it has one,
// else through the model converter.
template <class T>
T modelFrom(const Json& json) {
  if constexpr (requires {
                  { T::fromJson(json) } -> std::same_as<T>;
                }) {
    return T::fromJson(json);
  } else {
    return fromJsonAsT<T>(json);
  }
}

// A list of models from a JSON array (an absent or non-list value: empty).
// A member of the wrong type throws.
template <class T>
std::vector<T> listFrom(const std::optional<Json>& data) {
  std::vector<T> out;
  if (!data || !data->is_array())
    return out;
  out.reserve(data->size());
  for (const auto& item : *data)
    out.push_back(modelFrom<T>(item));
  return out;
}

// The objects of a raw JSON list (anything else in it is left out).
std::vector<Json> objectsOf(const std::optional<Json>& data);

}  // namespace im_http

namespace im_http {

// The JSON requests with raw data. Callers pass named values only (the
// coroutine rules of this tree: no temporaries inside a co_await).
QCoro::Task<ResponseModel<Json>> postJson(QString url, Json body, HttpHeaders headers = {});
QCoro::Task<ResponseModel<Json>> getJson(QString url, HttpHeaders headers = {});

}  // namespace im_http
