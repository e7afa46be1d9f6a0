// The platform's HTTP client against Python's own file server
// (`python3 -m http.server`), a server that no one here wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/log/logger.h"
#include "base/net/http_client.h"
#include "base/net/net_test_support.h"
#include "base/threading/looper.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"

namespace lumora::base {
namespace {

using namespace std::chrono_literals;

class HttpInteropRecorder : public HttpClientObserver {
 public:
  void OnConnecting(HttpClient*) override {}
  void OnConnect(HttpClient*) override {}
  void OnRequest(HttpClient*) override {}
  void OnResponse(HttpClient*, int32_t code, const unsigned char* body, size_t len) override {
    log.Add("response:" + std::to_string(code) + ":" +
            std::string(reinterpret_cast<const char*>(body), len));
  }
  void OnClose(HttpClient*, int32_t code) override { log.Add("close:" + std::to_string(code)); }

  std::string Outcome() {
    std::string found = log.WaitForPrefix("response:");
    if (found.empty()) {
      for (const auto& e : log.Events()) {
        found = e.rfind("close:", 0) == 0 ? e : found;
      }
    }
    return found;
  }

  testing::EventLog log;
};

// Starts `python3 -m http.server` on `bind` over `dir`; its port comes from
// its first line ("Serving HTTP on <addr> port <n> ..."), 0 when it did not start.
std::unique_ptr<peers::PeerProcess> HttpInteropStartServer(const std::string& dir,
                                                           const std::string& bind,
                                                           int* port) {
  peers::PeerProcess::Options options;
  // The request log goes to standard error: joined here so the test sees it.
  options.argv = {"/bin/sh", "-c",
                  "exec /usr/bin/python3 -m http.server 0 --bind '" + bind + "' --directory '" +
                      dir + "' 2>&1"};
  options.env = {{"PYTHONUNBUFFERED", "1"}};
  options.waitForPort = false;
  auto server = peers::PeerProcess::start(options);
  *port = 0;
  if (!server->waitForOutput("Serving HTTP on", 15s)) {
    return server;
  }
  for (const auto& line : server->output()) {
    const size_t at = line.find(" port ");
    if (line.rfind("Serving HTTP on", 0) == 0 && at != std::string::npos) {
      *port = std::stoi(line.substr(at + 6));
    }
  }
  return server;
}

bool HttpInteropHasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

class HttpInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("http-interop");
    std::ofstream(dir_->file("hello.txt")) << "hello from disk\n";
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
      big[i] = static_cast<char>(i * 7 % 251);
    }
    std::ofstream(dir_->file("big.bin"), std::ios::binary) << big;
    server_ = HttpInteropStartServer(dir_->path(), "127.0.0.1", &port_).release();
    if (HttpInteropHasIpv6Loopback()) {
      server6_ = HttpInteropStartServer(dir_->path(), "::1", &port6_).release();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete server6_;
    delete dir_;
  }
  void SetUp() override {
    lumora::log::SetLogPrintf(false);
    ASSERT_NE(port_, 0) << "python3 -m http.server did not start";
    looper_ = CreateLooper();
  }
  void TearDown() override { looper_->Join(); }

  std::string Get(const std::string& url,
                  std::unique_ptr<HttpClient>& client,
                  HttpInteropRecorder& rec) {
    client = CreateHttpClient(looper_, &rec);
    client->SetUrl(url.c_str(), 80);
    client->SetTimeout(20000);  // longer than any wait here: every outcome is the server's
    EXPECT_TRUE(client->Get());
    return rec.Outcome();
  }

  static peers::TempDir* dir_;
  static peers::PeerProcess* server_;
  static peers::PeerProcess* server6_;
  static int port_;
  static int port6_;
  std::shared_ptr<Looper> looper_;
};

peers::TempDir* HttpInteropTest::dir_ = nullptr;
peers::PeerProcess* HttpInteropTest::server_ = nullptr;
peers::PeerProcess* HttpInteropTest::server6_ = nullptr;
int HttpInteropTest::port_ = 0;
int HttpInteropTest::port6_ = 0;

