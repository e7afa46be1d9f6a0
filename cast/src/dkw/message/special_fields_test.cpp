#include "dkw/message/special_fields.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dkw/message/number_text.h"

namespace lumora::message {
namespace {

class Device : public ComplexStrField {
 public:
  Device() { Initlize(); }
  DKW_FIELD(std::string, model, true)
  DKW_FIELD(int32_t, cores, false)
};

class Row : public DcField {
 public:
  Row() { Initlize(); }
  DKW_FIELD(int32_t, api_key, true)
  DKW_FIELD(std::string, extra_one, false)
  DKW_FIELD(std::string, confid, false)
  DKW_FIELD(int64_t, tm, true)
  DKW_FIELD(uint32_t, relation_id, false)
  DKW_FIELD(double, ratio, false)
};

// A text-carried object holding a row that can fail to write.
class Carrier : public ComplexStrField {
 public:
  Carrier() { Initlize(); }
  DKW_FIELD(std::string, a, false)
  DKW_FIELD(Row, row, false)
  DKW_FIELD(std::string, z, false)
};

class Item : public ComplexField {
 public:
  Item() { Initlize(); }
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(int32_t, role, false)
};

class Envelope : public Message {
 public:
  Envelope() { Initlize(); }
  DKW_FIELD(Device, extra, false)
  DKW_FIELD(Row, msg, false)
  DKW_FIELD(ArrayFiled<uint8_t>, secretkey, false)
  DKW_FIELD(ArrayFiled<std::string>, names, false)
  DKW_FIELD(ComplexArrayFiled<Item>, member_list, false)
  DKW_FIELD(Carrier, carrier, false)
};

Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
  return v;
}

std::string CompactText(Message& m) {
  std::string out, error;
  EXPECT_TRUE(m.Serialize(out, error)) << error;
  return out;
}

TEST(ComplexStrField, RoundTripAsJsonTextInAString) {
  Envelope m;
  m.extra()->model("Mac \"mini\"");
  m.extra()->cores(8);
  EXPECT_EQ(CompactText(m),
            "{\"extra\":\"{\\\"cores\\\":8,\\\"model\\\":\\\"Mac \\\\\\\"mini\\\\\\\"\\\"}\"}");
  Envelope back;
  std::string error;
  ASSERT_TRUE(back.Deserialize(CompactText(m), error)) << error;
  EXPECT_EQ(back.extra()->model(), "Mac \"mini\"");
  EXPECT_EQ(back.extra()->cores(), 8);
}

TEST(ComplexStrField, ReaderMessagesReplaceTheErrorText) {
  struct Case {
    const char* text;  // the string's content
    bool ok;
    bool reader_message;
    const char* tail;
  };
  const Case cases[] = {
      {"{\"model\":\"m\"}", true, false, ""},
      {"{\"cores\":1}", false, false, "model not found. "},
      {"[1]", false, false, "parse value no an json object"},
      {"{\"model\":", false, true, "parse value no an json object"},
      {"null", false, false, "parse value no an json object"},
      // An empty text (a reply that carries no object) is not handed to the reader at all.
      {"", false, false, "parse value no an json object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Device d;
    std::string error = "earlier text ";
    EXPECT_EQ(d.Deserialize(Json::Value(c.text), error), c.ok);
    EXPECT_EQ(error.find("earlier"), std::string::npos) << error;
    ASSERT_GE(error.size(), std::string(c.tail).size());
    EXPECT_EQ(error.substr(error.size() - std::string(c.tail).size()), c.tail);
    EXPECT_EQ(error.size() > std::string(c.tail).size(), c.reader_message) << error;
  }
}

TEST(ComplexStrField, FailingNestedObjectStillWritesTheText) {
  Carrier c;
  c.a("first");
  c.row()->extra_one("x");  // api_key and tm, both required, unset
  c.z("last");
  Json::Value out;
  std::string error;
  EXPECT_FALSE(c.Serialize(out, error));
  EXPECT_EQ(error, "api_key not found. ");
  ASSERT_TRUE(out.isString());
  // The walk stopped at the row: "z" comes after it in name order.
  EXPECT_EQ(out.asString(), "{\"a\":\"first\",\"row\":null}");
  // A top-level message whose nested object fails leaves the output text alone.
  Envelope m;
  m.msg()->extra_one("x");
  std::string text = "untouched";
  EXPECT_FALSE(m.Serialize(text, error));
  EXPECT_EQ(text, "untouched");
}

TEST(DcField, RowsRoundTripWithEncodedValues) {
  struct Case {
    int32_t api_key;
    std::string extra;  // empty: left unset
    std::string confid;
    const char* row;
  };
  const Case cases[] = {
      {108, "a&b=c", "", "api_key=108&extra_one=a%26b%3Dc&tm=5"},
      {1, "", "", "api_key=1&tm=5"},
      {2, " x y ", "\xe4\xb8\xad", "api_key=2&confid=%E4%B8%AD&extra_one=%20x%20y%20&tm=5"},
      {-3, "100%", "k=v&k2=v2", "api_key=-3&confid=k%3Dv%26k2%3Dv2&extra_one=100%25&tm=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Row r;
    r.api_key(c.api_key);
    r.tm(5);
    if (!c.extra.empty())
      r.extra_one(c.extra);
    if (!c.confid.empty())
      r.confid(c.confid);
    Json::Value out;
    std::string error;
    ASSERT_TRUE(r.Serialize(out, error)) << error;
    EXPECT_EQ(out.asString(), c.row);
    Row back;
    ASSERT_TRUE(back.Deserialize(out, error)) << error;
    EXPECT_EQ(back.api_key(), c.api_key);
    EXPECT_EQ(back.tm(), 5);
    EXPECT_EQ(back.IsSet("extra_one"), !c.extra.empty());
    EXPECT_EQ(back.extra_one(), c.extra);
    EXPECT_EQ(back.confid(), c.confid);
  }
}

TEST(DcField, WritingAndReadingFailures) {
  Row empty_text;
  empty_text.api_key(1);
  empty_text.extra_one("");  // set but empty: left out
  empty_text.tm(0);          // "0" is a text, so it is written
  Json::Value out("untouched");
  std::string error;
  ASSERT_TRUE(empty_text.Serialize(out, error));
  EXPECT_EQ(out.asString(), "api_key=1&tm=0");

  Row missing;
  missing.api_key(1);
  out = Json::Value("untouched");
  EXPECT_FALSE(missing.Serialize(out, error));
  EXPECT_EQ(error, "tm not found. ");
  EXPECT_EQ(out.asString(), "untouched");

  struct Case {
    const char* row;
    bool ok;
    const char* error;
  };
  const Case reads[] = {
      {"api_key=7&tm=9", true, ""},
      {"tm=9", false, "api_key not found. "},
      {"api_key=7", false, "tm not found. "},
      {"api_key=7=8&tm=9", false, "api_key not found. "},  // not a pair
      {" api_key = 12abc & tm=x ", true, ""},              // blanks trimmed, numbers read
      {"api_key=%37&tm=1&relation_id=4294967295&ratio=0.25", true, ""},
      {"", false, "api_key not found. "},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.row);
    Row r;
    std::string err;
    EXPECT_EQ(r.Deserialize(Json::Value(c.row), err), c.ok);
    EXPECT_EQ(err, c.error);
  }
  Row r;
  ASSERT_TRUE(r.Deserialize(Json::Value(" api_key = 12abc & tm=x "), error));
  EXPECT_EQ(r.api_key(), 12);
  EXPECT_EQ(r.tm(), 0);
  ASSERT_TRUE(
      r.Deserialize(Json::Value("api_key=%37&tm=1&relation_id=4294967295&ratio=0.25"), error));
  EXPECT_EQ(r.api_key(), 7);
  EXPECT_EQ(r.relation_id(), 4294967295u);
  EXPECT_DOUBLE_EQ(r.ratio(), 0.25);

  class Odd : public DcField{public : Odd(){Initlize();
}
DKW_FIELD(Json::Value, blob, false)
}  // namespace
odd;
std::string err;
EXPECT_FALSE(odd.Deserialize(Json::Value("blob=1"), err));
EXPECT_EQ(err, "blob type not support. ");
EXPECT_FALSE(odd.IsSet("blob"));
}  // namespace lumora::message

TEST(ArrayFiled, BytesFromJson) {
  struct Case {
    const char* json;
    bool ok;
    bool message;
    std::vector<uint8_t> bytes;  // after the call
  };
  const Case cases[] = {
      {"[1,255,256,511]", true, false, {1, 255, 0, 255}},
      {"[1,-1,3]", false, true, {1}},
      {"[1,null,3]", false, false, {1, 0}},
      {"[1.0,2]", true, false, {1, 2}},
      {"[1.5]", false, true, {}},
      {"[\"1\"]", false, true, {}},
      {"[]", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ArrayFiled<uint8_t> a;
    std::string error;
    EXPECT_EQ(a.Deserialize(Parse(c.json), error), c.ok);
    if (c.message)
      EXPECT_EQ(error, std::string("array type not match request: ") + typeid(uint8_t).name());
    else
      EXPECT_EQ(error, "");
    std::vector<uint8_t> bytes;
    a.CopyToVector(bytes);
    EXPECT_EQ(bytes, c.bytes);
  }
  ArrayFiled<uint8_t> a;
  std::string error;
  EXPECT_FALSE(a.Deserialize(Parse("{}"), error));
  EXPECT_EQ(error, "not a json array value");
}

TEST(ArrayFiled, ShorterArrayKeepsExtrasAndEmptyWritesNull) {
  ArrayFiled<std::string> a;
  Json::Value out(5);
  std::string error;
  ASSERT_TRUE(a.Serialize(out, error));
  EXPECT_TRUE(out.isNull());
  std::vector<std::string> kept{"keep"};
  a.CopyToVector(kept);  // empty array: the vector stays
  EXPECT_EQ(kept, std::vector<std::string>{"keep"});

  ASSERT_TRUE(a.Deserialize(Parse("[\"a\",\"b\",\"c\"]"), error));
  ASSERT_TRUE(a.Deserialize(Parse("[\"x\"]"), error));
  std::vector<std::string> got;
  a.CopyToVector(got);
  EXPECT_EQ(got, (std::vector<std::string>{"x", "b", "c"}));
  ASSERT_TRUE(a.Serialize(out, error));
  EXPECT_EQ(out, Parse("[\"x\",\"b\",\"c\"]"));

  // A message parse resets the arrays first.
  Envelope m;
  ASSERT_TRUE(m.Deserialize(std::string("{\"names\":[\"a\",\"b\"],\"secretkey\":[7,8]}"), error));
  ASSERT_TRUE(m.Deserialize(std::string("{\"names\":[\"z\"]}"), error));
  got.clear();
  m.names()->CopyToVector(got);
  EXPECT_EQ(got, std::vector<std::string>{"z"});
  EXPECT_EQ(m.secretkey()->size(), 0u);
  // After the reset the row holds no required value, so the parsed message cannot be
  // written back; replies are never re-sent.
  std::string text = "kept";
  EXPECT_FALSE(m.Serialize(text, error));
  EXPECT_EQ(text, "kept");
}

TEST(ComplexArrayFiled, ObjectsInAnArray) {
  Envelope m;
  std::string error;
  ASSERT_TRUE(m.Deserialize(
      std::string("{\"member_list\":[{\"dkwuid\":\"u1\",\"role\":1},{\"dkwuid\":\"u2\"}]}"), error))
      << error;
  auto list = m.member_list();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].dkwuid(), "u1");
  EXPECT_EQ((*list)[0].role(), 1);
  EXPECT_FALSE((*list)[1].IsSet("role"));
  // An index past the end appends one element.
  (*list)[5].dkwuid("u3");
  EXPECT_EQ(list->size(), 3u);
  Json::Value out;
  ASSERT_TRUE(list->Serialize(out, error));
  EXPECT_EQ(out, Parse("[{\"dkwuid\":\"u1\",\"role\":1},{\"dkwuid\":\"u2\"},{\"dkwuid\":\"u3\"}]"));

  // A failing element ends the parse; elements are reset before they read.
  ComplexArrayFiled<Item> items;
  ASSERT_TRUE(items.Deserialize(Parse("[{\"dkwuid\":\"a\",\"role\":3}]"), error));
  EXPECT_FALSE(items.Deserialize(Parse("[{\"dkwuid\":\"b\"},{\"role\":1}]"), error));
  EXPECT_EQ(error, "dkwuid not found. ");
  EXPECT_EQ(items[0].dkwuid(), "b");
  EXPECT_FALSE(items[0].IsSet("role"));
  error.clear();
  EXPECT_FALSE(items.Deserialize(Parse("\"x\""), error));
  EXPECT_EQ(error, "not a json array value");
  items.Reset();
  EXPECT_EQ(items.size(), 0u);
  ASSERT_TRUE(items.Serialize(out, error));
  EXPECT_TRUE(out.isNull());
}

TEST(NumberText, ToNumberAndToString) {
  struct Case {
    const char* text;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    double d;
  };
  const Case cases[] = {
      {"42", 42, 42, 42, 42},
      {"  17abc", 17, 17, 17, 17},
      {"abc", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"-5", -5, 4294967291u, -5, -5},
      {"3.75", 3, 3, 3, 3.75},
      {"1e3", 1, 1, 1, 1000},
      {"9999999999", std::numeric_limits<int32_t>::max(), std::numeric_limits<uint32_t>::max(),
       9999999999, 9999999999.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::ToNumber<int32_t>(c.text), c.i32);
    EXPECT_EQ(base::ToNumber<uint32_t>(c.text), c.u32);
    EXPECT_EQ(base::ToNumber<int64_t>(c.text), c.i64);
    EXPECT_DOUBLE_EQ(base::ToNumber<double>(c.text), c.d);
  }
  EXPECT_EQ(base::ToNumber<uint64_t>("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_FLOAT_EQ(base::ToNumber<float>("0.5x"), 0.5f);

  EXPECT_EQ(base::ToString<int32_t>(-7), "-7");
  EXPECT_EQ(base::ToString<uint64_t>(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(base::ToString<double>(3.14159265), "3.14159");
  EXPECT_EQ(base::ToString<double>(1234567.0), "1.23457e+06");
  EXPECT_EQ(base::ToString<float>(0.1f), "0.1");
  EXPECT_EQ(base::DkwValue(uint8_t{5}).ToString(), "");
  EXPECT_EQ(base::DkwValue(std::string("t")).ToString(), "t");
  EXPECT_EQ(base::DkwValue(int64_t{-1}).ToString(), "-1");
}

}  // namespace
}  // namespace lumora::message
