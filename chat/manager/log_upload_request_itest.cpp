// The server asks for the logs: a log-upload notice from the IM server makes
// the client archive its own logs and database, upload the archive to the
// file server, mail its address and tell the user, as the feedback entry does.
#include "network/im_signal.h"
#include "testing/im_connection_fixture.h"

#include "manager/im_file_net_manager.h"
#include "peers/chat_rest/rest_peer.h"
#include "tools/file_util.h"
#include "utils/logs_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fstream>

namespace {

// The connection's services with the real log archive behind them.
class LogRequestServices : public testing_support::ConnectionServices {
 public:
  QString dbPath;
  QString databaseFilePath(const QString&) override { return dbPath; }
  QCoro::Task<QString> zipAllLogFile() override {
    co_return co_await LogsStorage::_singleton().zipAllLogFile();
  }
};

void logRequestWrite(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class LogUploadRequestTest : public testing_support::SharedImPeerTest<LogUploadRequestTest> {
 public:
  static void SetUpTestSuite() {
    SharedImPeerTest::SetUpTestSuite();
    rest_ = new peers::RestPeer();
  }
  static void TearDownTestSuite() {
    delete rest_;
    rest_ = nullptr;
    SharedImPeerTest::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    SharedImPeerTest::SetUp();
    qputenv("XDG_DATA_HOME", dir.file("data").c_str());
    // Both servers' test authorities are trusted.
    const std::string bundle = dir.file("both-ca.pem");
    {
      std::ofstream out(bundle);
      for (const std::string& ca : {peer().caFile(), rest_->caFile()})
        out << std::ifstream(ca).rdbuf() << "\n";
    }
    NetSettings::setCaFile(testing_support::q(bundle));
    DioManager::instance().closeDio();
    const QString base = testing_support::q(rest_->base());
    previousImService_ = NetSettings::imServiceUrl();
    NetSettings::setImServiceUrl(base);
    ZorviNavConfig::fileurl = base;
    ZorviNavConfig::httpurl = base + "/package/newapi";
    rest_->clearRoutes();
    requestsBefore_ = rest_->requests().size();
    logServices_.dbPath = FileUtil::applicationSupportPath() + "/db/alice_sqlcipher.db";
    logRequestWrite(logServices_.dbPath, "alice's database");
    logRequestWrite(FileUtil::applicationSupportPath() + "/db/bob_sqlcipher.db", "bob's");
    logRequestWrite(FileUtil::localPath() + "/log/2026-12-15_09.txt", "nine o'clock");
    SessionServices::install(&logServices_);
  }
  void TearDown() override {
    SharedImPeerTest::TearDown();
    DioManager::instance().closeDio();
    NetSettings::setImServiceUrl(previousImService_);
    QDir(FileUtil::applicationSupportPath()).removeRecursively();
  }

  // A log-upload notice from the server with this body.
  void uploadNotice(const std::string& body) {
    push(im_signal::presence, {{"categoryType", 11}, {"body", {{"value", body}}}}, "zorvi.local");
  }
  // This test's requests to `path` (the peer outlives the tests).
  std::vector<nlohmann::json> requestsTo(const std::string& path) const {
    std::vector<nlohmann::json> out;
    const auto all = rest_->requests();
    for (std::size_t i = requestsBefore_; i < all.size(); ++i)
      if (all[i].value("path", "") == path)
        out.push_back(all[i]);
    return out;
  }
  std::vector<nlohmann::json> uploads() const { return requestsTo("/file/v3/upload/img"); }
  std::vector<nlohmann::json> mails() const {
    return requestsTo("/package/newapi/nck/sendmail.belmo");
  }
  QStringList archivesLeft() const {
    return QDir(FileUtil::localPath()).entryList({"*_log.zip"}, QDir::Files);
  }

  static inline peers::RestPeer* rest_ = nullptr;
  LogRequestServices logServices_;
  QString previousImService_;
  std::size_t requestsBefore_ = 0;
};

TEST_F(LogUploadRequestTest, TheServersNoticeUploadsTheArchiveAndMailsIt) {
  login();
  uploadNotice(R"({"uploadLog":1})");
  ASSERT_TRUE(waitFor([&] { return logServices_.toasts.size() == 2; }))
      << logServices_.toasts.join("; ").toStdString();
  EXPECT_EQ(logServices_.toasts, (QStringList{"发送日志中，请稍等...", "发送日志成功，感谢反馈"}));
  // The peer's log lines are read as they come.
  ASSERT_TRUE(waitFor([&] { return uploads().size() == 1 && mails().size() == 1; }));
  // The archive of the signed-in user, by its name, and gone once it was sent.
  const std::string sent = uploads().front().dump();
  EXPECT_NE(sent.find("_log.zip"), std::string::npos) << sent;
  EXPECT_NE(sent.find(ZorviBaseInfo::_instance().getFullJid().toStdString()), std::string::npos);
  EXPECT_TRUE(archivesLeft().isEmpty());
  EXPECT_TRUE(logServices_.errors.isEmpty()) << logServices_.errors.join("; ").toStdString();
  // The connection is not disturbed by it.
  EXPECT_TRUE(WebSocketManager::instance().connected());
}

// Notices that ask for nothing, and malformed ones: no upload. A malformed
// body is an error of that notice only.
TEST_F(LogUploadRequestTest, ANoticeWithoutTheRequestOrMalformedUploadsNothing) {
  struct Case {
    const char* body;
    bool error;
  };
  const Case cases[] = {
      {R"({"uploadLog":0})", false},
      {R"({})", false},
      {R"([1])", true},
      {R"({"uploadLog":)", true},
  };
  login();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    zoneErrors.clear();
    uploadNotice(c.body);
    // A ping answer after the notice: once it is handled, so is the notice.
    const int acks = count("ping_ack");
    push(im_signal::iqResult, {{"definedKey", "IQKeyResult"}, {"value", "ping"}}, "zorvi.local");
    ASSERT_TRUE(waitFor([&] { return count("ping_ack") > acks; }));
    testing_support::settle(50);
    EXPECT_TRUE(logServices_.toasts.isEmpty()) << logServices_.toasts.join("; ").toStdString();
    EXPECT_EQ(zoneErrors.empty(), !c.error);
    EXPECT_TRUE(WebSocketManager::instance().connected());
  }
  EXPECT_TRUE(uploads().empty());
}

}  // namespace
