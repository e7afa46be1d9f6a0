#include "dkw/message/message_def.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "dkw/message/json_io.h"
#include "platform/jsontext/json_text.h"

namespace lumora::message {
namespace {

using base::DkwValue;

bool IsNested(const FieldInfo& field) {
  return field.type == NestedTypeName();
}

// Absent for a nested object: no member, or an empty one (null, [], {}, "").
bool IsEmptyJson(const Json::Value& value) {
  return value.empty() || (value.isString() && value.asString().empty());
}

const std::string& TypeName(const std::type_info& type) {
  static const std::string kInt32 = typeid(int32_t).name();
  static const std::string kInt64 = typeid(int64_t).name();
  static const std::string kUInt8 = typeid(uint8_t).name();
  static const std::string kUInt32 = typeid(uint32_t).name();
  static const std::string kUInt64 = typeid(uint64_t).name();
  static const std::string kFloat = typeid(float).name();
  static const std::string kDouble = typeid(double).name();
  static const std::string kString = typeid(std::string).name();
  static const std::string kJson = typeid(Json::Value).name();
  static const std::string kOther;
  for (const std::string* name :
       {&kInt32, &kInt64, &kUInt8, &kUInt32, &kUInt64, &kFloat, &kDouble, &kString, &kJson}) {
    if (*name == type.name())
      return *name;
  }
  return kOther;
}

// The JSON test of one declared plain type (by its type name).
bool PlainTypeAccepts(const std::string& type, const Json::Value& value) {
  if (type == typeid(int32_t).name())
    return value.isInt();
  if (type == typeid(int64_t).name())
    return value.isInt64();
  if (type == typeid(uint8_t).name() || type == typeid(uint32_t).name())
    return value.isUInt();
  if (type == typeid(uint64_t).name())
    return value.isUInt64();
  if (type == typeid(float).name() || type == typeid(double).name())
    return value.isDouble();
  if (type == typeid(std::string).name())
    return value.isString();
  if (type == typeid(Json::Value).name())
    return value.isObject() || value.isArray();
  return false;
}

// Reads `value` as the plain type named `type` into `out`; false when its test fails or the
// type has no case.
bool ReadPlain(const std::string& type, const Json::Value& value, DkwValue& out) {
  if (type == typeid(int32_t).name()) {
    if (!value.isInt())
      return false;
    out.Set<int32_t>(value.asInt());
  } else if (type == typeid(int64_t).name()) {
    if (!value.isInt64())
      return false;
    out.Set<int64_t>(value.asInt64());
  } else if (type == typeid(uint8_t).name()) {
    if (!value.isUInt())
      return false;
    out.Set<uint8_t>(static_cast<uint8_t>(value.asUInt() & 0xFFu));
  } else if (type == typeid(uint32_t).name()) {
    if (!value.isUInt())
      return false;
    out.Set<uint32_t>(value.asUInt());
  } else if (type == typeid(uint64_t).name()) {
    if (!value.isUInt64())
      return false;
    out.Set<uint64_t>(value.asUInt64());
  } else if (type == typeid(float).name()) {
    if (!value.isDouble())
      return false;
    out.Set<float>(value.asFloat());
  } else if (type == typeid(double).name()) {
    if (!value.isDouble())
      return false;
    out.Set<double>(value.asDouble());
  } else if (type == typeid(std::string).name()) {
    if (!value.isString())
      return false;
    out.Set<std::string>(value.asString());
  } else if (type == typeid(Json::Value).name()) {
    out.Set<Json::Value>(value);
  } else {
    return false;
  }
  return true;
}

// One writer and one reader per thread, made once: building their settings costs more than
// reading or writing a frame, and an instance must not be used by two threads at once.
Json::StreamWriter& CompactWriter() {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["commentStyle"] = "None";
    builder["indentation"] = "";
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  return *writer;
}

}  // namespace

const std::string& NestedTypeName() {
  static const std::string kName = typeid(std::shared_ptr<ComplexField>).name();
  return kName;
}

namespace internal {

std::string WriteCompact(const Json::Value& value) {
  std::ostringstream out;
  CompactWriter().write(value, &out);
  return out.str();
}

bool ParseJson(const char* begin, const char* end, Json::Value& out, std::string& error) {
  if (begin == end) {
    // An empty text is a reply that carries nothing to read (an empty "userconf", a reply of
    // {"ret":0} alone), expected and not refused at the error level; it is still no object.
    out = Json::Value();
    error = "empty text: ";
    return false;
  }
  return ::platform::jsontext::parse(std::string_view(begin, static_cast<size_t>(end - begin)), out,
                                     &error, "message text");
}

}  // namespace internal

MessageDef::~MessageDef() = default;

void MessageDef::Initlize() {}

void MessageDef::RegisterField(const char* name,
                               const std::string& type,
                               bool required,
                               std::shared_ptr<ComplexField> prototype) {
  fields_.insert(FieldInfo{name, type, required, std::move(prototype)});
}

void MessageDef::Reset() {
  values_.clear();
  for (const FieldInfo& field : fields_) {
    if (IsNested(field) && field.prototype) {
      field.prototype->Reset();
      values_[field.name].Set<std::shared_ptr<ComplexField>>(field.prototype);
    }
  }
}

bool MessageDef::CheckTypeInfo(const FieldInfo& field, const Json::Value& value) {
  if (!field.required && value.isNull())
    return true;
  if (IsNested(field))
    return field.prototype && field.prototype->CheckTypeInfo(value);
  return PlainTypeAccepts(field.type, value);
}

bool MessageDef::DeserializeValue(const FieldInfo& field,
                                  const Json::Value& value,
                                  std::string& error) {
  if (!field.required && value.isNull())
    return true;
  if (IsNested(field)) {
    if (!field.required && IsEmptyJson(value)) {
      if (field.prototype)
        values_[field.name].Set<std::shared_ptr<ComplexField>>(field.prototype);
      return true;
    }
    if (!field.prototype)
      return false;
    values_[field.name].Set<std::shared_ptr<ComplexField>>(field.prototype);
    return field.prototype->Deserialize(value, error);
  }
  DkwValue stored;
  if (!ReadPlain(field.type, value, stored))
    return false;
  values_[field.name] = std::move(stored);
  return true;
}

bool MessageDef::DeserializeValue(DkwValue& element,
                                  const Json::Value& value,
                                  std::string& /*error*/) {
  if (element.empty())
    return false;
  const std::string& type = TypeName(element.Type());
  if (type.empty())
    return false;
  DkwValue stored;
  if (!ReadPlain(type, value, stored))
    return false;
  element = std::move(stored);
  return true;
}

bool MessageDef::SerializeValue(const DkwValue& value, Json::Value& out, std::string& /*error*/) {
  if (auto* v = value.Get<int32_t>())
    out = Json::Value(static_cast<Json::Int>(*v));
  else if (auto* v = value.Get<int64_t>())
    out = Json::Value(static_cast<Json::Int64>(*v));
  else if (auto* v = value.Get<uint32_t>())
    out = Json::Value(static_cast<Json::UInt>(*v));
  else if (auto* v = value.Get<uint64_t>())
    out = Json::Value(static_cast<Json::UInt64>(*v));
  else if (auto* v = value.Get<float>())
    out = Json::Value(static_cast<double>(*v));
  else if (auto* v = value.Get<double>())
    out = Json::Value(*v);
  else if (auto* v = value.Get<std::string>())
    out = Json::Value(*v);
  else if (auto* v = value.Get<Json::Value>())
    out = *v;
  // A plain byte has no JSON form here; the output stays as it was.
  return true;
}

std::shared_ptr<ComplexField> MessageDef::NestedGet(const std::string& name,
                                                    std::shared_ptr<ComplexField> (*make)()) {
  DkwValue& v = values_[name];
  if (!v.Is<std::shared_ptr<ComplexField>>())
    v.Set<std::shared_ptr<ComplexField>>(make());
  return *v.Get<std::shared_ptr<ComplexField>>();
}

void MessageDef::NestedSet(const std::string& name, std::shared_ptr<ComplexField> value) {
  values_[name].Set<std::shared_ptr<ComplexField>>(std::move(value));
}

bool MessageDef::VerifyFields(std::string& error) {
  bool ok = true;
  for (const FieldInfo& field : fields_) {
    auto it = values_.find(field.name);
    if (it != values_.end()) {
      if (auto* nested = it->second.Get<std::shared_ptr<ComplexField>>()) {
        std::string inner;
        if (*nested && !(*nested)->VerifyProperty(inner)) {
          error += field.name + ":{ " + inner + " } ";
          ok = false;
        }
      }
    } else if (field.required) {
      error += field.name + " ";
      ok = false;
    }
  }
  return ok;
}

bool MessageDef::SerializeEntries(Json::Value& out, std::string& error) {
  if (!out.isNull() && !out.isObject())
    out = Json::Value();
  for (auto& [name, value] : values_) {
    if (auto* nested = value.Get<std::shared_ptr<ComplexField>>()) {
      Json::Value member;
      bool ok = *nested && (*nested)->Serialize(member, error);
      out[name] = std::move(member);
      if (!ok)
        return false;
    } else {
      Json::Value member;
      SerializeValue(value, member, error);
      out[name] = std::move(member);
    }
  }
  return true;
}

// Nested objects.

bool ComplexField::CheckTypeInfo(const Json::Value& value) {
  return value.isObject();
}

bool ComplexField::VerifyProperty(std::string& error) {
  return VerifyFields(error);
}

bool ComplexField::Serialize(Json::Value& out, std::string& error) {
  return SerializeEntries(out, error);
}

bool ComplexField::Deserialize(const Json::Value& in, std::string& error) {
  if (!in.isObject()) {
    error += "parse value no an json object";
    return false;
  }
  for (const FieldInfo& field : fields_) {
    const Json::Value* member = in.find(field.name.data(), field.name.data() + field.name.size());
    if (!member || IsEmptyJson(*member)) {
      if (!field.required)
        continue;
      error += field.name + " not found. ";
      return false;
    }
    if (!CheckTypeInfo(field, *member)) {
      error += field.name + " type not match " + field.type + " . ";
      return false;
    }
    if (!DeserializeValue(field, *member, error) && field.required)
      return false;
  }
  return true;
}

// Top-level messages.

bool Message::CheckTypeInfo(const Json::Value& value) {
  return value.isObject();
}

bool Message::VerifyMessage(std::string& error) {
  bool ok = VerifyFields(error);
  if (!ok)
    error.insert(0, "excepted property not set: ");
  return ok;
}

bool Message::Serialize(std::string& out, std::string& error) {
  Json::Value root;
  if (!SerializeEntries(root, error))
    return false;
  out = internal::WriteCompact(root);
  return true;
}

bool Message::Deserialize(const std::string& text, std::string& error) {
  return Deserialize(text.data(), static_cast<uint32_t>(text.size()), error);
}

bool Message::Deserialize(const char* bytes, uint32_t length, std::string& error) {
  Json::Value root;
  const char* begin = bytes ? bytes : "";
  internal::ParseJson(begin, begin + (bytes ? length : 0), root, error);
  if (!error.empty() || !root.isObject()) {
    error += "parse value no an json object";
    return false;
  }
  return Deserialize(root, error);
}

bool Message::Deserialize(const Json::Value& in, std::string& error) {
  Reset();
  if (!in.isObject()) {
    error += "parse value no an json object";
    return false;
  }
  for (const FieldInfo& field : fields_) {
    const Json::Value* member = in.find(field.name.data(), field.name.data() + field.name.size());
    if (!member) {
      if (!field.required)
        continue;
      error += field.name + " not found. ";
      return false;
    }
    if (!CheckTypeInfo(field, *member)) {
      error += field.name + " type not match " + field.type + " . ";
      return false;
    }
    if (!DeserializeValue(field, *member, error) && field.required)
      return false;
  }
  return true;
}

}  // namespace lumora::message
