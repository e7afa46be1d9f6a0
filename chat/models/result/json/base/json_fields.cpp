#include "models/result/json/base/json_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// JsonValue lives here too: it is the one model type that needs the full
// JSON type to copy itself.
JsonValue::JsonValue() = default;
JsonValue::JsonValue(const Json& value) : value_(std::make_unique<Json>(value)) {}
JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<Json>(*other.value_) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    value_ = other.value_ ? std::make_unique<Json>(*other.value_) : nullptr;
  }
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

const Json& JsonValue::get() const {
  static const Json kNull;
  return value_ ? *value_ : kNull;
}

void JsonValue::set(const Json& value) {
  value_ = std::make_unique<Json>(value);
}

void JsonValue::reset() {
  value_.reset();
}

namespace json_fields {
namespace {

const char* kindName(const Json& v) {
  return v.type_name();
}

template <class T>
T& at(void* object, const Field& f) {
  return *static_cast<T*>(f.addr(object));
}

void setAbsent(void* object, const Field& f) {
  void* m = f.addr(object);
  switch (f.slot) {
    case Slot::Str:
      static_cast<std::optional<std::string>*>(m)->reset();
      break;
    case Slot::Int:
      static_cast<std::optional<std::int64_t>*>(m)->reset();
      break;
    case Slot::Bool:
      static_cast<std::optional<bool>*>(m)->reset();
      break;
    case Slot::PlainBool:
      *static_cast<bool*>(m) = false;
      break;
    case Slot::Real:
      static_cast<std::optional<double>*>(m)->reset();
      break;
    case Slot::Any:
      static_cast<JsonValue*>(m)->reset();
      break;
    case Slot::StrList:
      static_cast<std::optional<std::vector<std::string>>*>(m)->reset();
      break;
    case Slot::IntList:
      static_cast<std::optional<IntList>*>(m)->reset();
      break;
    case Slot::Obj:
    case Slot::ObjList:
      f.ops->reset(m);
      break;
  }
}

void setEmpty(void* object, const Field& f) {
  void* m = f.addr(object);
  switch (f.slot) {
    case Slot::Str:
      *static_cast<std::optional<std::string>*>(m) = std::string();
      break;
    case Slot::StrList:
      static_cast<std::optional<std::vector<std::string>>*>(m)->emplace();
      break;
    case Slot::IntList:
      static_cast<std::optional<IntList>*>(m)->emplace();
      break;
    case Slot::Obj:
    case Slot::ObjList:
      f.ops->makeEmpty(m);
      break;
    case Slot::Int:
    case Slot::Bool:
    case Slot::PlainBool:
    case Slot::Real:
    case Slot::Any:
      // No empty form: these stay absent.
      setAbsent(object, f);
      break;
  }
}

std::optional<std::int64_t> lenientInt(const Json& v, const Field& f) {
  if (v.is_string()) {
    return parseWhole(v.get_ref<const std::string&>(), !(f.flags & kDecimal));
  }
  if (v.is_number()) {
    return wholeOf(v);
  }
  typeFailure(f.key, "a whole number", v);
}

std::optional<double> parseReal(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
    ++b;
  }
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
    --e;
  }
  const char* first = s.data() + b;
  if (b < e && *first == '+') {
    ++first;
  }
  double d = 0;
  auto r = std::from_chars(first, s.data() + e, d);
  if (first == s.data() + e || r.ec != std::errc() || r.ptr != s.data() + e) {
    return std::nullopt;
  }
  return d;
}

std::int64_t strictInt(const Json& v, const Field& f) {
  if (v.is_string()) {
    auto n = parseWhole(v.get_ref<const std::string&>(), !(f.flags & kDecimal));
    if (!n) {
      throw JsonFormatError(std::string("\"") + f.key +
                            "\": not a whole number: " + v.get_ref<const std::string&>());
    }
    return *n;
  }
  if (isWhole(v)) {
    return wholeOf(v);
  }
  typeFailure(f.key, "an integer", v);
}

void convertValue(void* object, const Field& f, const Json& v);

void convert(void* object, const Field& f, const Json& v) {
  if (f.slot == Slot::PlainBool) {
    std::optional<bool> value;
    Field temp = f;
    temp.slot = Slot::Bool;
    temp.addr = [](void* o) -> void* { return o; };
    convertValue(&value, temp, v);
    *static_cast<bool*>(f.addr(object)) = value.value_or(false);
    return;
  }
  convertValue(object, f, v);
}

