#include "dkw/message/message_def.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>

#include "dkw/message/special_fields.h"

namespace lumora::message {
namespace {

// One optional field of every plain type.
class AllTypes : public Message {
 public:
  AllTypes() { Initlize(); }
  DKW_FIELD(int32_t, i32, false)
  DKW_FIELD(int64_t, i64, false)
  DKW_FIELD(uint8_t, u8, false)
  DKW_FIELD(uint32_t, u32, false)
  DKW_FIELD(uint64_t, u64, false)
  DKW_FIELD(float, f, false)
  DKW_FIELD(double, d, false)
  DKW_FIELD(std::string, s, false)
  DKW_FIELD(Json::Value, j, false)
  DKW_FIELD(int32_t, req, true)
};

class Inner : public ComplexField {
 public:
  Inner() { Initlize(); }
  DKW_FIELD(std::string, name, true)
  DKW_FIELD(int32_t, n, false)
};

class Members : public ComplexField {
 public:
  Members() { Initlize(); }
  DKW_FIELD(ArrayFiled<std::string>, member_list, true)
};

class Outer : public Message {
 public:
  Outer() { Initlize(); }
  DKW_FIELD(Inner, opt, false)
  DKW_FIELD(Inner, req, true)
  DKW_FIELD(std::string, id, false)
  DKW_FIELD(Members, data, false)
  DKW_FIELD(ArrayFiled<std::string>, list, false)
};

// Counts the Initlize calls of each level and sets a constant field, as requests do.
class Base : public Message {
 public:
  Base() { Initlize(); }
  void Initlize() override {
    ++base_calls;
    cmd(1);
  }
  int base_calls = 0;
  DKW_FIELD(int32_t, cmd, true)
};

class Derived : public Base {
 public:
  Derived() { Initlize(); }
  void Initlize() override {
    ++derived_calls;
    cmd(25);
  }
  int derived_calls = 0;
};

std::string Compact(Message& m) {
  std::string out, error;
  EXPECT_TRUE(m.Serialize(out, error)) << error;
  return out;
}

std::string TypeText(const char* field, const std::type_info& type) {
  return std::string(field) + " type not match " + type.name() + " . ";
}

const std::type_info& kNested = typeid(std::shared_ptr<ComplexField>);

TEST(MessageDef, TypeTestAndStoredValuePerDeclaredType) {
  struct Case {
    const char* field;
    const char* json;  // the member's JSON value
    bool ok;
    const char* stored;  // the field read back, as compact JSON of its getter; "-" unset
  };
  const Case cases[] = {
      {"i32", "7", true, "7"},
      {"i32", "-2147483648", true, "-2147483648"},
      {"i32", "3.0", true, "3"},
      {"i32", "3.5", false, "-"},
      {"i32", "2147483648", false, "-"},
      {"i32", "\"12\"", false, "-"},
      {"i32", "true", false, "-"},
      {"i64", "2147483648", true, "2147483648"},
      {"i64", "-9223372036854775808", true, "-9223372036854775808"},
      {"i64", "1.5", false, "-"},
      {"u8", "300", true, "44"},
      {"u8", "-1", false, "-"},
      {"u32", "4294967295", true, "4294967295"},
      {"u32", "-1", false, "-"},
      {"u32", "4294967296", false, "-"},
      {"u64", "18446744073709551615", true, "18446744073709551615"},
      {"u64", "-1", false, "-"},
      {"f", "2", true, "2.0"},
      {"f", "0.5", true, "0.5"},
      {"f", "\"0.5\"", false, "-"},
      {"d", "0.1", true, "0.10000000000000001"},
      {"d", "-4", true, "-4.0"},
      {"s", "\"x\"", true, "\"x\""},
      {"s", "5", false, "-"},
      {"j", "{\"a\":[1]}", true, "{\"a\":[1]}"},
      {"j", "[]", true, "[]"},
      {"j", "5", false, "-"},
      {"j", "\"{}\"", false, "-"},
      {"s", "null", true, "-"},  // optional null: nothing stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.json);
    AllTypes m;
    std::string error;
    std::string text = std::string("{\"req\":1,\"") + c.field + "\":" + c.json + "}";
    ASSERT_EQ(m.Deserialize(text, error), c.ok);
    if (!c.ok) {
      const FieldInfo& info = *m.fields().find(FieldInfo{c.field, "", false, nullptr});
      EXPECT_EQ(error, std::string(c.field) + " type not match " + info.type + " . ");
      continue;
    }
    EXPECT_EQ(error, "");
    if (std::string(c.stored) == "-") {
      EXPECT_FALSE(m.IsSet(c.field));
      continue;
    }
    ASSERT_TRUE(m.IsSet(c.field));
    std::string stored;
    if (std::string(c.field) == "u8") {
      stored = std::to_string(m.u8());
    } else {
      Json::Value v;
      m.SerializeValue(m.values().at(c.field), v, error);
      Json::StreamWriterBuilder b;
      b["indentation"] = "";
      stored = Json::writeString(b, v);
    }
    EXPECT_EQ(stored, c.stored);
  }
}

TEST(MessageDef, RequiredFieldsRejectNullAndAbsence) {
  AllTypes m;
  std::string error;
  EXPECT_FALSE(m.Deserialize(std::string("{\"req\":null}"), error));
  EXPECT_EQ(error, TypeText("req", typeid(int32_t)));
  error.clear();
  EXPECT_FALSE(m.Deserialize(std::string("{\"i32\":1}"), error));
  EXPECT_EQ(error, "req not found. ");
  // Fields stored before the failure stay.
  EXPECT_TRUE(m.IsSet("i32"));
  EXPECT_EQ(m.i32(), 1);
}

TEST(MessageDef, CompactOutputInByteOrderOfKeys) {
  AllTypes m;
  EXPECT_EQ(Compact(m), "null");
  m.s("a b");
  m.i32(-3);
  m.d(0.5);
  Json::Value j;
  j["z"] = 1;
  j["A"] = "\xe4\xb8\xad";  // kept as UTF-8 bytes escaped by the writer
  m.j(j);
  // Unset fields, the required one included, are left out: nothing verifies before sending.
  EXPECT_EQ(Compact(m), "{\"d\":0.5,\"i32\":-3,\"j\":{\"A\":\"\\u4e2d\",\"z\":1},\"s\":\"a b\"}");
  // Reading an unset field makes it present.
  EXPECT_EQ(m.u32(), 0u);
  EXPECT_EQ(m.i64(), 0);
  EXPECT_EQ(Compact(m),
            "{\"d\":0.5,\"i32\":-3,\"i64\":0,\"j\":{\"A\":\"\\u4e2d\",\"z\":1},\"s\":\"a b\","
            "\"u32\":0}");
}

TEST(MessageDef, ByteOrderOfMixedCaseKeys) {
  class Keys : public Message{public : Keys(){Initlize();
}
DKW_FIELD(int32_t, b, false)
DKW_FIELD(int32_t, aa, false)
DKW_FIELD(int32_t, a, false)
DKW_FIELD(int32_t, B, false)
}  // namespace
k;
k.b(1);
k.aa(2);
k.a(3);
k.B(4);
EXPECT_EQ(Compact(k), "{\"B\":4,\"a\":3,\"aa\":2,\"b\":1}");
std::string names;
for (const FieldInfo& f : k.fields())
  names += f.name + ",";
EXPECT_EQ(names, "B,a,aa,b,");
}  // namespace lumora::message

std::shared_ptr<ComplexField> Prototype(const MessageDef& m, const std::string& name) {
  auto it = m.fields().find(FieldInfo{name, "", false, nullptr});
  return it == m.fields().end() ? nullptr : it->prototype;
}

TEST(MessageDef, OptionalNestedEmptyValuesAtTopLevelAndInside) {
  struct Case {
    const char* json;
    bool ok;
    std::string error;
  };
  // At the top level only null and {} pass the object test; inside a nested object all
  // three empty forms count as absent.
  const Case top[] = {
      {"{\"req\":{\"name\":\"r\"},\"opt\":null}", true, ""},
      {"{\"req\":{\"name\":\"r\"},\"opt\":{}}", true, ""},
      {"{\"req\":{\"name\":\"r\"},\"opt\":\"\"}", false, TypeText("opt", kNested)},
      {"{\"req\":{\"name\":\"r\"},\"opt\":[]}", false, TypeText("opt", kNested)},
  };
  for (const Case& c : top) {
    SCOPED_TRACE(c.json);
    Outer m;
    std::string error;
    EXPECT_EQ(m.Deserialize(std::string(c.json), error), c.ok);
    EXPECT_EQ(error, c.error);
    if (c.ok) {
      EXPECT_EQ(m.values().at("opt").Get<std::shared_ptr<ComplexField>>()->get(),
                Prototype(m, "opt").get());
      EXPECT_TRUE(m.opt()->values().empty());
    }
  }
  for (const char* inside : {"null", "{}", "\"\"", "[]"}) {
    SCOPED_TRACE(inside);
    class Wrap : public ComplexField{public : Wrap(){Initlize();
  }
  DKW_FIELD(Inner, opt, false)
  DKW_FIELD(int32_t, k, false)
}
w;
Json::Value in;
Json::Reader().parse(std::string("{\"k\":1,\"opt\":") + inside + "}", in);
std::string error;
EXPECT_TRUE(w.Deserialize(in, error)) << error;
EXPECT_FALSE(w.IsSet("opt"));  // skipped: nothing was stored and no reset came first
EXPECT_EQ(w.k(), 1);
}
}

TEST(MessageDef, NestedObjectIsFilledInPlace) {
  Outer m;
  std::string error;
  ASSERT_TRUE(m.Deserialize(
      std::string("{\"req\":{\"name\":\"r\",\"n\":2},\"opt\":{\"name\":\"o\"}}"), error))
      << error;
  EXPECT_EQ(m.opt().get(), Prototype(m, "opt").get());
  EXPECT_EQ(m.req().get(), Prototype(m, "req").get());
  EXPECT_EQ(m.opt()->name(), "o");
  EXPECT_EQ(m.req()->n(), 2);
  // A second parse resets and refills the same objects.
  ASSERT_TRUE(m.Deserialize(std::string("{\"req\":{\"name\":\"s\"}}"), error)) << error;
  EXPECT_EQ(m.req()->name(), "s");
  EXPECT_FALSE(m.req()->IsSet("n"));
  EXPECT_FALSE(m.opt()->IsSet("name"));
  // After the reset every nested field holds its emptied prototype, recursively.
  EXPECT_EQ(
      Compact(m),
      "{\"data\":{\"member_list\":null},\"list\":null,\"opt\":null,\"req\":{\"name\":\"s\"}}");
}

TEST(MessageDef, RequiredNestedFailures) {
  struct Case {
    const char* json;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "req not found. "},
      {"{\"req\":{}}", "name not found. "},
      {"{\"req\":{\"name\":1}}", TypeText("name", typeid(std::string))},
      {"{\"req\":[]}", TypeText("req", kNested)},
      {"{\"req\":\"x\"}", TypeText("req", kNested)},
      {"{\"req\":null}", TypeText("req", kNested)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Outer m;
    std::string error;
    EXPECT_FALSE(m.Deserialize(std::string(c.json), error));
    EXPECT_EQ(error, c.error);
  }
  // Inside a required nested object an empty required array counts as absent; a failure of
  // an optional nested object does not fail the message.
  class Reply : public Message {
   public:
    Reply() { Initlize(); }
    DKW_FIELD(Members, data, true)
    DKW_FIELD(Members, extra, false)
  };
  const Case replies[] = {
      {"{\"data\":{\"member_list\":[]}}", "member_list not found. "},
      {"{\"data\":{\"member_list\":[1]}}",
       std::string("array type not match request: ") + typeid(std::string).name()},
  };
  for (const Case& c : replies) {
    SCOPED_TRACE(c.json);
    Reply r;
    std::string error;
    EXPECT_FALSE(r.Deserialize(std::string(c.json), error));
    EXPECT_EQ(error, c.error);
  }
  {
    Reply r;
    std::string error;
    EXPECT_TRUE(r.Deserialize(
        std::string("{\"data\":{\"member_list\":[\"a\"]},\"extra\":{\"x\":1}}"), error));
    EXPECT_EQ(error, "member_list not found. ");
    std::vector<std::string> members;
    r.data()->member_list()->CopyToVector(members);
    EXPECT_EQ(members, std::vector<std::string>{"a"});
  }
  // At the top level an empty array is present and parses to an empty array.
  class Top : public Message{public : Top(){Initlize();
}
DKW_FIELD(ArrayFiled<std::string>, member_list, true)
}
top;
std::string error;
EXPECT_TRUE(top.Deserialize(std::string("{\"member_list\":[]}"), error)) << error;
EXPECT_EQ(top.member_list()->size(), 0u);
}

TEST(MessageDef, TextThatIsNotAnObject) {
  struct Case {
    std::string text;
    bool reader_message;  // the reader's own messages come first
  };
  const Case cases[] = {
      {"", true},
      {"{\"req\":", true},
      {"not json", true},
      {"[1,2]", false},
      {"\"text\"", false},
      {"17", false},
      {std::string(5000, '[') + std::string(5000, ']'), true},  // past the reader's depth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    Outer m;
    std::string error = "earlier ";
    EXPECT_FALSE(m.Deserialize(c.text, error));
    const std::string tail = "parse value no an json object";
    ASSERT_GE(error.size(), tail.size());
    EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
    EXPECT_EQ(error.size() > tail.size(), c.reader_message) << error;
    EXPECT_EQ(error.find("earlier"), std::string::npos);
  }
  Outer m;
  std::string error;
  const char bytes[] = "{\"req\":{\"name\":\"r\"}}trailing";
  EXPECT_TRUE(m.Deserialize(bytes, 20, error)) << error;
  EXPECT_EQ(m.req()->name(), "r");
  EXPECT_FALSE(m.Deserialize(nullptr, 0, error));
}

TEST(MessageDef, ResetUnsetsPlainFieldsAndEmptiesNestedOnes) {
  Outer m;
  m.id("x");
  auto mine = std::make_shared<Inner>();
  mine->name("mine");
  m.opt(mine);
  m.req()->name("r");  // a fresh object stored by the getter
  m.list()->Assign({"a", "b"});
  std::string error;
  EXPECT_TRUE(m.Deserialize(std::string("{\"req\":{\"name\":\"p\"}}"), error));
  Prototype(m, "list")->Reset();
  m.Reset();
  EXPECT_FALSE(m.IsSet("id"));
  for (const char* nested : {"opt", "req", "data", "list"}) {
    SCOPED_TRACE(nested);
    ASSERT_TRUE(m.IsSet(nested));
    EXPECT_EQ(m.values().at(nested).Get<std::shared_ptr<ComplexField>>()->get(),
              Prototype(m, nested).get());
    for (auto& [name, value] : Prototype(m, nested)->values())
      EXPECT_TRUE(value.Is<std::shared_ptr<ComplexField>>()) << name;
  }
  EXPECT_EQ(mine->name(), "mine");  // an object set by hand is not touched
  m.list()->Assign({"a"});
  m.Reset();
  EXPECT_EQ(m.list()->size(), 0u);
}

TEST(MessageDef, VerifyMessageTexts) {
  struct Case {
    std::function<void(Outer&)> fill;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {[](Outer&) {}, false, "excepted property not set: req "},
      {[](Outer& m) { m.req(); }, false, "excepted property not set: req:{ name  } "},
      {[](Outer& m) {
         m.req()->name("r");
         m.data();
         m.opt();
       },
       false, "excepted property not set: data:{ member_list  } opt:{ name  } "},
      {[](Outer& m) { m.req()->name("r"); }, true, ""},
      {[](Outer& m) {
         m.req()->name("r");
         m.data()->member_list();
       },
       true, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Outer m;
    cases[i].fill(m);
    std::string error;
    EXPECT_EQ(m.VerifyMessage(error), cases[i].ok);
    EXPECT_EQ(error, cases[i].error);
    // Sending never verifies: serialising works whatever is missing.
    std::string out;
    EXPECT_TRUE(m.Serialize(out, error));
  }
  AllTypes plain;
  std::string error;
  EXPECT_FALSE(plain.VerifyMessage(error));
  EXPECT_EQ(error, "excepted property not set: req ");
}

TEST(MessageDef, SecondRegistrationOfANameKeepsTheFirst) {
  class Twice : public Message {
   public:
    Twice() {
      RegisterField("x", typeid(int32_t).name(), true, nullptr);
      RegisterField("x", typeid(std::string).name(), false, nullptr);
      Initlize();
    }
  } t;
  ASSERT_EQ(t.fields().size(), 1u);
  EXPECT_EQ(t.fields().begin()->type, typeid(int32_t).name());
  EXPECT_TRUE(t.fields().begin()->required);
  std::string error;
  EXPECT_FALSE(t.Deserialize(std::string("{\"x\":\"s\"}"), error));
  EXPECT_EQ(error, TypeText("x", typeid(int32_t)));
}

TEST(MessageDef, EveryConstructorLevelRunsItsInitlize) {
  Derived d;
  EXPECT_EQ(d.base_calls, 1);
  EXPECT_EQ(d.derived_calls, 1);
  EXPECT_EQ(d.cmd(), 25);
  // Copies keep values and share nested prototypes; they run no Initlize.
  Outer a;
  a.id("copied");
  Outer b(a);
  EXPECT_EQ(b.id(), "copied");
  EXPECT_EQ(Prototype(a, "req").get(), Prototype(b, "req").get());
  b.id("changed");
  EXPECT_EQ(a.id(), "copied");
}

}  // namespace
}  // namespace lumora::message
