// The reply envelope of every JSON request: {"ret", "errcode", "errmsg", "data"},
// with the data converted to the type the caller expects.
#pragma once

#include <QString>

#include "models/result/json/base/json_convert_content.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <type_traits>

// How an envelope's "data" becomes the expected type: model classes and lists
// of them through the model converter; text and raw JSON below.
template <typename T>
struct ResponseDataConverter {
  static std::optional<T> convert(const nlohmann::ordered_json& v) { return fromJsonAsT<T>(v); }
};

template <>
struct ResponseDataConverter<QString> {
  static std::optional<QString> convert(const nlohmann::ordered_json& v) {
    if (v.is_string())
      return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
  }
};

// Raw JSON: kept as it came (objects, lists, flags, numbers).
template <>
struct ResponseDataConverter<nlohmann::ordered_json> {
  static std::optional<nlohmann::ordered_json> convert(const nlohmann::ordered_json& v) {
    return v;
  }
};

// A reply member of the wrong JSON type.
class ResponseTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename T = nlohmann::ordered_json>
struct ResponseModel {
  bool ret = false;
  int errcode = 0;
  QString errmsg;
  std::optional<T> data;
  // Set when no reply was read (time-out, TLS, connection, status, cancel):
  // the envelope then holds no verdict of the server.
  bool transportFailed = false;

  // Fills the envelope from a decoded reply object. Absent members take their
  // defaults ("errcode" -1); a present member of another type throws
  // ResponseTypeError. A text "data" where no text is expected, or a null one,
  // leaves the data absent.
  static ResponseModel fromJson(const nlohmann::ordered_json& map) {
    ResponseModel r;
    if (!map.is_object())
      throw ResponseTypeError("envelope is not an object");
    if (auto it = map.find("ret"); it != map.end()) {
      if (!it->is_boolean())
        throw ResponseTypeError("\"ret\" is not a boolean");
      r.ret = it->get<bool>();
    }
    r.errcode = -1;
    if (auto it = map.find("errcode"); it != map.end()) {
      if (!it->is_number_integer())
        throw ResponseTypeError("\"errcode\" is not an integer");
      r.errcode = it->get<int>();
    }
    if (auto it = map.find("errmsg"); it != map.end()) {
      if (!it->is_string())
        throw ResponseTypeError("\"errmsg\" is not a text");
      r.errmsg = QString::fromStdString(it->get<std::string>());
    }
    if (auto it = map.find("data"); it != map.end()) {
      const bool textExpected = std::is_same_v<T, QString>;
      if (it->is_null() || (it->is_string() && !textExpected))
        return r;
      r.data = ResponseDataConverter<T>::convert(*it);
    }
    return r;
  }

  // The envelope of a transport failure: `ret` false, no data.
  static ResponseModel failure(int code, const QString& message) {
    ResponseModel r;
    r.ret = false;
    r.errcode = code;
    r.errmsg = message;
    r.transportFailed = true;
    return r;
  }
};