void convertValue(void* object, const Field& f, const Json& v) {
  switch (f.kind) {
    case Kind::Text:
      at<std::optional<std::string>>(object, f) = textForm(v);
      return;
    case Kind::ExactText:
      if (!v.is_string()) {
        typeFailure(f.key, "text", v);
      }
      at<std::optional<std::string>>(object, f) = v.get<std::string>();
      return;
    case Kind::IntOrText:
      if (isWhole(v)) {
        at<std::optional<std::string>>(object, f) = std::to_string(wholeOf(v));
      } else if (v.is_string()) {
        at<std::optional<std::string>>(object, f) = v.get<std::string>();
      } else {
        typeFailure(f.key, "an integer or text", v);
      }
      return;
    case Kind::LenientInt:
      at<std::optional<std::int64_t>>(object, f) = lenientInt(v, f);
      return;
    case Kind::StrictInt:
      at<std::optional<std::int64_t>>(object, f) = strictInt(v, f);
      return;
    case Kind::ExactInt:
      if (!isWhole(v)) {
        typeFailure(f.key, "an integer", v);
      }
      at<std::optional<std::int64_t>>(object, f) = wholeOf(v);
      return;
    case Kind::LenientReal:
    case Kind::StrictReal: {
      auto& slot = at<std::optional<double>>(object, f);
      if (v.is_number()) {
        slot = v.get<double>();
      } else if (v.is_string()) {
        slot = parseReal(v.get_ref<const std::string&>());
        if (!slot && f.kind == Kind::StrictReal) {
          throw JsonFormatError(std::string("\"") + f.key +
                                "\": not a number: " + v.get_ref<const std::string&>());
        }
      } else {
        typeFailure(f.key, "a number", v);
      }
      return;
    }
    case Kind::NumberToReal:
      if (!v.is_number()) {
        typeFailure(f.key, "a number", v);
      }
      at<std::optional<double>>(object, f) = v.get<double>();
      return;
    case Kind::Flag:
      if (!v.is_boolean()) {
        typeFailure(f.key, "a boolean", v);
      }
      at<std::optional<bool>>(object, f) = v.get<bool>();
      return;
    case Kind::BoolValue:
      if (v.is_boolean()) {
        at<std::optional<bool>>(object, f) = v.get<bool>();
      } else {
        at<std::optional<bool>>(object, f) =
            v.is_string() && v.get_ref<const std::string&>() == "true";
      }
      return;
    case Kind::Showas667:
      if (v.is_string()) {
        at<std::optional<bool>>(object, f) = v.get_ref<const std::string&>() == "667";
      } else if (v.is_boolean()) {
        at<std::optional<bool>>(object, f) = v.get<bool>();
      } else {
        typeFailure(f.key, "the text 667 or a boolean", v);
      }
      return;
    case Kind::AsIs:
      at<JsonValue>(object, f).set(v);
      return;
    case Kind::Object:
      requireMap(v, f.key);
      f.ops->read(f.addr(object), v);
      return;
    case Kind::ObjectInJsonText: {
      if (!v.is_string()) {
        typeFailure(f.key, "JSON text", v);
      }
      Json decoded = decode(v.get_ref<const std::string&>(), f.key);
      requireMap(decoded, f.key);
      f.ops->read(f.addr(object), decoded);
      return;
    }
    case Kind::ObjectList:
      if (!v.is_array()) {
        typeFailure(f.key, "a list", v);
      }
      f.ops->read(f.addr(object), v);
      return;
    case Kind::TextList: {
      if (!v.is_array()) {
        typeFailure(f.key, "a list", v);
      }
      std::vector<std::string> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        out.push_back(textForm(e));
      }
      at<std::optional<std::vector<std::string>>>(object, f) = std::move(out);
      return;
    }
    case Kind::ExactTextList: {
      if (!v.is_array()) {
        typeFailure(f.key, "a list", v);
      }
      std::vector<std::string> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        if (!e.is_string()) {
          typeFailure(f.key, "a list of texts", e);
        }
        out.push_back(e.get<std::string>());
      }
      at<std::optional<std::vector<std::string>>>(object, f) = std::move(out);
      return;
    }
    case Kind::LenientIntList: {
      if (!v.is_array()) {
        typeFailure(f.key, "a list", v);
      }
      IntList out;
      out.reserve(v.size());
      for (const auto& e : v) {
        out.push_back(e.is_null() ? std::nullopt : lenientInt(e, f));
      }
      at<std::optional<IntList>>(object, f) = std::move(out);
      return;
    }
  }
}

}  // namespace

[[noreturn]] void typeFailure(const char* key, const char* expected, const Json& got) {
  throw JsonTypeError(std::string("\"") + key + "\": expected " + expected + ", got " +
                      kindName(got));
}

void requireMap(const Json& value, const char* what) {
  if (!value.is_object()) {
    typeFailure(what, "a map", value);
  }
}

