// The one conversion engine of the models: each class declares its fields once
// in a table (key, member, conversion kind, flags; the table order is the
// reading order, an optional key list gives a different writing order) and
// the engine reads and writes every class by its table. Each conversion kind
// is written once, in json_fields.cpp; only a class's own quirks get code of
// their own.
//
// Only model .cpp files include this header (it pulls in the full JSON
// library); the model headers stay light.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/json_value.h"
#include "models/result/json/base/json_convert_content.h"

namespace json_fields {

// Conversion kinds (applied to a present, non-null value unless a flag says
// otherwise).
enum class Kind : std::uint8_t {
  Text,              // the value's text form
  ExactText,         // must be text
  LenientInt,        // whole-number text or a number; other text gives absent
  StrictInt,         // an integer, or text that must parse as one
  ExactInt,          // must be an integer
  LenientReal,       // real-number text (absent when it is not one) or a number
  StrictReal,        // a number, or text that must parse as a real number
  NumberToReal,      // must be a number, stored as a real
  Flag,              // must be a boolean
  BoolValue,         // a boolean; the texts "true"/"false"; anything else false
  Showas667,         // text: equals "667"; otherwise must be a boolean
  IntOrText,         // an integer becomes its decimal text; otherwise must be text
  AsIs,              // stored unchanged
  Object,            // must be a map, read into a new object of the field's class
  ObjectInJsonText,  // must be text holding a JSON object, then as Object
  ObjectList,        // must be a list of maps, each read into a new object
  TextList,          // must be a list; each element's text form
  ExactTextList,     // must be a list of texts
  LenientIntList,    // must be a list; each element as LenientInt
};

enum Flag : std::uint8_t {
  kNoPresence = 1,        // missing or null makes the field absent
  kRequired = 2,          // missing or null is a type failure
  kDecimal = 4,           // whole-number text is decimal only (no 0x form)
  kOmitAbsent = 8,        // to JSON: an absent field writes no key at all
  kEmptyWhenAbsent = 16,  // missing or null gives the empty text/list/map
  kTolerant = 32,         // a failure of this field leaves it absent and goes on
  kPlainName = 64,        // a file name from outside: reduced to a plain name
};

// Storage of a field, deduced from the member's type.
enum class Slot : std::uint8_t {
  Str,
  Int,
  Bool,
  PlainBool,
  Real,
  Any,
  Obj,
  ObjList,
  StrList,
  IntList
};

using IntList = JsonIntList;

// Operations on an object-valued member (std::optional<N> or
// std::optional<std::vector<N>>), made once per nested class N.
struct ObjOps {
  void (*read)(void* member, const Json& map);  // Obj: one map; ObjList: a list
  Json (*write)(const void* member);            // the map(s), or null
  void (*reset)(void* member);
  void (*makeEmpty)(void* member);
};

struct Field {
  const char* key;
  Kind kind;
  std::uint8_t flags;
  Slot slot;
  void* (*addr)(void* object);
  const ObjOps* ops;
};

struct FieldTable {
  const char* name;
  std::span<const Field> fields;
  // Keys in writing order when it differs from the reading order.
  std::span<const char* const> writeOrder = {};
};

// Reads every field of `table` from `map` into `object` (which must be the
// class the table was made for). `map` must be a map.
void readFields(void* object, const FieldTable& table, const Json& map);
// Reads one field (for classes that read some keys by hand).
void readField(void* object, const Field& field, const Json& map);
// Reads maps that are dropped afterwards into objects of one table: each
// object gets what readFields gives it, and the same failures, with two
// savings for many maps with the same keys (the rows of one query). Texts are
// moved out of the map instead of copied (what is left of it is unspecified),
// and keys are matched to fields only when a map's keys differ from the
// previous map's, in order.
class MapTaker {
 public:
  explicit MapTaker(const FieldTable& table);
  // `object` must be of the table's class; a `map` that is no map fails as in readFields.
  void take(void* object, Json& map);

 private:
  static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
  struct Step {
    const Field* field;
    std::size_t position;  // of the field's key in the map, or kMissing
    bool moveText;
  };
  void plan(const Json::object_t& items);
  bool samePlan(const Json::object_t& items) const;

