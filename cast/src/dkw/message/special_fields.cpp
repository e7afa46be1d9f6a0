#include "dkw/message/special_fields.h"

#include <json/json.h>

#include <map>

#include "base/net/uri.h"
#include "base/util/base_util.h"
#include "dkw/message/json_io.h"
#include "dkw/message/number_text.h"

namespace lumora::message {

using base::DkwValue;

// Text-carried objects.

bool ComplexStrField::CheckTypeInfo(const Json::Value& value) {
  return value.isString();
}

bool ComplexStrField::Serialize(Json::Value& out, std::string& error) {
  Json::Value object;
  bool ok = SerializeEntries(object, error);
  out = Json::Value(internal::WriteCompact(object));
  return ok;
}

bool ComplexStrField::Deserialize(const Json::Value& in, std::string& error) {
  std::string text = in.isString() ? in.asString() : std::string();
  if (text.empty()) {
    // Replies without the object (an empty text) are expected: nothing to read, nothing refused.
    error = "parse value no an json object";
    return false;
  }
  Json::Value object;
  internal::ParseJson(text.data(), text.data() + text.size(), object, error);
  if (!error.empty() || !object.isObject()) {
    error += "parse value no an json object";
    return false;
  }
  return ComplexField::Deserialize(object, error);
}

// Key=value rows.

bool DcField::CheckTypeInfo(const Json::Value& value) {
  return value.isString();
}

bool DcField::Serialize(Json::Value& out, std::string& error) {
  std::string row;
  for (const FieldInfo& field : fields_) {
    auto it = values_.find(field.name);
    std::string text = it == values_.end() ? std::string() : it->second.ToString();
    if (text.empty()) {
      if (field.required) {
        error += field.name + " not found. ";
        return false;
      }
      continue;
    }
    if (!row.empty())
      row += '&';
    row += field.name + "=" + base::Uri::EncodeDataString(text);
  }
  out = Json::Value(row);
  return true;
}

bool DcField::Deserialize(const Json::Value& in, std::string& error) {
  std::map<std::string, std::string> pairs =
      base::ParseQueryStr(in.isString() ? in.asString() : std::string());
  for (const FieldInfo& field : fields_) {
    auto it = pairs.find(field.name);
    if (it == pairs.end()) {
      if (!field.required)
        continue;
      error += field.name + " not found. ";
      return false;
    }
    std::string text = base::Uri::Decode(it->second);
    DkwValue& v = values_[field.name];
    const std::string& type = field.type;
    if (type == typeid(int32_t).name())
      v.Set(base::ToNumber<int32_t>(text));
    else if (type == typeid(uint32_t).name())
      v.Set(base::ToNumber<uint32_t>(text));
    else if (type == typeid(int64_t).name())
      v.Set(base::ToNumber<int64_t>(text));
    else if (type == typeid(uint64_t).name())
      v.Set(base::ToNumber<uint64_t>(text));
    else if (type == typeid(float).name())
      v.Set(base::ToNumber<float>(text));
    else if (type == typeid(double).name())
      v.Set(base::ToNumber<double>(text));
    else if (type == typeid(std::string).name())
      v.Set(text);
    else {
      values_.erase(field.name);
      error += field.name + " type not support. ";
      return false;
    }
  }
  return true;
}

// Arrays of plain values.

bool ArrayFieldBase::CheckTypeInfo(const Json::Value& value) {
  return value.isArray();
}

bool ArrayFieldBase::Serialize(Json::Value& out, std::string& error) {
  out = Json::Value();
  for (size_t i = 0; i < elements_.size(); ++i) {
    Json::Value item;
    if (const uint8_t* byte = elements_[i].Get<uint8_t>())
      item = Json::Value(static_cast<Json::UInt>(*byte));
    else
      SerializeValue(elements_[i], item, error);
    out[static_cast<Json::ArrayIndex>(i)] = std::move(item);
  }
  return true;
}

bool ArrayFieldBase::Deserialize(const Json::Value& in, std::string& error) {
  if (!in.isArray()) {
    error += "not a json array value";
    return false;
  }
  const FieldInfo element_field{"", element_type_.name(), false, nullptr};
  for (Json::ArrayIndex i = 0; i < in.size(); ++i) {
    if (!MessageDef::CheckTypeInfo(element_field, in[i])) {
      error += std::string("array type not match request: ") + element_type_.name();
      return false;
    }
    if (elements_.size() < i + 1)
      elements_.push_back(MakeDefault());
    if (!DeserializeValue(elements_[i], in[i], error))
      return false;
  }
  return true;
}

void ArrayFieldBase::Reset() {
  ComplexField::Reset();
  elements_.clear();
}

// Arrays of objects.

bool ComplexArrayFieldBase::CheckTypeInfo(const Json::Value& value) {
  return value.isArray();
}

bool ComplexArrayFieldBase::Serialize(Json::Value& out, std::string& error) {
  out = Json::Value();
  for (size_t i = 0; i < Count(); ++i) {
    Json::Value item;
    bool ok = Element(i).Serialize(item, error);
    out[static_cast<Json::ArrayIndex>(i)] = std::move(item);
    if (!ok)
      return false;
  }
  return true;
}

bool ComplexArrayFieldBase::Deserialize(const Json::Value& in, std::string& error) {
  if (!in.isArray()) {
    error += "not a json array value";
    return false;
  }
  for (Json::ArrayIndex i = 0; i < in.size(); ++i) {
    ComplexField& element = Element(i);
    element.Reset();
    if (!element.Deserialize(in[i], error))
      return false;
  }
  return true;
}

void ComplexArrayFieldBase::Reset() {
  ComplexField::Reset();
  Clear();
}

}  // namespace lumora::message
