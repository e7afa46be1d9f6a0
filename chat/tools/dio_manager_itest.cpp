// The HTTP layer against the local REST peer over verified TLS: the envelope,
// every failure code, per-request headers and time-outs, the cookie policy,
// uploads, downloads, the probe and the reset. Time-outs run on a hand-driven
// clock, so nothing here waits for real seconds.
#include "tools/dio_manager.h"

#include "common/zorvi_nav_config.h"
#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "platform/errorreport/error_report.h"
#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "testing/rest_calls_fixture.h"
#include "tools/net_settings.h"
#include "utils/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;
using platform::async::Clock;
using platform::async::ManualClock;

namespace {

// A loopback port nobody listens on.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

struct Failure {
  int code = 0;
  QString message;
};

class DioManagerTest : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    DioManager::instance().closeDio();
  }
  void TearDown() override {
    platform::errorreport::ErrorReport::close();
    RestCallsTest::TearDown();
  }
  QString url(const std::string& path) const { return q(peer_->base() + path); }

  // Waits (in real time) for the peer to have received `count` requests to
  // `path`, then lets the client take in what the network thread reported.
  void waitForRequests(const std::string& path, size_t count) {
    ASSERT_TRUE(pumpUntil([&] { return peer_->requestsTo(path).size() >= count; }));
    settle(30);
  }
};

TEST_F(DioManagerTest, EnvelopeIsReadFromTheReply) {
  struct Case {
    const char* name;
    Json reply;
    bool ret;
    int errcode;
    const char* errmsg;
    bool hasJsonData;
    std::optional<QString> textData;
  };
  const std::vector<Case> cases = {
      {"full",
       {{"ret", true}, {"errcode", 0}, {"errmsg", "ok"}, {"data", {{"a", 1}}}},
       true,
       0,
       "ok",
       true,
       QString(R"({"a":1})")},
      {"no data", {{"ret", true}}, true, -1, "", false, std::nullopt},
      {"text data", {{"ret", true}, {"data", "x"}}, true, -1, "", false, QString("x")},
      {"null data", {{"ret", true}, {"data", nullptr}}, true, -1, "", false, std::nullopt},
      {"array reply", Json::array({1, 2}), false, -1, "", false, std::nullopt},
      {"refusal",
       {{"ret", false}, {"errcode", 7}, {"errmsg", "m"}},
       false,
       7,
       "m",
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->route("/echo", {{"json", c.reply}});
    auto raw = wait(DioManager::instance().getRequestSync<Json>(url("/echo")));
    EXPECT_EQ(raw.ret, c.ret);
    EXPECT_EQ(raw.errcode, c.errcode);
    EXPECT_EQ(raw.errmsg, QString(c.errmsg));
    EXPECT_EQ(raw.data.has_value(), c.hasJsonData);
    auto text = wait(DioManager::instance().getRequestSync<QString>(url("/echo")));
    EXPECT_EQ(text.data, c.textData);
  }
}

TEST_F(DioManagerTest, WronglyTypedEnvelopeFailsTheCall) {
  for (Json reply : {Json{{"ret", "yes"}}, Json{{"errcode", "1"}}, Json{{"errmsg", 5}}}) {
    peer_->route("/echo", {{"json", reply}});
    EXPECT_THROW(wait(DioManager::instance().getRequestSync(url("/echo"))), ResponseTypeError)
        << reply.dump();
  }
}

TEST_F(DioManagerTest, UnreadableReplyLogsAndGivesAnEmptyEnvelope) {
  std::vector<QString> lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines.push_back(r.message); });
  peer_->route("/echo", {{"text", "<html>not json"}});
  auto r = wait(DioManager::instance().getRequestSync(url("/echo")));
  Log::removeRecordListener(id);
  EXPECT_FALSE(r.ret);
  EXPECT_EQ(r.errcode, -1);
  EXPECT_TRUE(r.errmsg.isEmpty());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const QString& l) {
                            return l.startsWith(QString::fromUtf8("解析json异常 parseData data:"));
                          }),
            1);
}

