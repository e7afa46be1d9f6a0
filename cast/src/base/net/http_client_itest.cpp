#include "base/net/http_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::base {
namespace {

using testing::EventLog;
using namespace std::chrono_literals;

class HttpRecorder : public HttpClientObserver {
 public:
  void OnConnecting(HttpClient*) override { log.Add("connecting"); }
  void OnConnect(HttpClient*) override { log.Add("connect"); }
  void OnRequest(HttpClient*) override { log.Add("request"); }
  void OnResponse(HttpClient*, int32_t code, const unsigned char* body, size_t len) override {
    log.Add("response:" + std::to_string(code) + ":" +
            std::string(reinterpret_cast<const char*>(body), len));
  }
  void OnClose(HttpClient*, int32_t code) override { log.Add("close:" + std::to_string(code)); }

  // The one final event (a response or a close), or "" when none came.
  std::string Outcome() {
    log.WaitUntil([](const std::vector<std::string>& events) {
      for (const auto& e : events) {
        if (e.rfind("response:", 0) == 0 || e.rfind("close:", 0) == 0) {
          return true;
        }
      }
      return false;
    });
    std::string found;
    for (const auto& e : log.Events()) {
      if (e.rfind("response:", 0) == 0 || e.rfind("close:", 0) == 0) {
        EXPECT_EQ(found, "") << "a second outcome: " << e;
        found = e;
      }
    }
    return found;
  }

