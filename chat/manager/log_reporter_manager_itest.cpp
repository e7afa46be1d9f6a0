// Feedback with the logs against the REST peer: what the archive holds and is
// called, the upload, the mail, the robot's report message and the toasts.
#include "manager/log_reporter_manager.h"

#include "manager/im_file_net_manager.h"
#include "testing/rest_calls_fixture.h"
#include "tools/file_util.h"
#include "tools/vantle_device_info.h"
#include "utils/logs_storage.h"
#include "window/about_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unzip.h>

#include <map>

namespace {

using testing_support::pumpUntil;
using testing_support::q;
using testing_support::wait;

// The archive's entries and their bytes, in archive order.
std::vector<std::pair<QString, QByteArray>> logUpEntries(const QString& zipPath) {
  std::vector<std::pair<QString, QByteArray>> out;
  unzFile zip = unzOpen64(QFile::encodeName(zipPath).constData());
  if (!zip)
    return out;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[1024] = {};
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    QByteArray data;
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      char buf[8192];
      int n;
      while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0)
        data.append(buf, n);
      unzCloseCurrentFile(zip);
    }
    out.emplace_back(QString::fromUtf8(name), data);
  }
  unzClose(zip);
  return out;
}

void logUpWrite(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QString logUpEntryName(const QString& path) {
  return QFileInfo(path).absoluteFilePath().mid(1);
}

// The session's services with the real archive behind the server's upload request.
class LogUpServices : public testing_support::RecordingServices {
 public:
  bool failDatabasePath = false;
  QString databaseFilePath(const QString& user) override {
    if (failDatabasePath)
      throw std::runtime_error("no database path");
    return RecordingServices::databaseFilePath(user);
  }
  QCoro::Task<QString> zipAllLogFile() override {
    co_return co_await LogsStorage::_singleton().zipAllLogFile();
  }
};

class LogUploadTest : public testing_support::RestCallsTest {
 protected:
  // The version the about box shows, which the mails carry.
  static std::string aboutVersion() {
    return AboutWindowWindow::deviceData().value("version").toString().toStdString();
  }
  void SetUp() override {
    RestCallsTest::SetUp();
    SessionServices::install(&logServices_);
    auto& device = VantleDeviceInfo::instance();
    device.systemVersion = "Debian GNU/Linux 12";
    const QString db = FileUtil::applicationSupportPath() + "/db/";
    logServices_.dbPath = db + "alice_sqlcipher.db";
    ownFiles_ = {logServices_.dbPath, logServices_.dbPath + "-wal", logServices_.dbPath + "-shm"};
    for (const QString& f : ownFiles_)
      logUpWrite(f, ("bytes of " + QFileInfo(f).fileName()).toUtf8());
    // Another user's database on this computer never leaves it.
    logUpWrite(db + "bob_sqlcipher.db", "bob's");
    logDir_ = FileUtil::localPath() + "/log";
    QDir(logDir_).removeRecursively();
    LogReporterManager::setRecipients({"zv.ops1@test.zorvi", "zv.ops2@corp.zorvi/pc", "zv.ops3"});
    LogReporterManager::setRobotDomain("robots.zorvi");
    LogReporterManager::setReportEndpoint(base() +
                                          "/innerpackage/corp/message/send_http_message.belmo");
  }
  void TearDown() override {
    QDir(FileUtil::applicationSupportPath()).removeRecursively();
    RestCallsTest::TearDown();
  }

  void writeLogs() {
    logUpWrite(logDir_ + "/2026-12-15_09.txt", "nine o'clock");
    logUpWrite(logDir_ + "/2026-12-15_10.txt", "ten o'clock");
    logUpWrite(logDir_ + "/nested/old.txt", "not listed");
  }

  // The archives in the user's folder.
  QStringList archives() const {
    return QDir(FileUtil::localPath()).entryList({"*_log.zip"}, QDir::Files, QDir::Name);
  }

  // The last archive the peer stored.
  QString uploaded() {
    const auto ups = sent("/file/v3/upload/img");
    if (ups.empty())
      return {};
    // Stored under the name the upload asks for, else the part's file name.
    const auto& up = ups.back();
    const std::string name = up["query"].contains("name")
                                 ? up["query"]["name"].get<std::string>()
                                 : up["multipart"]["files"][0]["filename"].get<std::string>();
    return q(peer_->filesDir()) + "/upload/" + QFileInfo(q(name)).fileName();
  }

  LogUpServices logServices_;
  QStringList ownFiles_;
  QString logDir_;
};

TEST_F(LogUploadTest, ArchiveHoldsTheUsersOwnDatabaseAndLogs) {
  struct Case {
    const char* name;
    bool logs;
  };
  for (const Case c : {Case{"no log folder yet", false}, Case{"with logs", true}}) {
    SCOPED_TRACE(c.name);
    if (c.logs)
      writeLogs();
    const QString path = wait(LogsStorage::_singleton().zipAllLogFile());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(FileUtil::localPath()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^alice@test\\.zorvi_[0-9]{13}_log\\.zip$")
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << QFileInfo(path).fileName().toStdString();
    QStringList expected;
    for (const QString& f : ownFiles_)
      expected << logUpEntryName(f);
    if (c.logs)
      expected << logUpEntryName(logDir_ + "/2026-12-15_09.txt")
               << logUpEntryName(logDir_ + "/2026-12-15_10.txt");
    QStringList names;
    std::map<QString, QByteArray> bytes;
    for (const auto& [name, data] : logUpEntries(path)) {
      names << name;
      bytes[name] = data;
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(bytes[logUpEntryName(ownFiles_[1])], QByteArray("bytes of alice_sqlcipher.db-wal"));
    if (c.logs) {
      EXPECT_EQ(bytes[logUpEntryName(logDir_ + "/2026-12-15_10.txt")], QByteArray("ten o'clock"));
    }
    clock_.advance(1);  // the next archive is another millisecond's
  }
  EXPECT_EQ(archives().size(), 2);
}

TEST_F(LogUploadTest, FeedbackUploadsMailsAndReportsToEachRecipient) {
  writeLogs();
  wait(LogReporterManager::startUploadLogFile("the list froze"));
  EXPECT_EQ(logServices_.toasts, (QStringList{"发送日志中，请稍等...", "发送日志成功，感谢反馈"}));
  // The waiting line ends with the outcome instead of outlasting it.
  EXPECT_EQ(logServices_.calls.filter("endToast"), QStringList{"endToast 发送日志中，请稍等..."});
  // Sent, so not kept.
  EXPECT_TRUE(archives().isEmpty());
  const QString zip = uploaded();
  ASSERT_FALSE(zip.isEmpty());
  EXPECT_EQ(logUpEntries(zip).size(), 5u);

  const auto mails = sent("/package/newapi/nck/sendmail.belmo");
  ASSERT_FALSE(mails.empty());
  const auto mail = body(mails.back());
  ASSERT_TRUE(mail.is_object()) << mails.back().dump();
  ASSERT_FALSE(aboutVersion().empty());
  EXPECT_EQ(mail["version"], aboutVersion());
  const std::string header =
      "zorvi pc vantle版 崩溃信息\n登录用户: alice\n版本号: " + aboutVersion() +
      "\n使用平台: Mac\nOS 信息: Debian GNU/Linux 12\nip: \n";
  const std::string body = mail["body"];
  EXPECT_EQ(body.rfind(header + "反馈内容: the list froze \n   日志地址:https://", 0), 0u) << body;

  // The report is not awaited: it arrives on its own.
  const std::string reportPath = "/innerpackage/corp/message/send_http_message.belmo";
  ASSERT_TRUE(pumpUntil([&] { return !peer_->requestsTo(reportPath).empty(); }));
  const auto report =
      nlohmann::json::parse(peer_->requestsTo(reportPath).back()["body"].get<std::string>());
  const std::string address = body.substr(body.find("日志地址:") + std::string("日志地址:").size());
  EXPECT_EQ(report["from"], "zv.log.robot");
  EXPECT_EQ(report["fromhost"], "robots.zorvi");
  EXPECT_EQ(report["type"], "chat");
  EXPECT_EQ(report["extendinfo"], "");
  EXPECT_EQ(report["msgtype"], "1");
  EXPECT_EQ(report["system"], "zorvi_pc");
  EXPECT_EQ(report["content"], header + "日志文件: " + address + "\n 反馈内容: the list froze");
  const nlohmann::json to = nlohmann::json::parse(
      R"([{"user":"zv.ops1","host":"test.zorvi"},{"user":"zv.ops2","host":"corp.zorvi"},)"
      R"({"user":"zv.ops3","host":"test.zorvi"}])");
  EXPECT_EQ(report["to"], to);
}

TEST_F(LogUploadTest, FailuresTellTheUserAndKeepTheArchive) {
  struct Case {
    const char* name;
    bool failUpload;
    bool failArchive;
    bool failMail;
    size_t kept;
  };
  const size_t mailsBefore = sent("/package/newapi/nck/sendmail.belmo").size();
  const Case cases[] = {
      {"upload refused", true, false, false, 1},
      {"archive cannot be built", false, true, false, 0},
      // The mail the server does not take: no success, and no report to the support staff.
      {"mail refused", false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& a : archives())
      QFile::remove(FileUtil::localPath() + "/" + a);
    logServices_.toasts.clear();
    logServices_.failDatabasePath = c.failArchive;
    peer_->clearRoutes();
    if (c.failUpload)
      peer_->route("/file/v3/upload/img", {{"status", 500}, {"text", "x"}});
    if (c.failMail)
      peer_->route("/package/newapi/nck/sendmail.belmo", {{"status", 500}, {"text", "x"}});
    const size_t reports = sent("/innerpackage/corp/message/send_http_message.belmo").size();
    wait(LogReporterManager::startUploadLogFile("feedback"));
    EXPECT_EQ(logServices_.toasts,
              (QStringList{"发送日志中，请稍等...", "发送日志失败，请重新尝试"}));
    EXPECT_EQ(size_t(archives().size()), c.kept);
    settle(50);
    EXPECT_EQ(sent("/innerpackage/corp/message/send_http_message.belmo").size(), reports);
  }
  // Only the case whose upload went through asked for the mail.
  EXPECT_EQ(sent("/package/newapi/nck/sendmail.belmo").size(), mailsBefore + 1);
}

// The server's upload request (presence 11) sends the same archive.
TEST_F(LogUploadTest, ServerRequestedUploadSendsTheSameArchive) {
  writeLogs();
  wait(FileNetManager::sendLogFile());
  EXPECT_EQ(logServices_.toasts, (QStringList{"发送日志中，请稍等...", "发送日志成功，感谢反馈"}));
  // Its mail (the menu's 反馈日志 sends the same) names the about box's version.
  const auto mails = sent("/package/newapi/nck/sendmail.belmo");
  ASSERT_FALSE(mails.empty());
  ASSERT_FALSE(aboutVersion().empty());
  const auto logMail = body(mails.back());
  ASSERT_TRUE(logMail.is_object()) << mails.back().dump();
  EXPECT_EQ(logMail.value("version", std::string()), aboutVersion());
  const QString zip = uploaded();
  QStringList names;
  for (const auto& e : logUpEntries(zip))
    names << e.first;
  EXPECT_EQ(names.size(), 5);
  EXPECT_TRUE(names.contains(logUpEntryName(ownFiles_[0])));
  EXPECT_FALSE(
      names.contains(logUpEntryName(FileUtil::applicationSupportPath() + "/db/bob_sqlcipher.db")));
  EXPECT_TRUE(archives().isEmpty());
}

}  // namespace