TEST_F(DioManagerTest, BodyDropsNullMembersAndHeadersStayWithTheirRequest) {
  auto& dio = DioManager::instance();
  Json body = {{"a", 1}, {"b", nullptr}, {"c", {{"d", nullptr}}}};
  wait(dio.postRequestSync(url("/echo"), body, {{"Cookie", "q_ckey=X;"}, {"X-One", "1"}}));
  wait(dio.getRequestSync(url("/echo")));
  auto reqs = peer_->requestsTo("/echo");
  ASSERT_GE(reqs.size(), 2u);
  const auto& first = reqs[reqs.size() - 2];
  const auto& second = reqs.back();
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(Json::parse(first["body"].get<std::string>()),
            Json::parse(R"({"a":1,"c":{"d":null}})"));
  EXPECT_EQ(first["headers"]["Cookie"], "q_ckey=X;");
  EXPECT_EQ(first["headers"]["Content-Type"], "application/json");
  // The next request was given no headers and carries none of the first's.
  EXPECT_EQ(second["method"], "GET");
  EXPECT_FALSE(second["headers"].contains("Cookie"));
  EXPECT_FALSE(second["headers"].contains("X-One"));
  // A ready-made text body is sent as it is.
  wait(dio.postRequestSync(url("/echo"), Json("a=1&b=2")));
  EXPECT_EQ(peer_->requestsTo("/echo").back()["body"], "a=1&b=2");
}

TEST_F(DioManagerTest, SessionCookieGoesOnlyToNavigationHosts) {
  auto& dio = DioManager::instance();
  // The peer answers as "localhost" too, but only 127.0.0.1 is a navigation host.
  const QString other = QString("https://localhost:%1/echo").arg(peer_->port());
  wait(dio.getRequestSync(other, std::nullopt, {{"Cookie", "q_ckey=SECRET;"}}));
  auto reqs = peer_->requestsTo("/echo");
  ASSERT_FALSE(reqs.empty());
  EXPECT_FALSE(reqs.back()["headers"].contains("Cookie"));
  wait(dio.getRequestSync(url("/echo"), std::nullopt, {{"Cookie", "q_ckey=SECRET;"}}));
  EXPECT_EQ(peer_->requestsTo("/echo").back()["headers"]["Cookie"], "q_ckey=SECRET;");

  EXPECT_FALSE(
      DioManager::cookieAllowedFor(QUrl(QString("http://127.0.0.1:%1/x").arg(peer_->port()))));
  EXPECT_FALSE(
      DioManager::cookieAllowedFor(QUrl(QString("https://127.0.0.1:%1/x").arg(peer_->port() + 1))));
  EXPECT_TRUE(DioManager::cookieAllowedFor(QUrl(url("/any/path"))));
}

TEST_F(DioManagerTest, RequestLogMasksSecrets) {
  std::vector<QString> lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines.push_back(r.message); });
  Json body = {{"username", "alice"},
               {"verify_code", "424242"},
               {"device_token", "dt-777"},
               {"password", "pw-888"},
               {"nested", {{"ckey", "ck-999"}}}};
  wait(DioManager::instance().postRequestSync(url("/echo?token=tk-555&x=1&mac_key=pt-444"), body,
                                              {{"Cookie", "q_ckey=cookie-666;"}}));
  Log::removeRecordListener(id);
  QString line;
  for (const auto& l : lines)
    if (l.startsWith(QString::fromUtf8("拦截器onRequest path:")))
      line = l;
  ASSERT_FALSE(line.isEmpty());
  EXPECT_TRUE(line.contains("alice"));
  for (const char* secret :
       {"424242", "dt-777", "pw-888", "ck-999", "tk-555", "cookie-666", "pt-444"})
    EXPECT_FALSE(line.contains(secret)) << secret;
}