std::string encode(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json decode(const std::string& text, const char* key) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw JsonFormatError(std::string("\"") + key + "\": not JSON text: " + e.what());
  }
}

bool isWhole(const Json& value) {
  return value.is_number_integer() &&
         !(value.is_number_unsigned() &&
           value.get<std::uint64_t>() >
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

std::int64_t wholeOf(const Json& value) {
  if (isWhole(value)) {
    return value.get<std::int64_t>();
  }
  // A real (or an integer beyond 64 bits, which the decoder keeps unsigned):
  // cut toward zero, held inside the 64-bit range.
  double d = value.get<double>();
  if (std::isnan(d)) {
    return 0;
  }
  if (d >= 9223372036854775807.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (d <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(std::trunc(d));
}

std::optional<std::int64_t> parseWhole(const std::string& text, bool allowHex) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) {
    ++b;
  }
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) {
    --e;
  }
  bool negative = false;
  if (b < e && (text[b] == '+' || text[b] == '-')) {
    negative = text[b] == '-';
    ++b;
  }
  int base = 10;
  if (allowHex && e - b > 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X')) {
    base = 16;
    b += 2;
  }
  if (b == e) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(text.data() + b, text.data() + e, magnitude, base);
  if (r.ec != std::errc() || r.ptr != text.data() + e) {
    return std::nullopt;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (magnitude > kMax + 1) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(magnitude);
}

std::string realText(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
  if (value == 0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  // The shortest digits that read back to the same number, then laid out in
  // plain decimal between 1e-7 and 1e21 and with an exponent outside.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  size_t ePos = sci.find('e');
  int exp10 = std::stoi(sci.substr(ePos + 1));
  std::string digits = sci.substr(0, ePos);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int n = static_cast<int>(digits.size());
  if (exp10 >= 21 || exp10 < -6) {
    std::string mant = digits.substr(0, 1);
    if (n > 1) {
      mant += "." + digits.substr(1);
    }
    return sign + mant + "e" + (exp10 >= 0 ? "+" : "-") + std::to_string(std::abs(exp10));
  }
  std::string out;
  if (exp10 < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
  } else if (exp10 + 1 >= n) {
    out = digits + std::string(static_cast<size_t>(exp10 + 1 - n), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(exp10 + 1)) + "." +
          digits.substr(static_cast<size_t>(exp10 + 1));
  }
  return sign + out;
}

std::string textForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      if (isWhole(value)) {
        return std::to_string(value.get<std::int64_t>());
      }
      return realText(value.get<double>());
    case Json::value_t::number_float:
      return realText(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::null:
      return "null";
    default:
      return encode(value);
  }
}

std::string plainFileName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string out;
  out.reserve(base.size());
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out.push_back(c);
    }
  }
  if (out == "." || out == "..") {
    return std::string();
  }
  return out;
}

namespace {

// readField once the key is looked up: `v` is the value, or null when the key
// is missing or null.
void readValue(void* object, const Field& f, const Json* v) {
  if (!v) {
    if (f.flags & kRequired) {
      throw JsonTypeError(std::string("\"") + f.key + "\": required");
    }
    if (f.flags & kEmptyWhenAbsent) {
      setEmpty(object, f);
    } else if (f.flags & kNoPresence) {
      setAbsent(object, f);
    }
    return;
  }
  if (f.flags & kPlainName) {
    convert(object, f, *v);
    auto& name = at<std::optional<std::string>>(object, f);
    if (name) {
      name = plainFileName(*name);
    }
    return;
  }
  if (f.flags & kTolerant) {
    try {
      convert(object, f, *v);
    } catch (const JsonConvertError&) {
      setAbsent(object, f);
    } catch (const Json::exception&) {
      setAbsent(object, f);
    }
    return;
  }
  convert(object, f, *v);
}

}  // namespace

void readField(void* object, const Field& f, const Json& map) {
  const auto it = map.find(f.key);
  readValue(object, f, it != map.end() && !it->is_null() ? &*it : nullptr);
}

void readFields(void* object, const FieldTable& table, const Json& map) {
  requireMap(map, table.name);
  for (const Field& f : table.fields) {
    readField(object, f, map);
  }
}

MapTaker::MapTaker(const FieldTable& table) : table_(table) {}

void MapTaker::plan(const Json::object_t& items) {
  keys_.clear();
  for (const auto& item : items) {
    keys_.push_back(item.first);
  }
  steps_.clear();
  for (const Field& f : table_.fields) {
    Step step{&f, kMissing, false};
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == f.key) {
        step.position = i;
        break;
      }
    }
    // A text kept as it is is moved, unless another field reads the same key.
    const bool keptAsIs =
        (f.kind == Kind::Text || f.kind == Kind::ExactText) && !(f.flags & kPlainName);
    const auto sameKey = [&f](const Field& other) { return std::strcmp(other.key, f.key) == 0; };
    step.moveText =
        keptAsIs && std::count_if(table_.fields.begin(), table_.fields.end(), sameKey) == 1;
    steps_.push_back(step);
  }
}

