#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "crypto/hzq_encrypt_util.h"
#include "crypto/hzq_error.h"
#include "crypto/hzq_zip_util.h"
#include "util/hzq_log.h"

namespace {

std::vector<char> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<char> fromHex(const std::string& hex) {
  std::vector<char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Collects the module's console lines for one test.
struct LogCapture {
  std::vector<std::string> lines;
  explicit LogCapture(int level = 4) {
    hzq::setLogLevel(level);
    hzq::setLogSink([this](const std::string& l) { lines.push_back(l); });
  }
  ~LogCapture() {
    hzq::setLogSink(nullptr);
    hzq::setLogLevel(0);
  }
};

}  // namespace

TEST(HzqFactoryTest, OnlyTheKnownKindsAndOneSharedWorker) {
  LogCapture log(1);
  EXPECT_EQ(HzqZipUtil::getHzqZipUtil(1), nullptr);
  EXPECT_EQ(HzqEncryptUtil::getEncrypt(2), nullptr);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"<ERROR> <HZQ> unsupported zip type",
                                                 "<ERROR> <HZQ> unsupported enc type"}));
  ASSERT_NE(HzqZipUtil::getHzqZipUtil(2), nullptr);
  EXPECT_EQ(HzqZipUtil::getHzqZipUtil(2), HzqZipUtil::getHzqZipUtil(2));
  ASSERT_NE(HzqEncryptUtil::getEncrypt(1), nullptr);
  EXPECT_EQ(HzqEncryptUtil::getEncrypt(1), HzqEncryptUtil::getEncrypt(1));
}

TEST(HzqDesTest, LengthsKnownAnswersAndRoundTrip) {
  // Reference values from an independent DES implementation, key text "%~#Q&Z?=" as key and IV.
  struct Case {
    std::string plain;
    std::string cipherHex;
  } cases[] = {
      {"", "25460a56cf8dbcd8"},
      {"crash123", "734a5ce40d7a440ef615e3923687fabb"},
      {"crash1234", "734a5ce40d7a440e98e42b0786440b3c"},
  };
  for (const auto& c : cases) {
    auto enc = HzqEncryptUtil::enCryptDES(bytes(c.plain), "%~#Q&Z?=");
    ASSERT_TRUE(enc);
    EXPECT_EQ(*enc, fromHex(c.cipherHex)) << c.plain;
    EXPECT_EQ(enc->size(), 8 * (c.plain.size() / 8 + 1));
    // Bytes after the eighth of the key text are ignored.
    EXPECT_EQ(HzqEncryptUtil::getEncrypt(1)->encrypt(bytes(c.plain), "%~#Q&Z?=tail"), enc);
    auto dec = HzqEncryptUtil::getEncrypt(1)->decrypt(*enc, "%~#Q&Z?=");
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, bytes(c.plain));
  }
  std::vector<char> big(100000, 'x');
  EXPECT_EQ(HzqEncryptUtil::deCryptDES(*HzqEncryptUtil::enCryptDES(big, "M[&R=R&]"), "M[&R=R&]"),
            big);
}

