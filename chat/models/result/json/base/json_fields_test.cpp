// The conversion kinds, each written once in the engine, against one table of
// inputs; then the presence rules and the writing rules that every model
// table relies on.
#include "models/result/json/base/json_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_fields;

namespace {

// A nested class for the object kinds.
struct Sub {
  std::optional<std::string> name;
  Sub& fromJson(const Json& map);
  Json toJson() const;
};
constexpr Field kSubFields[] = {field<Sub, &Sub::name>("name", Kind::ExactText)};
constexpr FieldTable kSubTable{"Sub", kSubFields};
Sub& Sub::fromJson(const Json& map) {
  readFields(this, kSubTable, map);
  return *this;
}
Json Sub::toJson() const {
  return writeFields(this, kSubTable);
}

// One member of every storage kind.
struct Probe {
  std::optional<std::string> s;
  std::optional<std::int64_t> i;
  std::optional<bool> b;
  std::optional<double> r;
  JsonValue any;
  std::optional<Sub> obj;
  std::optional<std::vector<Sub>> objs;
  std::optional<std::vector<std::string>> strs;
  std::optional<IntList> ints;
};

Field probeField(Kind kind, std::uint8_t flags = 0) {
  switch (kind) {
    case Kind::Text:
    case Kind::ExactText:
    case Kind::IntOrText:
      return field<Probe, &Probe::s>("v", kind, flags);
    case Kind::LenientInt:
    case Kind::StrictInt:
    case Kind::ExactInt:
      return field<Probe, &Probe::i>("v", kind, flags);
    case Kind::LenientReal:
    case Kind::StrictReal:
    case Kind::NumberToReal:
      return field<Probe, &Probe::r>("v", kind, flags);
    case Kind::Flag:
    case Kind::BoolValue:
    case Kind::Showas667:
      return field<Probe, &Probe::b>("v", kind, flags);
    case Kind::AsIs:
      return field<Probe, &Probe::any>("v", kind, flags);
    case Kind::Object:
    case Kind::ObjectInJsonText:
      return field<Probe, &Probe::obj>("v", kind, flags);
    case Kind::ObjectList:
      return field<Probe, &Probe::objs>("v", kind, flags);
    case Kind::TextList:
    case Kind::ExactTextList:
      return field<Probe, &Probe::strs>("v", kind, flags);
    case Kind::LenientIntList:
      return field<Probe, &Probe::ints>("v", kind, flags);
  }
  throw std::logic_error("kind");
}

enum class Outcome { Value, TypeFailure, FormatFailure };

struct Case {
  const char* name;
  Kind kind;
  std::uint8_t flags;
  const char* input;  // JSON text of the value under "v"
  Outcome outcome;
  const char* written;  // JSON text that the field writes back afterwards
};

const Case kCases[] = {
    // text: the text form of anything
    {"text of text", Kind::Text, 0, R"("12")", Outcome::Value, R"("12")"},
    {"text of int", Kind::Text, 0, "12", Outcome::Value, R"("12")"},
    {"text of real", Kind::Text, 0, "3.9", Outcome::Value, R"("3.9")"},
    {"text of integral real", Kind::Text, 0, "2.0", Outcome::Value, R"("2.0")"},
    {"text of negative real", Kind::Text, 0, "-0.5", Outcome::Value, R"("-0.5")"},
    {"text of long real", Kind::Text, 0, "123456789.125", Outcome::Value, R"("123456789.125")"},
    {"text of large real", Kind::Text, 0, "1e21", Outcome::Value, R"("1e+21")"},
    {"text of real below 1e21", Kind::Text, 0, "1e20", Outcome::Value,
     R"("100000000000000000000.0")"},
    {"text of small real", Kind::Text, 0, "1.5e-7", Outcome::Value, R"("1.5e-7")"},
    {"text of 1e-6", Kind::Text, 0, "0.000001", Outcome::Value, R"("0.000001")"},
    {"text of bool", Kind::Text, 0, "true", Outcome::Value, R"("true")"},
    {"text of list", Kind::Text, 0, "[1,2]", Outcome::Value, R"("[1,2]")"},
    // exact text
    {"exact text of text", Kind::ExactText, 0, R"("abc")", Outcome::Value, R"("abc")"},
    {"exact text of int", Kind::ExactText, 0, "12", Outcome::TypeFailure, ""},
    {"exact text of bool", Kind::ExactText, 0, "true", Outcome::TypeFailure, ""},
    // lenient integer
    {"lenient of text 12", Kind::LenientInt, 0, R"("12")", Outcome::Value, "12"},
    {"lenient of padded text", Kind::LenientInt, 0, R"("  -7 ")", Outcome::Value, "-7"},
    {"lenient of hex text", Kind::LenientInt, 0, R"("0x1F")", Outcome::Value, "31"},
    {"lenient of 1.5 text", Kind::LenientInt, 0, R"("1.5")", Outcome::Value, "null"},
    {"lenient of abc", Kind::LenientInt, 0, R"("abc")", Outcome::Value, "null"},
    {"lenient of empty text", Kind::LenientInt, 0, R"("")", Outcome::Value, "null"},
    {"lenient of overflowing text", Kind::LenientInt, 0, R"("99999999999999999999")",
     Outcome::Value, "null"},
    {"lenient of 3.9", Kind::LenientInt, 0, "3.9", Outcome::Value, "3"},
    {"lenient of -3.9", Kind::LenientInt, 0, "-3.9", Outcome::Value, "-3"},
    {"lenient of int", Kind::LenientInt, 0, "12", Outcome::Value, "12"},
    {"lenient of bool", Kind::LenientInt, 0, "true", Outcome::TypeFailure, ""},
    {"lenient of list", Kind::LenientInt, 0, "[1]", Outcome::TypeFailure, ""},
    {"decimal lenient of hex", Kind::LenientInt, kDecimal, R"("0x1F")", Outcome::Value, "null"},
    {"decimal lenient of +5", Kind::LenientInt, kDecimal, R"("+5")", Outcome::Value, "5"},
    // strict integer
    {"strict of text 12", Kind::StrictInt, 0, R"("12")", Outcome::Value, "12"},
    {"strict of abc", Kind::StrictInt, 0, R"("abc")", Outcome::FormatFailure, ""},
    {"strict of 3.9", Kind::StrictInt, 0, "3.9", Outcome::TypeFailure, ""},
    {"strict of int", Kind::StrictInt, 0, "-12", Outcome::Value, "-12"},
    {"strict of bool", Kind::StrictInt, 0, "true", Outcome::TypeFailure, ""},
    // exact integer
    {"exact int of int", Kind::ExactInt, 0, "12", Outcome::Value, "12"},
    {"exact int of text", Kind::ExactInt, 0, R"("12")", Outcome::TypeFailure, ""},
    {"exact int of integral real", Kind::ExactInt, 0, "3.0", Outcome::TypeFailure, ""},
    {"exact int of bool", Kind::ExactInt, 0, "true", Outcome::TypeFailure, ""},
    // reals
    {"lenient real of text", Kind::LenientReal, 0, R"("3.5")", Outcome::Value, "3.5"},
    {"lenient real of abc", Kind::LenientReal, 0, R"("abc")", Outcome::Value, "null"},
    {"lenient real of int", Kind::LenientReal, 0, "2", Outcome::Value, "2.0"},
    {"lenient real of bool", Kind::LenientReal, 0, "true", Outcome::TypeFailure, ""},
    {"strict real of text", Kind::StrictReal, 0, R"(" 1.5e3")", Outcome::Value, "1500.0"},
    {"strict real of abc", Kind::StrictReal, 0, R"("abc")", Outcome::FormatFailure, ""},
    {"strict real of bool", Kind::StrictReal, 0, "false", Outcome::TypeFailure, ""},
    {"number to real of int", Kind::NumberToReal, 0, "1", Outcome::Value, "1.0"},
    {"number to real of text", Kind::NumberToReal, 0, R"("1")", Outcome::TypeFailure, ""},
    // booleans
    {"flag of true", Kind::Flag, 0, "true", Outcome::Value, "true"},
    {"flag of 1", Kind::Flag, 0, "1", Outcome::TypeFailure, ""},
    {"flag of text true", Kind::Flag, 0, R"("true")", Outcome::TypeFailure, ""},
    {"bool value of text true", Kind::BoolValue, 0, R"("true")", Outcome::Value, "true"},
    {"bool value of TRUE", Kind::BoolValue, 0, R"("TRUE")", Outcome::Value, "false"},
    {"bool value of 1", Kind::BoolValue, 0, "1", Outcome::Value, "false"},
    {"bool value of false", Kind::BoolValue, 0, "false", Outcome::Value, "false"},
    {"667 of text 667", Kind::Showas667, 0, R"("667")", Outcome::Value, "true"},
    {"667 of other text", Kind::Showas667, 0, R"("666")", Outcome::Value, "false"},
    {"667 of true", Kind::Showas667, 0, "true", Outcome::Value, "true"},
    {"667 of number", Kind::Showas667, 0, "667", Outcome::TypeFailure, ""},
    // integer or text
    {"int or text of int", Kind::IntOrText, 0, "640", Outcome::Value, R"("640")"},
    {"int or text of text", Kind::IntOrText, 0, R"("480")", Outcome::Value, R"("480")"},
    {"int or text of real", Kind::IntOrText, 0, "6.5", Outcome::TypeFailure, ""},
    // as is
    {"as is list", Kind::AsIs, 0, R"([1,"a",{"b":2.0}])", Outcome::Value, R"([1,"a",{"b":2.0}])"},
    {"as is real", Kind::AsIs, 0, "3.9", Outcome::Value, "3.9"},
    // objects
    {"object of map", Kind::Object, 0, R"({"name":"n","x":1})", Outcome::Value, R"({"name":"n"})"},
    {"object of text", Kind::Object, 0, R"("x")", Outcome::TypeFailure, ""},
    {"object with bad member", Kind::Object, 0, R"({"name":5})", Outcome::TypeFailure, ""},
    {"object in text", Kind::ObjectInJsonText, 0, R"("{\"name\":\"n\"}")", Outcome::Value,
     R"("{\"name\":\"n\"}")"},
    {"object in text of list text", Kind::ObjectInJsonText, 0, R"("[1]")", Outcome::TypeFailure,
     ""},
    {"object in text of bad text", Kind::ObjectInJsonText, 0, R"("{not json")",
     Outcome::FormatFailure, ""},
    {"object in text of map", Kind::ObjectInJsonText, 0, R"({"name":"n"})", Outcome::TypeFailure,
     ""},
    {"tolerant object in bad text", Kind::ObjectInJsonText, kTolerant, R"("{not json")",
     Outcome::Value, R"("null")"},
    {"tolerant object in text of list", Kind::ObjectInJsonText, kTolerant, R"("[1]")",
     Outcome::Value, R"("null")"},
    // lists
    {"object list", Kind::ObjectList, 0, R"([{"name":"a"},{"name":"b"}])", Outcome::Value,
     R"([{"name":"a"},{"name":"b"}])"},
    {"empty object list", Kind::ObjectList, 0, "[]", Outcome::Value, "[]"},
    {"object list of non-map element", Kind::ObjectList, 0, R"([{"name":"a"},1])",
     Outcome::TypeFailure, ""},
    {"object list of map", Kind::ObjectList, 0, "{}", Outcome::TypeFailure, ""},
    {"text list", Kind::TextList, 0, R"([1,"a",true,2.5])", Outcome::Value,
     R"(["1","a","true","2.5"])"},
    {"text list of text", Kind::TextList, 0, R"("a")", Outcome::TypeFailure, ""},
    {"exact text list", Kind::ExactTextList, 0, R"(["a","b"])", Outcome::Value, R"(["a","b"])"},
    {"exact text list of number", Kind::ExactTextList, 0, R"(["a",1])", Outcome::TypeFailure, ""},
    {"lenient int list", Kind::LenientIntList, 0, R"(["12",3.9,"abc"])", Outcome::Value,
     "[12,3,null]"},
    {"lenient int list of bool element", Kind::LenientIntList, 0, "[true]", Outcome::TypeFailure,
     ""},
    {"lenient int list of number", Kind::LenientIntList, 0, "5", Outcome::TypeFailure, ""},
};

TEST(JsonFields, EveryKindAgainstTheInputs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Field f = probeField(c.kind, c.flags);
    Probe p;
    Json map = Json::object();
    map["v"] = Json::parse(c.input);
    switch (c.outcome) {
      case Outcome::Value:
        readField(&p, f, map);
        EXPECT_EQ(writeField(&p, f).dump(), c.written);
        break;
      case Outcome::TypeFailure:
        EXPECT_THROW(readField(&p, f, map), JsonTypeError);
        break;
      case Outcome::FormatFailure:
        EXPECT_THROW(readField(&p, f, map), JsonFormatError);
        break;
    }
  }
}

// A map taker gives what readField gives, for every kind and input, and fails as it fails.
TEST(JsonFields, TakingAMapReadsEveryKindAsReading) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Field f = probeField(c.kind, c.flags);
    const FieldTable table{"Probe", std::span<const Field>(&f, 1)};
    MapTaker taker(table);
    Probe p;
    Json map = Json::object();
    map["v"] = Json::parse(c.input);
    switch (c.outcome) {
      case Outcome::Value:
        taker.take(&p, map);
        EXPECT_EQ(writeField(&p, f).dump(), c.written);
        break;
      case Outcome::TypeFailure:
        EXPECT_THROW(taker.take(&p, map), JsonTypeError);
        break;
      case Outcome::FormatFailure:
        EXPECT_THROW(taker.take(&p, map), JsonFormatError);
        break;
    }
  }
}

struct Row3 {
  std::optional<std::string> a;
  std::optional<std::string> alsoA;
  std::optional<std::int64_t> n;
  std::optional<std::string> gone;
};
constexpr Field kRow3Fields[] = {
    field<Row3, &Row3::a>("a", Kind::Text),
    field<Row3, &Row3::alsoA>("a", Kind::Text),  // a second field of the same key
    field<Row3, &Row3::n>("n", Kind::LenientInt),
    field<Row3, &Row3::gone>("g", Kind::Text, kNoPresence),
};
constexpr FieldTable kRow3Table{"Row3", kRow3Fields};

// One taker over maps whose keys change in number and order, as readFields reads each of them.
TEST(JsonFields, TakingMapsOfChangingKeysReadsEachAsReading) {
  const char* const maps[] = {
      R"({"a":"x","n":"4","g":"kept"})",
      R"({"a":"y","n":5,"g":null})",  // same keys: the matching made for the first map
      R"({"n":"6","a":"z"})",         // fewer keys, another order
      R"({"n":"7","a":"w","g":"b"})",
      R"({"a":null,"n":"x","g":"c","extra":1})",
      R"({"a":2.5})",
      R"({})",
  };
  MapTaker taker(kRow3Table);
  for (const char* text : maps) {
    SCOPED_TRACE(text);
    Row3 read;
    Row3 taken;
    read.gone = taken.gone = "before";
    readFields(&read, kRow3Table, Json::parse(text));
    Json map = Json::parse(text);
    taker.take(&taken, map);
    EXPECT_EQ(writeFields(&taken, kRow3Table).dump(), writeFields(&read, kRow3Table).dump());
    EXPECT_EQ(taken.alsoA, read.alsoA);  // the key's text read twice, not moved away by the first
  }
  Row3 r;
  Json list = Json::parse("[1]");
  EXPECT_THROW(taker.take(&r, list), JsonTypeError);
}

TEST(JsonFields, MissingOrNullKeepsTheFieldUnlessTheTableSaysOtherwise) {
  const Json missing = Json::object();
  const Json null = Json::parse(R"({"v":null})");
  for (const Json* map : {&missing, &null}) {
    Probe p;
    p.s = "default";
    readField(&p, probeField(Kind::Text), *map);
    EXPECT_EQ(p.s, "default");

    readField(&p, probeField(Kind::Text, kNoPresence), *map);
    EXPECT_FALSE(p.s.has_value());

    readField(&p, probeField(Kind::Text, kEmptyWhenAbsent), *map);
    EXPECT_EQ(p.s, "");

    readField(&p, probeField(Kind::ObjectList, kEmptyWhenAbsent), *map);
    ASSERT_TRUE(p.objs.has_value());
    EXPECT_TRUE(p.objs->empty());

    EXPECT_THROW(readField(&p, probeField(Kind::ExactInt, kRequired), *map), JsonTypeError);
  }
}

TEST(JsonFields, LenientTextThatIsNoNumberReplacesTheDefault) {
  Probe p;
  p.i = 7;
  readField(&p, probeField(Kind::LenientInt), Json::parse(R"({"v":"abc"})"));
  EXPECT_FALSE(p.i.has_value());
}

struct Three {
  std::optional<std::string> a;
  std::optional<std::int64_t> b;
  std::optional<Sub> c;
};
constexpr Field kThreeFields[] = {
    field<Three, &Three::a>("a", Kind::ExactText),
    field<Three, &Three::b>("b", Kind::ExactInt),
    field<Three, &Three::c>("c", Kind::Object, kOmitAbsent),
};
constexpr const char* kThreeOrder[] = {"b", "c", "a"};
constexpr FieldTable kThreeTable{"Three", kThreeFields};
constexpr FieldTable kThreeReordered{"Three", kThreeFields, kThreeOrder};

TEST(JsonFields, WritesEveryKeyInTableOrderOrInTheGivenOrder) {
  Three t;
  EXPECT_EQ(writeFields(&t, kThreeTable).dump(), R"({"a":null,"b":null})");
  t.a = "x";
  t.c.emplace();
  EXPECT_EQ(writeFields(&t, kThreeReordered).dump(), R"({"b":null,"c":{"name":null},"a":"x"})");
}

TEST(JsonFields, AFailureKeepsWhatWasReadBeforeIt) {
  Three t;
  EXPECT_THROW(readFields(&t, kThreeTable, Json::parse(R"({"a":"set","b":"no","c":{}})")),
               JsonTypeError);
  EXPECT_EQ(t.a, "set");
  EXPECT_FALSE(t.c.has_value());  // never reached
  EXPECT_THROW(readFields(&t, kThreeTable, Json::parse("[1]")), JsonTypeError);
}

TEST(JsonFields, UnlistedKeysAreIgnored) {
  Three t;
  readFields(&t, kThreeTable, Json::parse(R"({"zz":1,"b":4})"));
  EXPECT_EQ(t.b, 4);
  EXPECT_FALSE(t.a.has_value());
}

}  // namespace