  EventLog log;
};

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("http-test");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
    http_ = testing::StartNetPeer("http_server.py").release();
    https_ = testing::StartNetPeer("http_server.py", dir_->path()).release();
  }
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    lumora::log::SetLogPrintf(false);  // keep test output readable
    saved_ = GetNetSettings();
    NetSettings s = saved_;
    s.tls_ca_file = certs_->caCertPath;
    SetNetSettings(s);
    looper_ = CreateLooper();
  }
  void TearDown() override {
    looper_->Join();
    SetNetSettings(saved_);
  }

  static std::string Url(const std::string& path, bool tls = false) {
    return std::string(tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string((tls ? https_ : http_)->port()) + path;
  }

  // Runs one request and returns its outcome; `client` stays for inspection.
  std::string Run(const std::string& url,
                  std::unique_ptr<HttpClient>& client,
                  HttpRecorder& rec,
                  int timeout_ms = 0) {
    client = CreateHttpClient(looper_, &rec);
    client->SetUrl(url.c_str(), 80);
    if (timeout_ms > 0) {
      client->SetTimeout(timeout_ms);
    }
    EXPECT_TRUE(client->Get());
    return rec.Outcome();
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  static peers::PeerProcess* http_;
  static peers::PeerProcess* https_;
  std::shared_ptr<Looper> looper_;
  NetSettings saved_;
};

peers::TempDir* HttpClientTest::dir_ = nullptr;
peers::TestCertificates* HttpClientTest::certs_ = nullptr;
peers::PeerProcess* HttpClientTest::http_ = nullptr;
peers::PeerProcess* HttpClientTest::https_ = nullptr;

TEST_F(HttpClientTest, GoldenRequestHead) {
  // The origin form goes on the request line; the fragment stays behind.
  const std::string url = Url("/echo?q=1#frag");
  const std::string host = "127.0.0.1:" + std::to_string(http_->port());
  HttpRecorder rec;
  std::unique_ptr<HttpClient> client;
  EXPECT_EQ(Run(url, client, rec),
            "response:0:GET /echo?q=1 HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Connection: Keep-Alive\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n"
            "Host: " +
                host +
                "\r\n"
                "Pragma: no-cache\r\n"
                "Content-Type: text/html\r\n"
                "Content-Length: 0\r\n"
                "\r\n");
  EXPECT_EQ(rec.log.Events().front(), "connect");
  EXPECT_GE(rec.log.Count("request"), 1u);
  EXPECT_EQ(client->GetHttpState(), 5);
  EXPECT_FALSE(client->Get());  // one request per client

  // Set headers: a fixed one keeps its place, others follow in name order, names
  // compare without regard to case, the client's own Host and Content-Length win
  // over a caller's in any spelling, and a name or value with a line break is
  // refused, never written.
  HttpRecorder rec2;
  auto post = CreateHttpClient(looper_, &rec2);
  post->SetUrl(url.c_str(), 80);
  post->SetRequestHeader("User-Agent", "lumora-test");
  post->SetRequestHeader("B-Header", "b");
  post->SetRequestHeader("A-Header", "a");
  post->SetRequestHeader("content-type", "lower");
  post->SetRequestHeader("Content-Length", "999");
  post->SetRequestHeader("content-length", "5");
  post->SetRequestHeader("host", "elsewhere.example");
  post->SetRequestHeader("X-Split", "v\r\nInjected: 1");
  post->SetRequestHeader("X-Split\nInjected", "v");
  post->SetRequestHeader("User-Agent", "ua\r\n");
  post->SetRequestHeader("X-Colon: no", "v");
  const std::string body("x=1&y=\0z", 8);
  ASSERT_TRUE(post->Post(reinterpret_cast<const unsigned char*>(body.data()), 8));
  EXPECT_FALSE(post->Post(reinterpret_cast<const unsigned char*>("again"), 5));
  EXPECT_EQ(rec2.Outcome(),
            "response:0:POST /echo?q=1 HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Connection: Keep-Alive\r\n"
            "User-Agent: lumora-test\r\n"
            "Host: " +
                host +
                "\r\n"
                "Pragma: no-cache\r\n"
                "Content-Type: lower\r\n"
                "Content-Length: 8\r\n"
                "A-Header: a\r\n"
                "B-Header: b\r\n"
                "\r\n" +
                std::string("x=1&y=\0z", 8));
}

TEST_F(HttpClientTest, ScriptedReplies) {
  struct Case {
    const char* path;
    std::string outcome;
  } cases[] = {
      {"/ok", "response:0:hello"},
      {"/status/503", "response:6000:status 503"},
      {"/204", "response:6000:"},
      {"/chunked", "response:0:chunk-one|chunk-two|"},
      {"/zeros", std::string("response:0:a\0b\0\0c", 17)},
      {"/close", "response:0:until the end"},  // the body ends with the stream
      {"/split", "response:0:split"},
      {"/garbage", "close:6001"},
      // Closed without a reply: over at once, not when the time-out runs out.
      {"/hangup", "close:6001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRecorder rec;
    std::unique_ptr<HttpClient> client;
    EXPECT_EQ(Run(Url(c.path), client, rec), c.outcome);
  }
}

TEST_F(HttpClientTest, ResponseHeadersKeepTheFirstValueAndJoinSplitPieces) {
  HttpRecorder rec;
  std::unique_ptr<HttpClient> client;
  ASSERT_EQ(Run(Url("/dupheader"), client, rec), "response:0:dup");
  ASSERT_NE(client->GetResponseHeader("X-Dup"), nullptr);
  EXPECT_STREQ(client->GetResponseHeader("X-Dup"), "first");
  ASSERT_NE(client->GetResponseHeader("x-dup"), nullptr);  // names without regard to case
  EXPECT_STREQ(client->GetResponseHeader("x-DUP"), "first");
  client->ClearResponseHeader();
  EXPECT_EQ(client->GetResponseHeader("X-Dup"), nullptr);

  HttpRecorder rec2;
  ASSERT_EQ(Run(Url("/split"), client, rec2), "response:0:split");
  ASSERT_NE(client->GetResponseHeader("X-Split-Name"), nullptr);
  EXPECT_STREQ(client->GetResponseHeader("X-Split-Name"), "split-value");
}

TEST_F(HttpClientTest, HttpsVerifiedWithTheTestCaOnItsOwnPort) {
  HttpRecorder rec;
  std::unique_ptr<HttpClient> client;
  // A generous time limit: the handshake with the script peer is slow on a loaded machine, and
  // the default 3 s is not what this test is about.
  EXPECT_EQ(Run(Url("/chunked", true), client, rec, 20000), "response:0:chunk-one|chunk-two|");
  EXPECT_EQ(rec.log.Events().front(), "connect");

  // The same server untrusted: a TLS error, not a silent close.
  NetSettings s = GetNetSettings();
  s.tls_ca_file.clear();
  SetNetSettings(s);
  HttpRecorder rec2;
  EXPECT_EQ(Run(Url("/ok", true), client, rec2, 20000), "close:1005");
  EXPECT_EQ(rec2.log.Count("connect"), 0u);
}

TEST_F(HttpClientTest, TimeOutEndsTheRequest) {
  ManualClock clock;  // the request's time limit runs on it
  ScopedClock installed(&clock);
  HttpRecorder rec;
  auto client = CreateHttpClient(looper_, &rec);
  client->SetUrl(Url("/silence").c_str(), 80);
  client->SetTimeout(150);
  ASSERT_TRUE(client->Get());
  ASSERT_TRUE(http_->waitForOutput("REQUEST GET /silence", 5s));
  clock.Advance(149);
  ASSERT_TRUE(testing::RunQueued(looper_));
  EXPECT_EQ(rec.log.Count("close:6002"), 0u);
  clock.Advance(1);
  EXPECT_EQ(rec.Outcome(), "close:6002");

  // A reply after the time-out is not reported.
  HttpRecorder late;
  auto late_client = CreateHttpClient(looper_, &late);
  late_client->SetUrl(Url("/late/400").c_str(), 80);
  late_client->SetTimeout(100);
  ASSERT_TRUE(late_client->Get());
  ASSERT_TRUE(http_->waitForOutput("REQUEST GET /late/400", 5s));
  clock.Advance(100);
  EXPECT_EQ(late.Outcome(), "close:6002");
  // The peer answers 400 ms of its own time after the request; nothing tells when.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(late.Outcome(), "close:6002");
}

TEST_F(HttpClientTest, ConnectionFailuresAndDetach) {
  int closed_port = 0;
  close(testing::ListenLoopback(1, &closed_port));
  HttpRecorder rec;
  std::unique_ptr<HttpClient> client;
  EXPECT_EQ(Run("http://127.0.0.1:" + std::to_string(closed_port) + "/", client, rec),
            "close:1002");
  EXPECT_EQ(rec.log.Events(), std::vector<std::string>{"close:1002"});

  HttpRecorder detached;
  auto quiet = CreateHttpClient(looper_, &detached);
  quiet->SetUrl(Url("/late/100").c_str(), 80);
  ASSERT_TRUE(quiet->Get());
  quiet->DetachObserver();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(detached.log.Events().empty());
  EXPECT_EQ(quiet->GetHttpState(), 5);
}

TEST_F(HttpClientTest, MultipartBody) {
  peers::TempDir files("http-multipart");
  { std::ofstream(files.file("a.bin"), std::ios::binary) << std::string("F\0LE", 4); }
  HttpRecorder rec;
  auto client = CreateHttpClient(looper_, &rec);
  client->SetUrl(Url("/echo").c_str(), 80);
  client->SetRequestHeader("Content-Type", "multipart/form-data; boundary=BND");
  client->AddRequestMultiForm("BND", "field", "value");
  // Names that would end the part head are escaped as forms do; a boundary that would is refused.
  client->AddRequestMultiForm("BND", "a\"\r\nX-Injected: 1", "v");
  client->AddRequestMultiForm("B\r\nX-Injected: 2", "n", "v");
  EXPECT_FALSE(client->AddRequestMultiFormFile("B\"", "f", "a.bin", files.file("a.bin").c_str()));
  EXPECT_FALSE(client->AddRequestMultiFormFile("BND", "f", "x.bin", files.file("none").c_str()));
  EXPECT_TRUE(client->AddRequestMultiFormFile("BND", "f", "a.bin", files.file("a.bin").c_str()));
  client->AddRequestMultiFormEnd("BND");
  ASSERT_TRUE(client->PostMultiForm());
  const std::string expected_body =
      "--BND\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n"
      "--BND\r\nContent-Disposition: form-data; name=\"a%22%0D%0AX-Injected: 1\"\r\n\r\nv\r\n"
      "--BND\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string("F\0LE", 4) + "\r\n--BND--\r\n";
  const std::string outcome = rec.Outcome();
  ASSERT_GT(outcome.size(), expected_body.size());
  EXPECT_EQ(outcome.substr(outcome.size() - expected_body.size()), expected_body);
  EXPECT_NE(outcome.find("Content-Length: " + std::to_string(expected_body.size()) + "\r\n"),
            std::string::npos);

  // The one-call form writes the same file part with its closing boundary.
  HttpRecorder rec2;
  auto one = CreateHttpClient(looper_, &rec2);
  one->SetUrl(Url("/echo").c_str(), 80);
  one->EndRequestMultiForm("Q", "f", "b.bin", reinterpret_cast<const unsigned char*>("xy"), 2);
  ASSERT_TRUE(one->PostMultiForm());
  const std::string tail =
      "--Q\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nxy\r\n--Q--\r\n";
  const std::string outcome2 = rec2.Outcome();
  EXPECT_EQ(outcome2.substr(outcome2.size() - tail.size()), tail);
}

TEST_F(HttpClientTest, RequestLogsCarryNoSecrets) {
  lumora::log::SetLogLevel(7);
  lumora::log::SetLogPrintf(true);
  lumora::log::FlushLog();  // the settings are applied on the logger's thread
  ::testing::internal::CaptureStdout();
  HttpRecorder rec;
  auto client = CreateHttpClient(looper_, &rec);
  // A query secret under a name the logger does not know as secret, too.
  client->SetUrl(Url("/echo?token=s3cr3t-query&code=s3cr3t-code").c_str(), 80);
  client->SetRequestHeader("Cookie", "sid=s3cr3t-cookie");
  client->SetRequestHeader("Authorization", "Bearer s3cr3t-bearer");
  // A secret without a key the logger knows: a report row's PIN, say.
  const std::string body = "{\"password\":\"s3cr3t-password\",\"row\":\"extra=s3cr3t-pin\"}";
  ASSERT_TRUE(client->Post(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  const std::string outcome = rec.Outcome();
  client.reset();
  looper_->Join();  // every line of the request is out
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(outcome.find("s3cr3t-cookie"), std::string::npos);  // the peer got it all
  EXPECT_NE(out.find("http send:"), std::string::npos);
  EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
  lumora::log::SetLogPrintf(false);
}

}  // namespace
}  // namespace lumora::base