  const FieldTable& table_;
  bool planned_ = false;
  std::vector<std::string> keys_;  // of the map the steps were made for
  std::vector<Step> steps_;        // one per field, in table order
};
// Every field in writing order, absent ones as null.
Json writeFields(const void* object, const FieldTable& table);
// The value one field writes.
Json writeField(const void* object, const Field& field);
const Field& fieldOf(const FieldTable& table, const char* key);

// A file name from a message reduced to a plain name: the last segment after
// any '/' or '\\', without control characters; "." and ".." give the empty
// text. Such names become paths under the client's folders.
std::string plainFileName(const std::string& name);

// The conversions of the kinds, for code that reads values by hand.
std::string textForm(const Json& value);
std::string realText(double value);
std::optional<std::int64_t> parseWhole(const std::string& text, bool allowHex);
bool isWhole(const Json& value);
std::int64_t wholeOf(const Json& value);  // an integer or a real cut toward zero
[[noreturn]] void typeFailure(const char* key, const char* expected, const Json& got);
// Encodes as compact JSON text; never fails (text that is not UTF-8 has its
// bad bytes replaced), since writing a model must not fail.
std::string encode(const Json& value);
// Decodes JSON text; JsonFormatError when it is not JSON.
Json decode(const std::string& text, const char* key);
void requireMap(const Json& value, const char* what);

// Models read and write nested objects through these. A nested class N
// offers one of: a member `fromJson(map)` that fills it, a static
// `fromJson(map)` or `fromMap(map)` that makes a new one; and `toMap()` or
// `toJson()` giving its map.
template <class N>
void fillObject(N& object, const Json& map) {
  if constexpr (requires {
                  { N::fromMap(map) } -> std::same_as<N>;
                }) {
    object = N::fromMap(map);
  } else if constexpr (requires {
                         { N::fromJson(map) } -> std::same_as<N>;
                       }) {
    object = N::fromJson(map);
  } else {
    object.fromJson(map);
  }
}

template <class N>
Json objectMap(const N& object) {
  if constexpr (requires { object.toMap(); }) {
    return object.toMap();
  } else {
    return object.toJson();
  }
}

template <class N>
struct OptObjOps {
  static void read(void* m, const Json& map) {
    auto& f = *static_cast<std::optional<N>*>(m);
    f.emplace();
    fillObject(*f, map);
  }
  static Json write(const void* m) {
    const auto& f = *static_cast<const std::optional<N>*>(m);
    return f ? objectMap(*f) : Json();
  }
  static void reset(void* m) { static_cast<std::optional<N>*>(m)->reset(); }
  static void makeEmpty(void* m) { static_cast<std::optional<N>*>(m)->emplace(); }
  static constexpr ObjOps ops{&read, &write, &reset, &makeEmpty};
};

template <class N>
struct OptListOps {
  static void read(void* m, const Json& list) {
    auto& f = *static_cast<std::optional<std::vector<N>>*>(m);
    std::vector<N> out;
    out.reserve(list.size());
    for (const auto& e : list) {
      requireMap(e, "list element");
      out.emplace_back();
      fillObject(out.back(), e);
    }
    f = std::move(out);
  }
  static Json write(const void* m) {
    const auto& f = *static_cast<const std::optional<std::vector<N>>*>(m);
    if (!f) {
      return Json();
    }
    Json out = Json::array();
    for (const auto& e : *f) {
      out.push_back(objectMap(e));
    }
    return out;
  }
  static void reset(void* m) { static_cast<std::optional<std::vector<N>>*>(m)->reset(); }
  static void makeEmpty(void* m) { static_cast<std::optional<std::vector<N>>*>(m)->emplace(); }
  static constexpr ObjOps ops{&read, &write, &reset, &makeEmpty};
};

template <class T>
struct SlotOf;
template <>
struct SlotOf<std::optional<std::string>> {
  static constexpr Slot slot = Slot::Str;
  static constexpr const ObjOps* ops = nullptr;
};
template <>
struct SlotOf<std::optional<std::int64_t>> {
  static constexpr Slot slot = Slot::Int;
  static constexpr const ObjOps* ops = nullptr;
};
template <>
struct SlotOf<std::optional<bool>> {
  static constexpr Slot slot = Slot::Bool;
  static constexpr const ObjOps* ops = nullptr;
};
template <>
struct SlotOf<bool> {  // a flag with a default that absence never clears
  static constexpr Slot slot = Slot::PlainBool;
  static constexpr const ObjOps* ops = nullptr;
};
template <>
struct SlotOf<std::optional<double>> {
  static constexpr Slot slot = Slot::Real;
  static constexpr const ObjOps* ops = nullptr;
};
template <>
struct SlotOf<JsonValue> {
  static constexpr Slot slot = Slot::Any;
  static constexpr const ObjOps* ops = nullptr;
};
template <>
struct SlotOf<std::optional<std::vector<std::string>>> {
  static constexpr Slot slot = Slot::StrList;
  static constexpr const ObjOps* ops = nullptr;
};
template <>
struct SlotOf<std::optional<IntList>> {
  static constexpr Slot slot = Slot::IntList;
  static constexpr const ObjOps* ops = nullptr;
};
template <class N>
struct SlotOf<std::optional<std::vector<N>>> {
  static constexpr Slot slot = Slot::ObjList;
  static constexpr const ObjOps* ops = &OptListOps<N>::ops;
};
template <class N>
struct SlotOf<std::optional<N>> {
  static constexpr Slot slot = Slot::Obj;
  static constexpr const ObjOps* ops = &OptObjOps<N>::ops;
};

constexpr bool fits(Slot s, Kind k) {
  switch (k) {
    case Kind::Text:
    case Kind::ExactText:
    case Kind::IntOrText:
      return s == Slot::Str;
    case Kind::LenientInt:
    case Kind::StrictInt:
    case Kind::ExactInt:
      return s == Slot::Int;
    case Kind::LenientReal:
    case Kind::StrictReal:
    case Kind::NumberToReal:
      return s == Slot::Real;
    case Kind::Flag:
    case Kind::BoolValue:
    case Kind::Showas667:
      return s == Slot::Bool || s == Slot::PlainBool;
    case Kind::AsIs:
      return s == Slot::Any;
    case Kind::Object:
    case Kind::ObjectInJsonText:
      return s == Slot::Obj;
    case Kind::ObjectList:
      return s == Slot::ObjList;
    case Kind::TextList:
    case Kind::ExactTextList:
      return s == Slot::StrList;
    case Kind::LenientIntList:
      return s == Slot::IntList;
  }
  return false;
}

template <class C, auto M>
void* memberOf(void* object) {
  return &(static_cast<C*>(object)->*M);
}

// One table row. Tables are constexpr, so a kind that does not fit the
// member's type stops the build.
template <class C, auto M>
constexpr Field field(const char* key, Kind kind, std::uint8_t flags = 0) {
  using T = std::remove_cvref_t<decltype(std::declval<C&>().*M)>;
  constexpr Slot slot = SlotOf<T>::slot;
  if (!fits(slot, kind)) {
    throw "conversion kind does not fit the member's type";
  }
  return Field{key, kind, flags, slot, &memberOf<C, M>, SlotOf<T>::ops};
}

}  // namespace json_fields