TEST_F(HttpInteropTest, FilesByEveryHostFormWithTheOriginFormOnTheRequestLine) {
  const std::string port = std::to_string(port_);
  std::string big;
  {
    std::ifstream in(dir_->file("big.bin"), std::ios::binary);
    big.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  struct Case {
    std::string url;
    std::string outcome;
    std::string request_line;  // as the server logged it
  } cases[] = {
      {"http://127.0.0.1:" + port + "/hello.txt", "response:0:hello from disk\n",
       "\"GET /hello.txt HTTP/1.1\" 200"},
      {"http://127.0.0.1:" + port + "/hello.txt?x=1#frag", "response:0:hello from disk\n",
       "\"GET /hello.txt?x=1 HTTP/1.1\" 200"},
      {"http://localhost:" + port + "/big.bin", "response:0:" + big,
       "\"GET /big.bin HTTP/1.1\" 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpInteropRecorder rec;
    std::unique_ptr<HttpClient> client;
    EXPECT_EQ(Get(c.url, client, rec), c.outcome);
    EXPECT_TRUE(server_->waitForOutput(c.request_line, 5s));
  }
  // A file that is not there: the server's 404, not a refusal of the request form.
  HttpInteropRecorder missing;
  std::unique_ptr<HttpClient> client;
  EXPECT_EQ(Get("http://127.0.0.1:" + port + "/missing", client, missing).substr(0, 14),
            "response:6000:");
  EXPECT_TRUE(server_->waitForOutput("\"GET /missing HTTP/1.1\" 404", 5s));

  if (server6_ == nullptr) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_NE(port6_, 0);
  HttpInteropRecorder v6;
  EXPECT_EQ(Get("http://[::1]:" + std::to_string(port6_) + "/hello.txt", client, v6),
            "response:0:hello from disk\n");
  EXPECT_TRUE(server6_->waitForOutput("\"GET /hello.txt HTTP/1.1\" 200", 5s));
}

TEST_F(HttpInteropTest, ResponseHeadersWithoutRegardToCase) {
  HttpInteropRecorder rec;
  std::unique_ptr<HttpClient> client;
  ASSERT_EQ(Get("http://127.0.0.1:" + std::to_string(port_) + "/hello.txt", client, rec),
            "response:0:hello from disk\n");
  for (const char* name : {"Content-Length", "content-length", "CONTENT-LENGTH"}) {
    ASSERT_NE(client->GetResponseHeader(name), nullptr) << name;
    EXPECT_STREQ(client->GetResponseHeader(name), "16") << name;
  }
  ASSERT_NE(client->GetResponseHeader("content-type"), nullptr);
  EXPECT_STREQ(client->GetResponseHeader("content-type"), "text/plain");
  EXPECT_EQ(client->GetResponseHeader("X-Not-Sent"), nullptr);
}

TEST_F(HttpInteropTest, LineBreaksInTheUrlOrAHeaderNeverReachTheServer) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  // A URL with white space is refused before anything is sent.
  for (const std::string& url :
       {base + "/hello.txt HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET /x", base + "/a\nb", base + "/a\tb"}) {
    HttpInteropRecorder rec;
    auto client = CreateHttpClient(looper_, &rec);
    client->SetUrl(url.c_str(), 80);
    EXPECT_FALSE(client->Get()) << url;
  }
  // A header with a line break is dropped; the request goes out without it.
  HttpInteropRecorder rec;
  auto client = CreateHttpClient(looper_, &rec);
  client->SetUrl((base + "/hello.txt").c_str(), 80);
  client->SetRequestHeader("X-Test", "a\r\nGET /injected HTTP/1.1");
  ASSERT_TRUE(client->Get());
  EXPECT_EQ(rec.Outcome(), "response:0:hello from disk\n");
  for (const auto& line : server_->output()) {
    EXPECT_EQ(line.find("/injected"), std::string::npos) << line;
    EXPECT_EQ(line.find("X-Evil"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace lumora::base