// The console's request lines show the headers, with tokens and cookies masked.
TEST_F(DioManagerTest, ConsoleHeaderLinesMaskTokensAndCookies) {
  static QStringList* sink = nullptr;
  QStringList console;
  sink = &console;
  const QtMessageHandler before = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { sink->append(m); });
  wait(DioManager::instance().getRequestSync(
      url("/echo"), std::nullopt,
      {{"verifyToken", "vt-321"}, {"Cookie", "q_ckey=ck-654"}, {"X-Plain", "shown-987"}}));
  qInstallMessageHandler(before);
  sink = nullptr;
  const QString all = console.join('\n');
  EXPECT_TRUE(all.contains("verifyToken")) << all.toStdString();
  EXPECT_TRUE(all.contains("shown-987")) << all.toStdString();
  for (const char* secret : {"vt-321", "ck-654"})
    EXPECT_FALSE(all.contains(secret)) << secret;
}

TEST_F(DioManagerTest, JsonRequestFailureCodes) {
  auto& dio = DioManager::instance();
  // A status outside 200-299 carries the status.
  peer_->route("/echo", {{"status", 500}, {"text", "boom"}});
  EXPECT_EQ(wait(dio.getRequestSync(url("/echo"))).errcode, 500);

  // Closed without a reply: a connection error.
  peer_->route("/echo", {{"mode", "close"}});
  auto closed = wait(dio.getRequestSync(url("/echo")));
  EXPECT_FALSE(closed.ret);
  EXPECT_EQ(closed.errcode, static_cast<int>(DioErrorKind::connectionError));

  // A body cut short is a connection error, not a reply.
  peer_->route("/echo", {{"mode", "truncate"}, {"json", {{"ret", true}}}, {"cut", 4}});
  EXPECT_EQ(wait(dio.getRequestSync(url("/echo"))).errcode,
            static_cast<int>(DioErrorKind::connectionError));

  // Receive time-out: the request arrived, the answer never comes.
  peer_->route("/echo", {{"mode", "hang"}});
  const size_t before = peer_->requestsTo("/echo").size();
  auto pending = dio.getRequestSync(url("/echo"));
  waitForRequests("/echo", before + 1);
  clock_.advance(29999);
  settle(10);
  EXPECT_FALSE(pending.isReady());
  clock_.advance(1);
  auto timedOut = wait(std::move(pending));
  EXPECT_EQ(timedOut.errcode, static_cast<int>(DioErrorKind::receiveTimeout));
  EXPECT_EQ(dio.pendingRequests(), 0u);
}

TEST_F(DioManagerTest, ConnectTimeOutWhileTheHandshakeStalls) {
  peer_->setControl({{"handshake", "stall"}});
  auto& dio = DioManager::instance();
  auto pending = dio.getRequestSync(url("/echo"));
  settle(100);
  clock_.advance(30000);
  auto r = wait(std::move(pending));
  EXPECT_EQ(r.errcode, static_cast<int>(DioErrorKind::connectionTimeout));

  // The callback style with its own time-out: 5 s, reported as -1.
  const auto failure = std::make_shared<std::optional<Failure>>();
  dio.get(
      url("/echo"), {}, [](const QString&) { ADD_FAILURE() << "no success expected"; },
      [failure](int code, const QString& m) {
        *failure = Failure{code, m};
      },
      5000);
  settle(100);
  clock_.advance(4999);
  settle(10);
  EXPECT_FALSE(*failure);
  clock_.advance(1);
  ASSERT_TRUE(pumpUntil([&] { return failure->has_value(); }));
  EXPECT_EQ((*failure)->code, -1);
  EXPECT_THROW(dio.get(url("/echo"), {}, nullptr, nullptr, -1), std::invalid_argument);
}