bool MapTaker::samePlan(const Json::object_t& items) const {
  if (items.size() != keys_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (items.begin()[static_cast<std::ptrdiff_t>(i)].first != keys_[i]) {
      return false;
    }
  }
  return true;
}

void MapTaker::take(void* object, Json& map) {
  requireMap(map, table_.name);
  auto& items = map.get_ref<Json::object_t&>();
  if (!planned_ || !samePlan(items)) {
    plan(items);
    planned_ = true;
  }
  for (const Step& step : steps_) {
    Json* v = step.position == kMissing
                  ? nullptr
                  : &items.begin()[static_cast<std::ptrdiff_t>(step.position)].second;
    if (v && v->is_null()) {
      v = nullptr;
    }
    if (v && step.moveText && v->is_string()) {
      at<std::optional<std::string>>(object, *step.field) = std::move(v->get_ref<std::string&>());
      continue;
    }
    readValue(object, *step.field, v);
  }
}

Json writeField(const void* object, const Field& f) {
  void* m = f.addr(const_cast<void*>(object));
  switch (f.slot) {
    case Slot::Str: {
      const auto& v = *static_cast<const std::optional<std::string>*>(m);
      return v ? Json(*v) : Json();
    }
    case Slot::Int: {
      const auto& v = *static_cast<const std::optional<std::int64_t>*>(m);
      return v ? Json(*v) : Json();
    }
    case Slot::Bool: {
      const auto& v = *static_cast<const std::optional<bool>*>(m);
      return v ? Json(*v) : Json();
    }
    case Slot::PlainBool:
      return *static_cast<const bool*>(m);
    case Slot::Real: {
      const auto& v = *static_cast<const std::optional<double>*>(m);
      return v ? Json(*v) : Json();
    }
    case Slot::Any:
      return static_cast<const JsonValue*>(m)->get();
    case Slot::StrList: {
      const auto& v = *static_cast<const std::optional<std::vector<std::string>>*>(m);
      return v ? Json(*v) : Json();
    }
    case Slot::IntList: {
      const auto& v = *static_cast<const std::optional<IntList>*>(m);
      if (!v) {
        return Json();
      }
      Json out = Json::array();
      for (const auto& e : *v) {
        out.push_back(e ? Json(*e) : Json());
      }
      return out;
    }
    case Slot::Obj:
      if (f.kind == Kind::ObjectInJsonText) {
        return encode(f.ops->write(m));  // an absent body gives the text null
      }
      return f.ops->write(m);
    case Slot::ObjList:
      return f.ops->write(m);
  }
  return Json();
}

namespace {
bool isAbsent(const void* object, const Field& f) {
  void* m = f.addr(const_cast<void*>(object));
  switch (f.slot) {
    case Slot::Str:
      return !static_cast<const std::optional<std::string>*>(m)->has_value();
    case Slot::Int:
      return !static_cast<const std::optional<std::int64_t>*>(m)->has_value();
    case Slot::Bool:
      return !static_cast<const std::optional<bool>*>(m)->has_value();
    case Slot::PlainBool:
      return false;
    case Slot::Real:
      return !static_cast<const std::optional<double>*>(m)->has_value();
    case Slot::Any:
      return !static_cast<const JsonValue*>(m)->has();
    case Slot::StrList:
      return !static_cast<const std::optional<std::vector<std::string>>*>(m)->has_value();
    case Slot::IntList:
      return !static_cast<const std::optional<IntList>*>(m)->has_value();
    case Slot::Obj:
    case Slot::ObjList:
      return f.ops->write(m).is_null();
  }
  return true;
}

void put(Json& out, const void* object, const Field& f) {
  if ((f.flags & kOmitAbsent) && isAbsent(object, f)) {
    return;
  }
  out[f.key] = writeField(object, f);
}
}  // namespace

const Field& fieldOf(const FieldTable& table, const char* key) {
  for (const Field& f : table.fields) {
    if (std::strcmp(f.key, key) == 0) {
      return f;
    }
  }
  throw std::logic_error(std::string(table.name) + ": no field " + key);
}

Json writeFields(const void* object, const FieldTable& table) {
  Json out = Json::object();
  if (table.writeOrder.empty()) {
    for (const Field& f : table.fields) {
      put(out, object, f);
    }
  } else {
    for (const char* key : table.writeOrder) {
      put(out, object, fieldOf(table, key));
    }
  }
  return out;
}

}  // namespace json_fields
