#include "network/pb_message_decoder.h"
#include "network/im_signal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "network/frame_core.h"
#include "network/pb_message_encoder.h"
#include "network/tea_crypt.h"
#include "peers/harness/temp_dir.h"
#include "utils/log.h"

using namespace zorvi::im;

namespace {

ProtoMessage messageOfSize(int signal, std::size_t serialisedSize) {
  ProtoMessage m;
  m.set_signaltype(signal);
  m.set_to("u@d");
  // signalType (2 bytes) + to (5 bytes) + message key and length + payload.
  std::size_t fixed = m.ByteSizeLong();
  std::size_t payload = serialisedSize - fixed - 2;
  if (payload >= 128)
    payload -= 1;
  // Pseudo-random bytes, so gzip cannot shrink a large frame to a one-byte prefix.
  std::string bytes(payload, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  m.set_message(bytes);
  EXPECT_EQ(m.ByteSizeLong(), serialisedSize);
  return m;
}

ProtoMessage chat(const std::string& to) {
  ProtoMessage m;
  m.set_signaltype(im_signal::chat);
  m.set_from("me@d/r");
  m.set_to(to);
  m.set_message("xmpp");
  return m;
}

std::string frameOf(const ProtoMessage& m) {
  return frame::encodeFrame(m);
}

// A frame carrying a header made by hand.
std::string rawFrame(const ProtoHeader& h) {
  const std::string body = h.SerializeAsString();
  std::string out;
  frame::appendVarint(out, std::uint32_t(body.size()));
  return out + body;
}

std::string rawFrameBytes(const std::string& body) {
  std::string out;
  frame::appendVarint(out, std::uint32_t(body.size()));
  return out + body;
}

QByteArray qb(const std::string& s) {
  return QByteArray(s.data(), qsizetype(s.size()));
}

// The header and payload of one frame, read back by hand.
ProtoHeader headerOf(const std::string& frameBytes, std::size_t* prefix = nullptr) {
  std::size_t n = 0;
  while (std::uint8_t(frameBytes[n]) & 0x80)
    ++n;
  ++n;
  if (prefix)
    *prefix = n;
  ProtoHeader h;
  EXPECT_TRUE(h.ParseFromString(frameBytes.substr(n)));
  return h;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::setLogLevel(2000); }
  void TearDown() override { Log::setLogLevel(800); }
  PBMessageDecoder decoder;
};

TEST_F(DecoderTest, WriterChoosesTeaUpTo200BytesAndGzipAbove) {
  const ProtoMessage at200 = messageOfSize(im_signal::chat, 200);
  const ProtoHeader h200 = headerOf(frameOf(at200));
  EXPECT_EQ(h200.options(), 5);
  EXPECT_EQ(h200.message().size(), 200u);
  EXPECT_EQ(TeaDecrpyt().teaDecrypt(h200.message()), at200.SerializeAsString());
  EXPECT_FALSE(h200.has_version() || h200.has_length() || h200.has_content());

  const ProtoMessage at201 = messageOfSize(im_signal::chat, 201);
  const ProtoHeader h201 = headerOf(frameOf(at201));
  EXPECT_EQ(h201.options(), 1);
  ASSERT_GE(h201.message().size(), 2u);
  EXPECT_EQ(std::uint8_t(h201.message()[0]), 0x1f);  // gzip magic
  EXPECT_EQ(std::uint8_t(h201.message()[1]), 0x8b);
  std::string plain;
  ASSERT_TRUE(frame::gunzip(h201.message(), plain));
  EXPECT_EQ(plain, at201.SerializeAsString());
}

TEST_F(DecoderTest, TwoFramesInOneChunkComeOutInOrder) {
  const auto got = decoder.parseMessage(qb(frameOf(chat("a@d")) + frameOf(chat("b@d"))));
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(got.messages[0].to(), "a@d");
  EXPECT_EQ(got.messages[1].to(), "b@d");
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(decoder.bufferLength(), 0u);
  EXPECT_EQ(decoder.pos(), 0u);
  EXPECT_EQ(decoder.header_size(), 0u);
}

TEST_F(DecoderTest, SplitFramesWaitForTheirLastByte) {
  // A large message has a two-byte prefix, so a split can fall inside it.
  const ProtoMessage big = messageOfSize(im_signal::groupChat, 3000);
  const std::string f = frameOf(big);
  ASSERT_GT(std::uint8_t(f[0]), 0x7F);
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"prefix split", {1}},
      {"three chunks", {f.size() / 3, 2 * f.size() / 3}},
      {"after prefix", {2}},
  };
  for (const auto& c : cases) {
    PBMessageDecoder d;
    std::size_t at = 0;
    for (std::size_t cut : c.cuts) {
      EXPECT_TRUE(d.parseMessage(qb(f.substr(at, cut - at))).messages.empty()) << c.name;
      at = cut;
    }
    const auto got = d.parseMessage(qb(f.substr(at)));
    ASSERT_EQ(got.messages.size(), 1u) << c.name;
    EXPECT_EQ(got.messages[0].SerializeAsString(), big.SerializeAsString()) << c.name;
    EXPECT_EQ(d.bufferLength(), 0u) << c.name;
  }
}