TEST_F(DioManagerTest, CallbackGetOutcomes) {
  auto& dio = DioManager::instance();
  struct Case {
    const char* name;
    Json spec;
    bool success;
    int code;
    QString text;
  };
  const std::vector<Case> cases = {
      {"200", {{"text", "hello"}}, true, 0, "hello"},
      {"201 is no success", {{"status", 201}, {"text", "made"}}, false, 201, "made"},
      {"404 carries its status", {{"status", 404}, {"text", "nf"}}, false, 404, ""},
      {"closed without reply", {{"mode", "close"}}, false, 666, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->route("/echo", c.spec);
    const auto ok = std::make_shared<std::optional<QString>>();
    const auto failure = std::make_shared<std::optional<Failure>>();
    dio.get(
        url("/echo"), {{"k", "a b&c"}}, [ok](const QString& b) { *ok = b; },
        [failure](int code, const QString& m) {
          *failure = Failure{code, m};
        });
    ASSERT_TRUE(pumpUntil([&] { return *ok || *failure; }));
    EXPECT_EQ(ok->has_value(), c.success);
    if (c.success) {
      EXPECT_EQ(**ok, c.text);
    } else {
      EXPECT_EQ((*failure)->code, c.code);
      if (!c.text.isEmpty()) {
        EXPECT_EQ((*failure)->message, c.text);
      }
    }
    // The query value travels percent-encoded and arrives intact.
    EXPECT_EQ(peer_->requestsTo("/echo").back()["query"]["k"], "a b&c");
  }

  // Receive time-out of the callback style: -2.
  peer_->route("/echo", {{"mode", "hang"}});
  const size_t before = peer_->requestsTo("/echo").size();
  const auto failure = std::make_shared<std::optional<Failure>>();
  dio.get(
      url("/echo"), {}, nullptr,
      [failure](int code, const QString& m) {
        *failure = Failure{code, m};
      },
      2000);
  waitForRequests("/echo", before + 1);
  clock_.advance(2000);
  ASSERT_TRUE(pumpUntil([&] { return failure->has_value(); }));
  EXPECT_EQ((*failure)->code, -2);
}

TEST_F(DioManagerTest, PostSyncMapsAndFailureMaps) {
  auto& dio = DioManager::instance();
  peer_->route("/echo", {{"json", {{"ok", 1}}}});
  EXPECT_EQ(wait(dio.postSync(url("/echo"), {{"a", 1}})), Json({{"ok", 1}}));

  peer_->route("/echo", {{"status", 500}, {"json", {{"x", 1}}}});
  Json failed = wait(dio.postSync(url("/echo"), {{"a", 1}}));
  EXPECT_EQ(failed["ret"], false);
  EXPECT_EQ(failed["errorcode"], -1100);
  EXPECT_TRUE(failed.contains("errMsg"));

  peer_->route("/echo", {{"status", 202}, {"json", {{"x", 1}}}});
  Json other = wait(dio.postSync(url("/echo"), {{"a", 1}}));
  EXPECT_EQ(other["errorcode"], -1102);
  EXPECT_EQ(other["errMsg"], "请求异常2");

  peer_->route("/echo", {{"json", Json::array({1})}});
  EXPECT_ANY_THROW(wait(dio.postSync(url("/echo"), {{"a", 1}})));
}

TEST_F(DioManagerTest, LongBodiesAreDecodedInTheBackgroundWithTheSameResult) {
  auto& dio = DioManager::instance();
  // {"ret":true,"errmsg":"xxx..."} padded to an exact length.
  const auto bodyOfLength = [](int n) {
    const std::string head = R"({"ret":true,"errmsg":")", tail = R"("})";
    return head + std::string(n - head.size() - tail.size(), 'x') + tail;
  };
  for (int n : {10240, 10241}) {
    SCOPED_TRACE(n);
    peer_->route("/echo", {{"text", bodyOfLength(n)}});
    const size_t before = dio.backgroundDecodes();
    auto r = wait(dio.getRequestSync(url("/echo")));
    EXPECT_TRUE(r.ret);
    EXPECT_EQ(r.errmsg.size(), n - 24);
    EXPECT_EQ(dio.backgroundDecodes() - before, n > 10240 ? 1u : 0u);
  }
}

TEST_F(DioManagerTest, OnlyATrustedCertificateThatNamesTheHostIsAccepted) {
  for (const peers::CertificateCase& c : peers::certificateTable()) {
    SCOPED_TRACE(c.name);
    peers::RestPeer::Options o;
    o.certificateCase = c.name;
    peers::RestPeer server(o);
    NetSettings::setCaFile(q(server.caFile()));
    auto r = wait(DioManager::instance().getRequestSync(q(server.base() + "/echo")));
    EXPECT_EQ(r.ret, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(r.errcode, static_cast<int>(DioErrorKind::badCertificate));
      // Refused before the request was written: no header, no cookie went out.
      EXPECT_TRUE(server.requests().empty());
    }
    DioManager::instance().closeDio();
  }
}

TEST_F(DioManagerTest, UploadReportsProgressAndItsOutcomes) {
  auto& dio = DioManager::instance();
  const QString path = q(peer_->tempDir()) + "/upload.bin";
  QByteArray content(300 * 1024, 'z');
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  struct Outcome {
    std::optional<QString> data;
    std::optional<Failure> failure;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    bool done() const { return data || failure; }
  };
  // The callbacks share the outcome: one that comes after a wait gave up (when the client is
  // closed at the test's end) writes into it, not into a frame that has returned.
  const auto upload = [&](const QString& target) {
    auto o = std::make_shared<Outcome>();
    dio.uploadFile<QString>(
        target, path, std::map<QString, QString>{{"extra", "1"}}, {},
        [o](std::int64_t s, std::int64_t t) { o->progress.emplace_back(s, t); },
        [o](std::optional<QString> d) { o->data = d.value_or("<none>"); },
        [o](int code, const QString& m) {
          o->failure = Failure{code, m};
        });
    // A 300 KiB upload over TLS to the script peer: slow when many copies share the machine.
    EXPECT_TRUE(pumpUntil([&] { return o->done(); }, 60000));
    return *o;
  };

  Outcome ok = upload(url("/file/v4/upload/file.belmo?name=u.bin"));
  ASSERT_TRUE(ok.data) << (ok.failure ? ok.failure->message.toStdString() : "");
  EXPECT_TRUE(ok.data->endsWith("/file/v2/download/u.bin"));
  ASSERT_FALSE(ok.progress.empty());
  EXPECT_EQ(ok.progress.back().first, ok.progress.back().second);
  auto rec = peer_->requestsTo("/file/v4/upload/file.belmo").back();
  EXPECT_EQ(rec["multipart"]["files"][0]["filename"], "upload.bin");
  EXPECT_EQ(rec["multipart"]["files"][0]["md5"],
            QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toStdString());
  EXPECT_EQ(rec["multipart"]["fields"]["extra"], "1");

  struct Case {
    const char* name;
    Json spec;
    int code;
    QString message;
  };
  const std::vector<Case> cases = {
      {"refused by the server",
       {{"json", {{"ret", false}, {"errcode", 7}, {"errmsg", "m"}}}},
       7,
       "m"},
      {"status 500", {{"status", 500}, {"text", "x"}}, 500, "statusCode请求异常"},
      {"unconvertible envelope", {{"json", {{"ret", "x"}}}}, 200, "数据解析错误！"},
      {"closed", {{"mode", "close"}}, -1001, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->route("/up", c.spec);
    Outcome o = upload(url("/up"));
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->code, c.code);
    if (!c.message.isEmpty()) {
      EXPECT_EQ(o.failure->message, c.message);
    }
  }
  Outcome refused = upload(QString("https://127.0.0.1:%1/up").arg(closedPort()));
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->code, -1001);
  EXPECT_EQ(dio.pendingRequests(), 0u);
}

