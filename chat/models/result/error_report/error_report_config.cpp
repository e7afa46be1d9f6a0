#include "models/result/error_report/error_report_config.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kDefaultConfigFields[] = {
    field<DefaultConfig, &DefaultConfig::logLevel>("log_level", Kind::ExactInt, kNoPresence),
    field<DefaultConfig, &DefaultConfig::samplingRate>("sampling_rate", Kind::NumberToReal),
};
constexpr FieldTable kDefaultConfigTable{"DefaultConfig", kDefaultConfigFields};

constexpr Field kVipuserFields[] = {
    field<Vipuser, &Vipuser::username>("username", Kind::ExactText, kNoPresence),
    field<Vipuser, &Vipuser::logLevel>("log_level", Kind::ExactInt, kNoPresence),
    field<Vipuser, &Vipuser::samplingRate>("sampling_rate", Kind::NumberToReal),
};
constexpr FieldTable kVipuserTable{"Vipuser", kVipuserFields};

constexpr Field kErrorReportConfigFields[] = {
    field<ErrorReportConfig, &ErrorReportConfig::vipusers>("vipusers",
                                                           Kind::ObjectList,
                                                           kNoPresence),
    field<ErrorReportConfig, &ErrorReportConfig::serverIos>("server_ios",
                                                            Kind::ExactText,
                                                            kNoPresence),
    field<ErrorReportConfig, &ErrorReportConfig::serverMacos>("server_macos",
                                                              Kind::ExactText,
                                                              kNoPresence),
    field<ErrorReportConfig, &ErrorReportConfig::serverAndroid>("server_android",
                                                                Kind::ExactText,
                                                                kNoPresence),
    field<ErrorReportConfig, &ErrorReportConfig::serverWindows>("server_windows",
                                                                Kind::ExactText,
                                                                kNoPresence),
    field<ErrorReportConfig, &ErrorReportConfig::defaultConfig>("default_config", Kind::Object),
};
constexpr FieldTable kErrorReportConfigTable{"ErrorReportConfig", kErrorReportConfigFields};

}  // namespace

DefaultConfig DefaultConfig::fromMap(const Json& json) {
  DefaultConfig data;
  readFields(&data, kDefaultConfigTable, json);
  return data;
}

Json DefaultConfig::toMap() const {
  return writeFields(this, kDefaultConfigTable);
}

Vipuser Vipuser::fromMap(const Json& json) {
  Vipuser data;
  readFields(&data, kVipuserTable, json);
  return data;
}

Json Vipuser::toMap() const {
  return writeFields(this, kVipuserTable);
}

ErrorReportConfig ErrorReportConfig::fromMap(const Json& json) {
  ErrorReportConfig data;
  readFields(&data, kErrorReportConfigTable, json);
  return data;
}

Json ErrorReportConfig::toMap() const {
  return writeFields(this, kErrorReportConfigTable);
}
std::string DefaultConfig::toJson() const {
  return encode(toMap());
}

std::string Vipuser::toJson() const {
  return encode(toMap());
}

std::string ErrorReportConfig::toJson() const {
  return encode(toMap());
}
