// The client against the local HTTPS peer: what it sends, when it sends
// nothing, and the offline cache.
#include "platform/errorreport/error_report.h"

#include "peers/chat_rest/rest_peer.h"
#include "platform/async/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform::errorreport {
namespace {

using platform::async::testing::wait;

const char* kKey = "0123456789abcdef0123456789abcdef";
const char* kPath = "/api/2/envelope/";

class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::testing::app();
    ErrorReport::close();
  }
  void TearDown() override { ErrorReport::close(); }

  Options optionsFor(const peers::RestPeer& peer) {
    Options o;
    o.dsn = QStringLiteral("https://%1@127.0.0.1:%2/2").arg(kKey).arg(peer.port());
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(peer.caFile())));
    o.sslConfiguration = ssl;
    o.release = "zorvi@test";
    return o;
  }

  // The envelope's items: header, then (item header, payload) pairs.
  static std::vector<QJsonObject> lines(const nlohmann::json& request) {
    std::vector<QJsonObject> out;
    for (const QByteArray& l :
         QByteArray::fromStdString(request["body"].get<std::string>()).split('\n'))
      if (!l.isEmpty())
        out.push_back(QJsonDocument::fromJson(l).object());
    return out;
  }
};

TEST_F(ErrorReportTest, WithoutDsnNothingIsKeptOrSent) {
  peers::RestPeer peer;
  peer.route(kPath, {{"status", 200}, {"json", nlohmann::json::object()}});
  bool ran = false;
  Options o = optionsFor(peer);
  o.dsn.clear();
  wait(ErrorReport::init(o, [&] { ran = true; }));
  EXPECT_TRUE(ran);  // the application still starts
  EXPECT_FALSE(ErrorReport::isEnabled());
  ErrorReport::addBreadcrumb(Breadcrumb::of("log", "ignored"));
  wait(ErrorReport::captureException(std::make_exception_ptr(std::runtime_error("x"))));
  auto t = ErrorReport::startTransaction("ZorviLaunchTime", "launch");
  wait(t->finish());
  EXPECT_TRUE(ErrorReport::breadcrumbs().empty());
  EXPECT_EQ(ErrorReport::pendingEvents(), 0u);
  EXPECT_TRUE(peer.requestsTo(kPath).empty());

  // A DSN that is not https counts as none.
  o.dsn = QStringLiteral("http://%1@127.0.0.1:%2/2").arg(kKey).arg(peer.port());
  wait(ErrorReport::init(o));
  EXPECT_FALSE(ErrorReport::isEnabled());
}

TEST_F(ErrorReportTest, SendsTheErrorWithStackAndBreadcrumbs) {
  peers::RestPeer peer;
  peer.route(kPath, {{"status", 200}, {"json", nlohmann::json::object()}});
  wait(ErrorReport::init(optionsFor(peer)));
  ASSERT_TRUE(ErrorReport::isEnabled());
  ErrorReport::addBreadcrumb(Breadcrumb::of("log", "before the fault"));
  wait(ErrorReport::captureException(std::make_exception_ptr(std::runtime_error("boom")),
                                     {"inner()", "outer()"}));
  const auto got = peer.requestsTo(kPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["method"], "POST");
  const std::string auth = got[0]["headers"].value("X-Report-Auth", "");
  EXPECT_NE(auth.find(std::string("report_key=") + kKey), std::string::npos) << auth;
  const auto items = lines(got[0]);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]["type"].toString(), "event");
  const QJsonObject event = items[2];
  EXPECT_EQ(items[0]["event_id"].toString(), event["event_id"].toString());
  const QJsonObject ex = event["exception"].toObject()["values"].toArray()[0].toObject();
  EXPECT_EQ(ex["type"].toString(), "std::runtime_error");
  EXPECT_EQ(ex["value"].toString(), "boom");
  const QJsonArray frames = ex["stacktrace"].toObject()["frames"].toArray();
  ASSERT_EQ(frames.size(), 2);
  EXPECT_EQ(frames[0].toObject()["function"].toString(), "outer()");  // outermost first
  const QJsonArray crumbs = event["breadcrumbs"].toObject()["values"].toArray();
  ASSERT_EQ(crumbs.size(), 1);
  EXPECT_EQ(crumbs[0].toObject()["message"].toString(), "before the fault");
  EXPECT_EQ(event["release"].toString(), "zorvi@test");
}