TEST_F(DioManagerTest, DownloadWritesCompleteFilesAndCancels) {
  auto& dio = DioManager::instance();
  QByteArray content(200 * 1024, 'd');
  {
    QFile f(q(peer_->filesDir()) + "/download/big.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  const QString dest = q(peer_->tempDir()) + "/out/sub/big.bin";
  struct Outcome {
    std::optional<QString> path;
    std::optional<Failure> failure;
    std::vector<std::int64_t> received;
  };
  // Shared with the callbacks, so one that comes after a failed wait finds it alive.
  const auto o = std::make_shared<Outcome>();
  dio.downloadFile(
      url("/files/big.bin"), dest, nullptr,
      [o](std::int64_t r, std::int64_t) { o->received.push_back(r); },
      [o](int c, const QString& m) {
        o->failure = Failure{c, m};
      },
      {}, [o](const QString& p) { o->path = p; });
  ASSERT_TRUE(pumpUntil([&] { return o->path || o->failure; }));
  ASSERT_TRUE(o->path);
  EXPECT_EQ(*o->path, dest);
  QFile got(dest);
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), content);
  ASSERT_FALSE(o->received.empty());
  EXPECT_EQ(o->received.back(), content.size());

  // Cancelled half-way: -1001 and nothing at the destination.
  peer_->route("/files/big.bin", {{"mode", "hang_body"}, {"cut", 4096}});
  const QString dest2 = q(peer_->tempDir()) + "/out/cancelled.bin";
  auto token = std::make_shared<CancelToken>();
  const auto c = std::make_shared<Outcome>();
  dio.downloadFile(
      url("/files/big.bin"), dest2, token,
      [c](std::int64_t r, std::int64_t) { c->received.push_back(r); },
      [c](int code, const QString& m) {
        c->failure = Failure{code, m};
      },
      {}, [c](const QString& p) { c->path = p; });
  // The reply has begun (its request is in, its body held back) when cancelled.
  waitForRequests("/files/big.bin", 2);
  token->cancel();
  ASSERT_TRUE(pumpUntil([&] { return c->path || c->failure; }));
  ASSERT_TRUE(c->failure);
  EXPECT_EQ(c->failure->code, -1001);
  EXPECT_FALSE(QFile::exists(dest2));

  // Missing file: the status.
  const auto m = std::make_shared<Outcome>();
  dio.downloadFile(
      url("/files/none.bin"), dest2, nullptr, nullptr,
      [m](int code, const QString& msg) {
        m->failure = Failure{code, msg};
      },
      {}, [m](const QString& p) { m->path = p; });
  ASSERT_TRUE(pumpUntil([&] { return m->path || m->failure; }));
  ASSERT_TRUE(m->failure);
  EXPECT_EQ(m->failure->code, 404);
  EXPECT_EQ(m->failure->message, "statusCode请求异常");
  EXPECT_FALSE(QFile::exists(dest2));
  EXPECT_EQ(dio.pendingRequests(), 0u);
}