TEST_F(DecoderTest, ByteByByteFeedingYieldsEveryMessage) {
  std::string stream;
  for (int i = 0; i < 20; ++i)
    stream += frameOf(i % 2 ? messageOfSize(im_signal::chat, 300) : chat("x" + std::to_string(i)));
  std::size_t count = 0;
  for (char c : stream)
    count += decoder.parseMessage(QByteArray(1, c)).messages.size();
  EXPECT_EQ(count, 20u);
  EXPECT_EQ(decoder.bufferLength(), 0u);
}

TEST_F(DecoderTest, HeaderOptionsTable) {
  const std::string plain = chat("p@d").SerializeAsString();
  struct Case {
    const char* name;
    ProtoHeader header;
    bool yields;
  };
  std::vector<Case> cases;
  {
    ProtoHeader h;
    h.set_message(plain);
    cases.push_back({"no options", h, true});
  }
  {
    ProtoHeader h;
    h.set_options(0);
    h.set_message(plain);
    cases.push_back({"options 0", h, true});
  }
  {
    ProtoHeader h;
    h.set_options(3);
    h.set_message(plain);
    cases.push_back({"options 3", h, false});
  }
  cases.push_back({"neither options nor message", ProtoHeader(), false});
  for (const auto& c : cases) {
    // Each case sits between two good frames.
    const auto got =
        decoder.parseMessage(qb(frameOf(chat("a@d")) + rawFrame(c.header) + frameOf(chat("b@d"))));
    ASSERT_EQ(got.messages.size(), c.yields ? 3u : 2u) << c.name;
    EXPECT_EQ(got.messages.front().to(), "a@d") << c.name;
    EXPECT_EQ(got.messages.back().to(), "b@d") << c.name;
    if (c.yields) {
      EXPECT_EQ(got.messages[1].to(), "p@d") << c.name;
    }
    EXPECT_TRUE(got.errors.empty()) << c.name;
  }
}

TEST_F(DecoderTest, EmptyFramesArePassedOver) {
  const auto got =
      decoder.parseMessage(qb(std::string(1, '\0') + frameOf(chat("a@d")) + std::string(2, '\0')));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(decoder.bufferLength(), 0u);
}

TEST_F(DecoderTest, BadFramesAreSkippedAndReportedWithoutLosingTheirNeighbours) {
  ProtoHeader badGzip;
  badGzip.set_options(1);
  badGzip.set_message("not gzip at all");
  ProtoHeader badPlain;
  badPlain.set_options(0);
  badPlain.set_message("\xff\xff\xff");
  struct Case {
    const char* name;
    std::string bad;
    frame::FrameError::Kind kind;
  } cases[] = {
      // Garbage between frames: a length byte and bytes that are no header.
      {"garbage", rawFrameBytes("\x0f\xff\xff"), frame::FrameError::Kind::badHeader},
      {"bad gzip", rawFrame(badGzip), frame::FrameError::Kind::badPayload},
      {"bad plain payload", rawFrame(badPlain), frame::FrameError::Kind::badPayload},
  };
  for (const auto& c : cases) {
    PBMessageDecoder d;
    const auto got = d.parseMessage(qb(frameOf(chat("a@d")) + c.bad + frameOf(chat("b@d"))));
    ASSERT_EQ(got.messages.size(), 2u) << c.name;
    EXPECT_EQ(got.messages[0].to(), "a@d") << c.name;
    EXPECT_EQ(got.messages[1].to(), "b@d") << c.name;
    ASSERT_EQ(got.errors.size(), 1u) << c.name;
    EXPECT_EQ(got.errors[0].kind, c.kind) << c.name;
    // The stream goes on.
    EXPECT_EQ(d.parseMessage(qb(frameOf(chat("c@d")))).messages.size(), 1u) << c.name;
  }
}

