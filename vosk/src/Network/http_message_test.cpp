#include "vosk/src/Network/http_message.h"

#include <gtest/gtest.h>

namespace vosk {
namespace {

TEST(ContentLength, IsReadAsAnIntegerTextWithinItsBound) {
  struct Case {
    const char* value;
    std::optional<std::size_t> want;
  } cases[] = {
      {"0", 0},
      {"17", 17},
      {"  17", 17},
      {"+17", 17},
      {"17abc", 17},
      {"abc", 0},
      {"", 0},
      {"-0", 0},
      {"1000", 1000},
      {"1001", std::nullopt},
      {"-1", std::nullopt},
      {"-99999999999999999999", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseContentLength(c.value, 1000), c.want) << "'" << c.value << "'";
}

TEST(HttpMessage, ParsesARequestAppendedInPieces) {
  HttpMessage m;
  m.appendBytes("\r\nSETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq:  3 \r\ncontent-length: 4\r\n");
  EXPECT_FALSE(m.isHeaderComplete());
  m.appendBytes("\r\nab");
  ASSERT_TRUE(m.isHeaderComplete());
  m.appendBytes("cd");
  EXPECT_EQ(m.method(), "SETUP");
  EXPECT_EQ(m.uri(), "rtsp://127.0.0.1/1");
  EXPECT_EQ(m.version(), "RTSP/1.0");
  EXPECT_EQ(m.header("cseq"), "3");
  EXPECT_EQ(m.header("Content-Length"), "4");
  EXPECT_EQ(m.header("Missing"), std::nullopt);
  EXPECT_EQ(m.body(), "abcd");
}

TEST(HttpMessage, MalformedHeadersStayIncomplete) {
  for (const char* text : {
           "\r\n\r\n", "GET\r\n\r\n", "GET /x\r\n\r\n", "GET  /x RTSP/1.0\r\n\r\n",
           "GET /x RTSP/1.0 extra\r\n\r\n", "GET /x RTSP/1.0\r\nno colon here\r\n\r\n",
           "GET /x RTSP/1.0\r\n: empty name\r\n\r\n",
           "GET /x RTSP/1.0\r\nCSeq: 1\rInjected: yes\r\n\r\n",  // a bare CR in a value
           "GET /x RTSP/1.0\r\nCSeq: 1\nInjected: yes\r\n\r\n",  // a bare LF
       }) {
    HttpMessage m;
    m.appendBytes(text);
    EXPECT_FALSE(m.isHeaderComplete()) << text;
  }
}

TEST(HttpMessage, SerialisesAReplyWithItsHeadersInOrder) {
  HttpMessage r = HttpMessage::response(200, "RTSP/1.0");
  r.setHeader("CSeq", "1");
  r.setHeader("Content-Length", "0");
  r.setHeader("cseq", "2");  // replaces, whatever the case
  r.setBody("xy");
  EXPECT_EQ(r.serialize(), "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 0\r\n\r\nxy");
}

}  // namespace
}  // namespace vosk