TEST_F(DioManagerTest, ProbeAndReset) {
  auto& dio = DioManager::instance();
  EXPECT_EQ(wait(dio.checkNetwork()), 200);
  NetSettings::setImServiceUrl(QString("https://127.0.0.1:%1").arg(closedPort()));
  EXPECT_EQ(wait(dio.checkNetwork()), -1);

  // A reset ends what is in flight and the new client works.
  peer_->route("/echo", {{"mode", "hang"}});
  const size_t before = peer_->requestsTo("/echo").size();
  auto pending = dio.getRequestSync(url("/echo"));
  waitForRequests("/echo", before + 1);
  EXPECT_EQ(dio.pendingRequests(), 1u);
  dio.closeDio();
  auto r = wait(std::move(pending));
  EXPECT_FALSE(r.ret);
  EXPECT_EQ(r.errcode, static_cast<int>(DioErrorKind::connectionError));
  EXPECT_EQ(dio.pendingRequests(), 0u);
  peer_->clearRoutes();
  EXPECT_TRUE(wait(dio.getRequestSync(url("/echo"))).ret);
}

// The error-reporting envelopes the peer received: the payload of each event.
std::vector<QJsonObject> dioReportedEvents(const peers::RestPeer& peer) {
  std::vector<QJsonObject> out;
  for (const auto& request : peer.requestsTo("/api/2/envelope/")) {
    const auto lines = QByteArray::fromStdString(request["body"].get<std::string>()).split('\n');
    for (int i = 1; i + 1 < lines.size(); i += 2)
      if (QJsonDocument::fromJson(lines[i]).object()["type"].toString() == "event")
        out.push_back(QJsonDocument::fromJson(lines[i + 1]).object());
  }
  return out;
}