TEST_F(ErrorReportTest, FilterAndSamplerDecideWhatIsSent) {
  peers::RestPeer peer;
  peer.route(kPath, {{"status", 200}, {"json", nlohmann::json::object()}});
  Options o = optionsFor(peer);
  o.beforeSend = [](Event e) -> std::optional<Event> {
    if (e.exception && e.exception->value == "drop me")
      return std::nullopt;
    e.tags["seen"] = "yes";
    return e;
  };
  o.tracesSampler = [](const SamplingContext& c) { return c.name == "kept" ? 1.0 : 0.0; };
  o.random = [] { return 0.5; };
  wait(ErrorReport::init(o));
  wait(ErrorReport::captureException(std::make_exception_ptr(std::runtime_error("drop me"))));
  EXPECT_TRUE(peer.requestsTo(kPath).empty());
  wait(ErrorReport::captureMessage("hello", "error"));
  auto kept = ErrorReport::startTransaction("kept", "launch", "desc");
  auto dropped = ErrorReport::startTransaction("dropped", "launch");
  EXPECT_TRUE(kept->sampled);
  EXPECT_FALSE(dropped->sampled);
  wait(dropped->finish());
  wait(kept->finish());
  wait(kept->finish());  // once only
  const auto got = peer.requestsTo(kPath);
  ASSERT_EQ(got.size(), 2u);
  const QJsonObject message = lines(got[0])[2];
  EXPECT_EQ(message["message"].toObject()["formatted"].toString(), "hello");
  EXPECT_EQ(message["tags"].toObject()["seen"].toString(), "yes");
  const QJsonObject tx = lines(got[1])[2];
  EXPECT_EQ(lines(got[1])[1]["type"].toString(), "transaction");
  EXPECT_EQ(tx["transaction"].toString(), "kept");
  EXPECT_EQ(tx["contexts"].toObject()["trace"].toObject()["op"].toString(), "launch");
  EXPECT_EQ(tx["contexts"].toObject()["trace"].toObject()["description"].toString(), "desc");
}

TEST_F(ErrorReportTest, UnsentEventsWaitInACacheOfTheConfiguredSize) {
  peers::RestPeer peer;
  peer.route(kPath, {{"status", 500}, {"json", nlohmann::json::object()}});
  Options o = optionsFor(peer);
  o.maxCacheItems = 1;
  wait(ErrorReport::init(o));
  wait(ErrorReport::captureMessage("first"));
  wait(ErrorReport::captureMessage("second"));
  EXPECT_EQ(ErrorReport::failedCount(), 2);
  EXPECT_EQ(ErrorReport::pendingEvents(), 1u);  // only the newest is kept
  peer.route(kPath, {{"status", 200}, {"json", nlohmann::json::object()}});
  wait(ErrorReport::captureMessage("third"));
  EXPECT_EQ(ErrorReport::pendingEvents(), 0u);
  const auto got = peer.requestsTo(kPath);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(lines(got[2])[2]["message"].toObject()["formatted"].toString(), "third");
  EXPECT_EQ(lines(got[3])[2]["message"].toObject()["formatted"].toString(), "second");
}

TEST_F(ErrorReportTest, AnEndpointOfAnUntrustedCaGetsNothing) {
  peers::RestPeer::Options po;
  po.foreignCa = true;
  peers::RestPeer peer(po);
  peer.route(kPath, {{"status", 200}, {"json", nlohmann::json::object()}});
  wait(ErrorReport::init(optionsFor(peer)));
  wait(ErrorReport::captureMessage("secret-ish"));
  EXPECT_EQ(ErrorReport::sentCount(), 0);
  EXPECT_EQ(ErrorReport::failedCount(), 1);
  EXPECT_TRUE(peer.requestsTo(kPath).empty());
}

}  // namespace
}  // namespace platform::errorreport