TEST_F(DecoderTest, BrokenLengthPrefixesEndTheStreamWithoutBuffering) {
  std::string tooLarge;
  frame::appendVarint(tooLarge, std::uint32_t(frame::kMaxFrameSize + 1));
  struct Case {
    const char* name;
    std::string bytes;
    frame::FrameError::Kind kind;
  } cases[] = {
      {"prefix over 10 bytes", std::string(11, '\x80'), frame::FrameError::Kind::badPrefix},
      {"length above 16 MiB", tooLarge, frame::FrameError::Kind::tooLarge},
  };
  for (const auto& c : cases) {
    PBMessageDecoder d;
    const auto got = d.parseMessage(qb(frameOf(chat("a@d")) + c.bytes));
    ASSERT_EQ(got.messages.size(), 1u) << c.name;
    ASSERT_EQ(got.errors.size(), 1u) << c.name;
    EXPECT_EQ(got.errors[0].kind, c.kind) << c.name;
    EXPECT_EQ(d.bufferLength(), 0u) << c.name;
    const auto later = d.parseMessage(qb(frameOf(chat("b@d")) + std::string(1000, 'z')));
    EXPECT_TRUE(later.messages.empty()) << c.name;
    ASSERT_EQ(later.errors.size(), 1u) << c.name;
    EXPECT_EQ(later.errors[0].kind, frame::FrameError::Kind::unreadable) << c.name;
    EXPECT_EQ(d.bufferLength(), 0u) << c.name;
  }
}

TEST_F(DecoderTest, AnUnfinishedPrefixWaits) {
  const std::string f = frameOf(messageOfSize(im_signal::chat, 3000));
  EXPECT_TRUE(decoder.parseMessage(qb(f.substr(0, 1))).errors.empty());
  EXPECT_EQ(decoder.parseMessage(qb(f.substr(1))).messages.size(), 1u);
}

TEST_F(DecoderTest, ConsumedBytesAreReleasedWhenFramesStraddleChunks) {
  // Chunks of one and a half frames never end on a frame boundary.
  const std::string f = frameOf(chat("a@d"));
  const std::string stream = [&] {
    std::string s;
    for (int i = 0; i < 2000; ++i)
      s += f;
    return s;
  }();
  const std::size_t step = f.size() * 3 / 2;
  std::size_t count = 0;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    count += decoder.parseMessage(qb(stream.substr(at, step))).messages.size();
    EXPECT_LE(decoder.bufferLength(), 4 * step);
  }
  EXPECT_EQ(count, 2000u);
}

TEST_F(DecoderTest, ParserWithHeaderAndClear) {
  ProtoHeader h;
  h.set_options(5);
  h.set_message(TeaDecrpyt().teaEncrypt(chat("t@d").SerializeAsString()));
  const auto m = decoder._parserMessageWithHeader(h);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->to(), "t@d");
  h.set_options(9);
  EXPECT_FALSE(decoder._parserMessageWithHeader(h).has_value());
  h.set_options(1);
  h.set_message("junk");
  EXPECT_THROW(decoder._parserMessageWithHeader(h), std::runtime_error);

  const std::string f = frameOf(chat("a@d"));
  decoder.parseMessage(qb(f.substr(0, 4)));
  EXPECT_GT(decoder.bufferLength(), 0u);
  decoder._clearParser();
  EXPECT_EQ(decoder.bufferLength(), 0u);
  EXPECT_EQ(decoder.header_size(), 0u);
  EXPECT_EQ(decoder.parseMessage(qb(f)).messages.size(), 1u);
}