TEST_F(DioManagerTest, FailedRequestsReachTheErrorReportingClient) {
  namespace er = platform::errorreport;
  peer_->route("/api/2/envelope/", {{"status", 200}, {"json", Json::object()}});
  er::Options o;
  o.dsn = QString("https://0123456789abcdef0123456789abcdef@127.0.0.1:%1/2").arg(peer_->port());
  o.sslConfiguration = NetSettings::sslConfiguration();
  wait(er::ErrorReport::init(o));
  ASSERT_TRUE(er::ErrorReport::isEnabled());
  auto& dio = DioManager::instance();
  const QString refused = QString("https://127.0.0.1:%1/gone").arg(closedPort());

  struct Case {
    const char* name;
    Json route;        // the peer's answer to /echo; null: the refused port
    bool event;        // an event is sent
    int status;        // breadcrumb's and event's status; 0: none
    const char* type;  // the event's error type
  };
  const std::vector<Case> cases = {
      {"ok", {{"json", {{"ret", true}}}}, false, 200, ""},
      {"refusal in the envelope is no HTTP error", {{"json", {{"ret", false}}}}, false, 200, ""},
      {"server error", {{"status", 500}, {"text", "boom"}}, true, 500, "HttpStatusException"},
      {"not found", {{"status", 404}, {"text", "no"}}, true, 404, "HttpStatusException"},
      {"closed without a reply", {{"mode", "close"}}, true, 0, "HttpException"},
      {"refused", nullptr, true, 0, "HttpException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t eventsBefore = dioReportedEvents(*peer_).size();
    QString target = url("/echo?token=tk-321&x=1");
    if (c.route.is_null())
      target = refused;
    else
      peer_->route("/echo", c.route);
    wait(dio.getRequestSync(target));
    const auto crumbs = er::ErrorReport::breadcrumbs();
    ASSERT_FALSE(crumbs.empty());
    const auto& crumb = crumbs.back();
    EXPECT_EQ(crumb.category, "http");
    EXPECT_EQ(crumb.data.value("method").toString(), "GET");
    EXPECT_EQ(crumb.data.value("status_code").toInt(), c.status);
    EXPECT_EQ(crumb.level, c.event ? "error" : "info");
    EXPECT_FALSE(crumb.data.value("url").toString().contains("tk-321"));
    if (!c.event) {
      settle(20);
      EXPECT_EQ(dioReportedEvents(*peer_).size(), eventsBefore);
      continue;
    }
    ASSERT_TRUE(pumpUntil([&] { return dioReportedEvents(*peer_).size() > eventsBefore; }));
    const QJsonObject event = dioReportedEvents(*peer_).back();
    const QJsonObject ex = event["exception"].toObject()["values"].toArray()[0].toObject();
    EXPECT_EQ(ex["type"].toString(), c.type);
    const QString value = ex["value"].toString();
    EXPECT_TRUE(value.contains(c.route.is_null() ? "/gone" : "/echo")) << value.toStdString();
    EXPECT_FALSE(value.contains("tk-321"));
    if (c.status) {
      EXPECT_TRUE(value.contains(QString::number(c.status))) << value.toStdString();
    }
  }

  // The caller's cancellation and the client's own reset are no errors.
  const size_t eventsBefore = dioReportedEvents(*peer_).size();
  auto token = std::make_shared<CancelToken>();
  token->cancel();
  const auto cancelled = std::make_shared<std::optional<int>>();
  dio.downloadFile(
      url("/files/x.bin"), q(peer_->tempDir()) + "/x.bin", token, nullptr,
      [cancelled](int code, const QString&) { *cancelled = code; }, {}, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return cancelled->has_value(); }));
  peer_->route("/echo", {{"mode", "hang"}});
  const size_t before = peer_->requestsTo("/echo").size();
  auto pending = dio.getRequestSync(url("/echo"));
  waitForRequests("/echo", before + 1);
  dio.closeDio();
  EXPECT_FALSE(wait(std::move(pending)).ret);
  settle(30);
  EXPECT_EQ(dioReportedEvents(*peer_).size(), eventsBefore);
  er::ErrorReport::close();
}

}  // namespace
