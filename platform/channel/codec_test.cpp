#include "platform/channel/codec.h"

#include <gtest/gtest.h>
#include <QPoint>
#include <QVariantMap>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace platform::channel;

namespace {

QByteArray bytes(std::initializer_list<int> b) {
  QByteArray out;
  for (int x : b)
    out.append(static_cast<char>(x));
  return out;
}

std::string hex(const QByteArray& b) {
  return b.toHex(' ').toStdString();
}

struct Golden {
  const char* name;
  QVariant value;
  QByteArray encoded;
};

std::vector<Golden> goldens() {
  QVariantMap nested{{"k", QVariantList{QVariant(), QVariantMap{{"x", 2.0}}}}};
  AnyKeyMap intKeys;
  intKeys.entries.append({QVariant(1), QVariant(QString("one"))});
  return {
      {"null", QVariant(), bytes({0})},
      {"true", true, bytes({1})},
      {"false", false, bytes({2})},
      {"int32 1", 1, bytes({3, 1, 0, 0, 0})},
      {"int32 -1", -1, bytes({3, 0xff, 0xff, 0xff, 0xff})},
      {"int32 max", 2147483647, bytes({3, 0xff, 0xff, 0xff, 0x7f})},
      {"int64 1", qlonglong(1), bytes({4, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"int64 big", qlonglong(0x0102030405060708LL), bytes({4, 8, 7, 6, 5, 4, 3, 2, 1})},
      // A double is aligned to 8 bytes from the start of the message.
      {"double 1.0", 1.0, bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"double -0.5", -0.5, bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xe0, 0xbf})},
      {"string", QString("hello"), bytes({7, 5, 'h', 'e', 'l', 'l', 'o'})},
      {"empty string", QString(""), bytes({7, 0})},
      {"utf-8 string", QString::fromUtf8("\xc3\xa9\xe4\xb8\xad"),
       bytes({7, 5, 0xc3, 0xa9, 0xe4, 0xb8, 0xad})},
      {"bytes", QByteArray("\x01\x02\x03", 3), bytes({8, 3, 1, 2, 3})},
      {"empty bytes", QByteArray(), bytes({8, 0})},
      {"int32 list", QVariant::fromValue(QList<qint32>{1, -2}),
       bytes({9, 2, 0, 0, 1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff})},
      {"int64 list", QVariant::fromValue(QList<qint64>{1}),
       bytes({10, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"float64 list", QVariant::fromValue(QList<double>{1.5}),
       bytes({11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f})},
      {"float32 list", QVariant::fromValue(QList<float>{1.0f}),
       bytes({14, 1, 0, 0, 0, 0, 0x80, 0x3f})},
      {"empty int32 list", QVariant::fromValue(QList<qint32>{}), bytes({9, 0, 0, 0})},
      {"list", QVariantList{1, QString("a")}, bytes({12, 2, 3, 1, 0, 0, 0, 7, 1, 'a'})},
      {"empty list", QVariantList{}, bytes({12, 0})},
      {"map", QVariantMap{{"a", true}}, bytes({13, 1, 7, 1, 'a', 1})},
      {"empty map", QVariantMap{}, bytes({13, 0})},
      // The inner double is aligned relative to the whole message (offset 14 -> 16).
      {"nested", nested,
       bytes({13, 1, 7, 1, 'k', 12, 2, 0, 13, 1, 7, 1, 'x', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"int keys", QVariant::fromValue(intKeys),
       bytes({13, 1, 3, 1, 0, 0, 0, 7, 3, 'o', 'n', 'e'})},
  };
}

TEST(CodecTest, GoldenEncodingsForEveryType) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(hex(codec::encode(g.value)), hex(g.encoded));
  }
}

TEST(CodecTest, DecodingGivesBackTheSameTypeAndValue) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    QVariant back = codec::decode(g.encoded);
    if (!g.value.isValid()) {
      EXPECT_FALSE(back.isValid());
      continue;
    }
    EXPECT_EQ(back.metaType(), g.value.metaType()) << back.metaType().name();
    EXPECT_EQ(back, g.value);
  }
}

TEST(CodecTest, IntegersDoublesAndStringsStayDistinct) {
  // 2, 2 as int64 and 2.0 are three different values on the wire and back.
  QVariantList in{2, qlonglong(2), 2.0, QString("2")};
  QVariantList out = codec::decode(codec::encode(in)).toList();
  ASSERT_EQ(out.size(), 4);
  EXPECT_EQ(out[0].typeId(), QMetaType::Int);
  EXPECT_EQ(out[1].typeId(), QMetaType::LongLong);
  EXPECT_EQ(out[2].typeId(), QMetaType::Double);
  EXPECT_EQ(out[3].typeId(), QMetaType::QString);
}

TEST(CodecTest, SizesUseTheirLongerForms) {
  struct Case {
    qsizetype n;
    QByteArray prefix;
  };
  const Case cases[] = {
      {253, bytes({7, 253})},
      {254, bytes({7, 254, 254, 0})},
      {65535, bytes({7, 254, 0xff, 0xff})},
      {65536, bytes({7, 255, 0, 0, 1, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    QString s(c.n, QChar('x'));
    QByteArray enc = codec::encode(s);
    EXPECT_EQ(hex(enc.left(c.prefix.size())), hex(c.prefix));
    EXPECT_EQ(enc.size(), c.prefix.size() + c.n);
    EXPECT_EQ(codec::decode(enc).toString(), s);
  }
}

TEST(CodecTest, OtherQtTypesMapOntoTheWireTypes) {
  EXPECT_EQ(hex(codec::encode(QStringList{"a"})), hex(bytes({12, 1, 7, 1, 'a'})));
  EXPECT_EQ(hex(codec::encode(QVariant::fromValue(nullptr))), hex(bytes({0})));
  EXPECT_EQ(hex(codec::encode(QVariant::fromValue(uint(5)))),
            hex(bytes({4, 5, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(codec::decode(codec::encode(QVariant::fromValue(1.5f))).typeId(), QMetaType::Double);
  EXPECT_THROW(codec::encode(QVariant::fromValue(qulonglong(1) << 63)), CodecError);
  EXPECT_THROW(codec::encode(QVariant(QMetaType::fromType<QPoint>())), CodecError);
}

TEST(CodecTest, MethodCallsAndEnvelopes) {
  MethodCall call{"Klipset.setData", QVariantList{QVariantMap{{"type", "text"}}}};
  QByteArray enc = codec::encodeMethodCall(call);
  EXPECT_EQ(hex(enc.left(17)), hex(bytes({7, 15, 'K', 'l', 'i', 'p', 's', 'e', 't', '.', 's', 'e',
                                          't', 'D', 'a', 't', 'a'})));
  MethodCall back = codec::decodeMethodCall(enc);
  EXPECT_EQ(back.method, call.method);
  EXPECT_EQ(back.arguments, call.arguments);

  EXPECT_EQ(hex(codec::encodeSuccess(QString("ok"))), hex(bytes({0, 7, 2, 'o', 'k'})));
  Envelope ok = codec::decodeEnvelope(codec::encodeSuccess(QString("ok")));
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.result, QVariant(QString("ok")));

  QByteArray err = codec::encodeError("E1", QString(), 7);
  EXPECT_EQ(hex(err), hex(bytes({1, 7, 2, 'E', '1', 0, 3, 7, 0, 0, 0})));
  Envelope e = codec::decodeEnvelope(err);
  EXPECT_FALSE(e.success);
  EXPECT_EQ(e.errorCode, "E1");
  EXPECT_TRUE(e.errorMessage.isEmpty());
  EXPECT_EQ(e.errorDetails, QVariant(7));
  // An error with a trailing stack trace is accepted.
  Envelope withTrace = codec::decodeEnvelope(err + bytes({7, 1, 's'}));
  EXPECT_EQ(withTrace.errorCode, "E1");
}

TEST(CodecTest, MalformedInputIsAClearErrorNeverACrash) {
  QByteArray deep;
  for (int i = 0; i < 1000; ++i)
    deep += bytes({12, 1});
  deep += bytes({0});
  struct Case {
    const char* name;
    QByteArray data;
    const char* message;
  };
  const Case cases[] = {
      {"empty", QByteArray(), "truncated"},
      {"unknown type", bytes({15}), "unknown type byte 15"},
      {"large int", bytes({5, 1, '1'}), "unsupported type 5"},
      {"short int32", bytes({3, 1, 0}), "truncated"},
      {"short int64", bytes({4, 1, 0, 0, 0}), "truncated"},
      {"double without padding", bytes({6, 0, 0}), "truncated"},
      {"short string", bytes({7, 5, 'h'}), "truncated"},
      {"short long size", bytes({7, 254, 1}), "truncated"},
      {"bad utf-8", bytes({7, 2, 0xc3, 0x28}), "invalid UTF-8"},
      {"forged list count", bytes({12, 255, 0xff, 0xff, 0xff, 0x7f}), "exceeds the input"},
      {"forged map count", bytes({13, 254, 0xff, 0xff, 0}), "exceeds the input"},
      {"forged int64 list", bytes({10, 255, 0xff, 0xff, 0xff, 0xff, 0, 0}), "truncated"},
      {"map without value", bytes({13, 1, 7, 1, 'a'}), "truncated"},
      {"trailing bytes", bytes({0, 0}), "trailing bytes"},
      {"too deep", deep, "nested deeper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      codec::decode(c.data);
      ADD_FAILURE() << "decoded";
    } catch (const CodecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }

  const Case envelopes[] = {
      {"empty", QByteArray(), "truncated"},
      {"unknown flag", bytes({2, 0}), "unknown flag 2"},
      {"code not a string", bytes({1, 3, 1, 0, 0, 0, 0, 0}), "without an error code"},
      {"message not a string", bytes({1, 7, 1, 'E', 3, 1, 0, 0, 0, 0}), "message is not a string"},
      {"trace not a string", bytes({1, 7, 1, 'E', 0, 0, 1}), "stack trace is not a string"},
      {"success with trailing", bytes({0, 0, 0}), "trailing bytes"},
  };
  for (const auto& c : envelopes) {
    SCOPED_TRACE(c.name);
    try {
      codec::decodeEnvelope(c.data);
      ADD_FAILURE() << "decoded";
    } catch (const CodecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(codec::decodeMethodCall(bytes({3, 1, 0, 0, 0, 0})), CodecError);
  EXPECT_THROW(codec::decodeMethodCall(bytes({7, 1, 'm'})), CodecError);  // no arguments value
}

TEST(CodecTest, MutatedMessagesDecodeOrFailCleanly) {
  // Every golden, truncated at every length and with seeded byte flips: the
  // decoder either gives a value or a CodecError, nothing else.
  std::mt19937 rng(12345);
  int decoded = 0, refused = 0;
  for (const auto& g : goldens()) {
    for (qsizetype len = 0; len < g.encoded.size(); ++len) {
      EXPECT_THROW(codec::decode(g.encoded.left(len)), CodecError) << g.name << " len " << len;
    }
    for (int round = 0; round < 200; ++round) {
      QByteArray m = g.encoded;
      int flips = 1 + rng() % 3;
      for (int i = 0; i < flips; ++i)
        m[rng() % m.size()] = static_cast<char>(rng() & 0xff);
      try {
        QVariant v = codec::decode(m);
        ++decoded;
        // Whatever decodes must encode again.
        (void)codec::encode(v);
      } catch (const CodecError&) {
        ++refused;
      }
    }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