TEST_F(DecoderTest, MessageWithoutSignalTypeReadsZero) {
  ProtoHeader h;
  h.set_options(0);
  h.set_message(std::string());
  const auto got = decoder.parseMessage(qb(rawFrame(h)));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].signaltype(), 0);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Reads frames with other tools than ours: protoc's raw decoder and gzip.
TEST(FrameBytes, IndependentDecodingAgrees) {
  peers::TempDir dir;
  const std::string base = dir.path();
  ProtoMessage big = chat("r@d");
  big.set_message(std::string(400, 'q'));
  std::size_t prefix = 0;
  const std::string f = frame::encodeFrame(big);
  const ProtoHeader h = headerOf(f, &prefix);
  {
    std::ofstream(base + "/header.bin", std::ios::binary) << f.substr(prefix);
    std::ofstream(base + "/payload.gz", std::ios::binary) << h.message();
  }
  const std::string header = run("protoc --decode_raw < '" + base + "/header.bin'");
  EXPECT_NE(header.find("2: 1\n"), std::string::npos) << header;
  EXPECT_NE(header.find("6: "), std::string::npos) << header;
  EXPECT_EQ(header.find("1: "), std::string::npos) << header;  // no version

  const std::string inner = run("gzip -dc '" + base + "/payload.gz' | protoc --decode_raw");
  EXPECT_NE(inner.find("2: 6\n"), std::string::npos) << inner;
  EXPECT_NE(inner.find("3: \"me@d/r\""), std::string::npos) << inner;
  EXPECT_NE(inner.find("4: \"r@d\""), std::string::npos) << inner;
}

TEST(FrameBytes, PackedOptionListReadsLikeUnpacked) {
  // Field 3 packed: key (3 << 3 | 2), length 3, values 1 2 3.
  const std::string packed("\x1a\x03\x01\x02\x03", 5);
  ProtoHeader h;
  ASSERT_TRUE(h.ParseFromString(packed));
  ASSERT_EQ(h.optionlist_size(), 3);
  EXPECT_EQ(h.optionlist(2), 3);
  ProtoHeader w;
  w.add_optionlist(1);
  w.add_optionlist(2);
  w.add_optionlist(3);
  EXPECT_EQ(w.SerializeAsString(), std::string("\x18\x01\x18\x02\x18\x03", 6));  // unpacked
}

TEST(FrameSchema, UnsetAndUnknownEnumValues) {
  StringHeader s;
  EXPECT_EQ(s.definedkey(), StringHeaderTypeChatId);
  EXPECT_FALSE(s.has_definedkey());
  // definedKey (field 4) = 6, which the enumeration does not list.
  ASSERT_TRUE(s.ParseFromString(std::string("\x20\x06", 2)));
  EXPECT_FALSE(s.has_definedkey());
  XmppMessage x;
  EXPECT_EQ(x.receivedtime(), 0);
}

TEST(FrameLog, KeysAndTimesOfHeadersAreMasked) {
  IQMessage iq;
  iq.set_key("BIND");
  auto* b = iq.mutable_body();
  auto* h = b->add_headers();
  h->set_definedkey(StringHeaderTypeKeyValue);
  h->set_value("SESSIONKEY1");
  h = b->add_headers();
  h->set_key("time_value");
  h->set_value("TIMEKEY2");
  h = b->add_headers();
  h->set_definedkey(StringHeaderTypeNick);
  h->set_value("visible-nick");
  ProtoMessage m;
  m.set_signaltype(im_signal::iqResult);
  m.set_message(iq.SerializeAsString());
  const QString text = PBMessageEnCoder::innerMessageLogText(m);
  EXPECT_TRUE(text.startsWith(QStringLiteral("发送内层IQ消息")));
  EXPECT_FALSE(text.contains(QStringLiteral("SESSIONKEY1")));
  EXPECT_FALSE(text.contains(QStringLiteral("TIMEKEY2")));
  EXPECT_TRUE(text.contains(QStringLiteral("visible-nick")));

  AuthMessage a;
  a.set_authkey("CREDENTIAL");
  m.set_signaltype(im_signal::auth);
  m.set_message(a.SerializeAsString());
  EXPECT_EQ(PBMessageEnCoder::innerMessageLogText(m), QStringLiteral("遗漏的发送消息类型45"));
}

}  // namespace