TEST(HzqDesTest, BadInputGivesNoResult) {
  LogCapture log(1);
  auto enc = *HzqEncryptUtil::enCryptDES(bytes("0123456789"), "%~#Q&Z?=");
  std::vector<char> ragged(enc.begin(), enc.end() - 1);
  EXPECT_FALSE(HzqEncryptUtil::deCryptDES(ragged, "%~#Q&Z?="));
  // A wrong key almost always leaves bad padding behind.
  EXPECT_FALSE(HzqEncryptUtil::deCryptDES(enc, "M[&R=R&]"));
  log.lines.clear();
  // Too short a key is refused rather than padded or read past its end.
  EXPECT_FALSE(HzqEncryptUtil::enCryptDES(bytes("abc"), "1234567"));
  EXPECT_FALSE(HzqEncryptUtil::deCryptDES(enc, ""));
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST(HzqDigestTest, Md5IsUpperCaseHex) {
  EXPECT_EQ(HzqEncryptUtil::MD5(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(HzqEncryptUtil::MD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(HzqEncryptUtil::MD5("message digest"), "F96B697D7CB7938D525A2F31AAF161D0");
}

TEST(HzqGzipTest, CompressesToGzipAndBack) {
  HzqZip* z = HzqZipUtil::getHzqZipUtil(2);
  for (const std::string& s :
       {std::string("a"), std::string("ab"), std::string(10000, 'r'), std::string("hello\0x", 7)}) {
    auto zipped = z->zip(bytes(s));
    ASSERT_TRUE(zipped) << s.size();
    ASSERT_GE(zipped->size(), 18u);
    EXPECT_EQ(static_cast<uint8_t>((*zipped)[0]), 0x1F);
    EXPECT_EQ(static_cast<uint8_t>((*zipped)[1]), 0x8B);
    // zlib's own reader agrees with ours.
    std::vector<char> check(s.size() + 1);
    z_stream strm{};
    inflateInit2(&strm, 31);
    strm.next_in = reinterpret_cast<Bytef*>(zipped->data());
    strm.avail_in = zipped->size();
    strm.next_out = reinterpret_cast<Bytef*>(check.data());
    strm.avail_out = check.size();
    EXPECT_EQ(inflate(&strm, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(strm.total_out, s.size());
    inflateEnd(&strm);
    EXPECT_EQ(z->unzip(*zipped), bytes(s));
  }
  auto empty = z->zip({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(z->unzip(*empty), std::vector<char>{});
}

TEST(HzqGzipTest, UnzipDetectsZlibAndTakesOnlyTheFirstMember) {
  HzqZip* z = HzqZipUtil::getHzqZipUtil(2);
  std::string text(5000, 'k');
  text += "end";
  uLongf len = compressBound(text.size());
  std::vector<char> zl(len);
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zl.data()), &len,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  zl.resize(len);
  EXPECT_EQ(static_cast<uint8_t>(zl[0]), 0x78);
  EXPECT_EQ(z->unzip(zl), bytes(text));

  auto first = *z->zip(bytes("first"));
  auto second = *z->zip(bytes("second"));
  std::vector<char> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(z->unzip(both), bytes("first"));

  // Cut short: what was decoded so far.
  auto whole = *z->zip(bytes(text));
  std::vector<char> cut(whole.begin(), whole.begin() + whole.size() - 8);
  auto partial = z->unzip(cut);
  ASSERT_TRUE(partial);
  EXPECT_LE(partial->size(), text.size());
  EXPECT_EQ(std::string(partial->begin(), partial->end()), text.substr(0, partial->size()));

  EXPECT_FALSE(z->unzip(bytes("not compressed at all")));
}

TEST(HzqGzipTest, UnzipStopsAtItsLimit) {
  HzqZip* z = HzqZipUtil::getHzqZipUtil(2);
  auto zipped = *z->zip(std::vector<char>(100000, 'z'));
  struct Case {
    size_t limit;
    bool whole;
  } cases[] = {{100000, true}, {100001, true}, {99999, false}, {10, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    bool tooLarge = false;
    auto out = z->unzip(zipped, c.limit, &tooLarge);
    EXPECT_EQ(out.has_value(), c.whole);
    EXPECT_EQ(tooLarge, !c.whole);
    if (out) {
      EXPECT_EQ(out->size(), 100000u);
    }
  }
  // A broken stream is no oversize one.
  bool tooLarge = true;
  EXPECT_FALSE(z->unzip(bytes("not compressed at all"), 1000, &tooLarge));
  EXPECT_FALSE(tooLarge);
}

TEST(HzqErrorTest, PopulatesOnlyAGivenSlot) {
  EXPECT_FALSE(HzqErrorPopulator::populateError(nullptr, 5, "x"));
  HzqError e;
  EXPECT_TRUE(HzqErrorPopulator::populateError(&e, 5, "error zip data"));
  EXPECT_EQ(e.domain, "HzqErrorDomain");
  EXPECT_EQ(e.code, 5);
  EXPECT_EQ(e.description, "error zip data");
}
