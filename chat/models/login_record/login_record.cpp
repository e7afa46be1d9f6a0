#include "models/login_record/login_record.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kLoginRecordFields[] = {
    field<LoginRecord, &LoginRecord::account>("account", Kind::ExactText, kNoPresence),
    field<LoginRecord, &LoginRecord::password>("password", Kind::ExactText, kNoPresence),
    field<LoginRecord, &LoginRecord::header>("header", Kind::ExactText, kNoPresence),
    field<LoginRecord, &LoginRecord::rememberPassword>("rememberPassword", Kind::Flag, kNoPresence),
    field<LoginRecord, &LoginRecord::autoLogin>("autoLogin", Kind::Flag, kNoPresence),
};
constexpr FieldTable kLoginRecordTable{"LoginRecord", kLoginRecordFields};

}  // namespace

LoginRecord LoginRecord::fromJson(const Json& json) {
  LoginRecord data;
  readFields(&data, kLoginRecordTable, json);
  return data;
}

Json LoginRecord::toJson() const {
  return writeFields(this, kLoginRecordTable);
}
