// File transfers against the local REST peer: uploads named by their MD5 with
// the session cookie (decoded by the peer), downloads to free names, cancel,
// and the log sending.
#include "manager/im_file_net_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_http_manager.h"
#include "models/zorvi_base_info.h"
#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/rest_calls_fixture.h"
#include "tools/net_settings.h"
#include "utils/log.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

using namespace testing_support;

namespace {

QString md5(const QByteArray& b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

struct Outcome {
  std::optional<QString> value;
  std::optional<std::pair<int, QString>> failure;
  bool done() const { return value || failure; }
};

class FileNetTest : public RestCallsTest {
 protected:
  static void SetUpTestSuite() {
    peers::RestPeer::Options o;
    o.remoteKey = "conn-key";
    startPeer(o);
  }
  void SetUp() override {
    RestCallsTest::SetUp();
    ZorviNavConfig::resetForTest();
    ZorviNavConfig::fileurl = q(peer_->base());
    ZorviNavConfig::httpurl = q(peer_->base()) + "/package/newapi";
    auto& info = ZorviBaseInfo::_instance();
    info.reset();
    info.userName = "alice";
    info.domain = "zorvi.local";
    info.remoteKey = "conn-key";
    info.jidModel.resource = "desk-1";
  }

  QString writeFile(const QString& name, const QByteArray& content) {
    const QString path = q(dir_.path()) + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }
  Outcome upload(const QString& path, const QString& ext) {
    Outcome o;
    FileNetManager::uploadFile(
        path, ext, [&](const QString& u) { o.value = u; },
        [&](int c, const QString& m) { o.failure = std::make_pair(c, m); });
    EXPECT_TRUE(pumpUntil([&] { return o.done(); }));
    return o;
  }
  Outcome download(const QString& url,
                   std::optional<QString> name,
                   std::optional<QString> dir,
                   std::shared_ptr<CancelToken> token = nullptr,
                   ProgressCallback progress = nullptr) {
    Outcome o;
    FileNetManager::downloadFile(
        url, [&](int c, const QString& m) { o.failure = std::make_pair(c, m); },
        [&](const QString& p) { o.value = p; }, token, progress, name, dir);
    EXPECT_TRUE(pumpUntil([&] { return o.done(); }));
    return o;
  }
};

const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray("rest of a png");

TEST_F(FileNetTest, UploadIsNamedByItsHashAndCarriesTheSessionCookie) {
  struct Case {
    const char* name;
    QByteArray content;
    QString ext;
    QString suffix;  // of the upload name after the hash
  };
  const std::vector<Case> cases = {
      {"png with extension", kPng, "png", ".png"},
      {"png with dotted extension", kPng, ".png", ".png"},
      {"png content, no extension", kPng, "", ".png"},
      {"text, no extension", "plain words", "", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeFile("up.bin", c.content);
    Outcome o = upload(path, c.ext);
    ASSERT_TRUE(o.value) << (o.failure ? o.failure->second.toStdString() : "");
    const auto req = peer_->requestsTo("/file/v3/upload/img").back();
    const QString hash = md5(c.content);
    EXPECT_EQ(q(req["query"]["name"]), hash + c.suffix);
    EXPECT_EQ(q(req["query"]["key"]), hash);
    EXPECT_EQ(req["query"]["size"], "1");
    EXPECT_EQ(req["query"]["u"], "alice");
    EXPECT_EQ(q(req["multipart"]["files"][0]["md5"]), hash);
    EXPECT_TRUE(o.value->endsWith(hash + c.suffix));
  }

  // The cookie: p_user first, then q_ckey; the peer decodes q_ckey back to
  // the user, domain, resource and time, and checks its digest.
  const auto req = peer_->requestsTo("/file/v3/upload/img").back();
  EXPECT_EQ(req["cookies"]["p_user"], "alice");
  EXPECT_EQ(req["headers"]["Cookie"].get<std::string>().rfind("p_user=alice;q_ckey=", 0), 0u);
  const auto& key = req["qckey"];
  EXPECT_EQ(key["u"], "alice");
  EXPECT_EQ(key["d"], "zorvi.local");
  EXPECT_EQ(key["r"], "desk-1");
  EXPECT_EQ(key["t"], std::to_string(clock_.wallMs()));
  EXPECT_TRUE(key["k_matches"].get<bool>()) << key.dump();
}

TEST_F(FileNetTest, UploadSizeIsInWholeMegabytesRoundedUp) {
  const std::vector<std::pair<int, const char*>> cases = {{1, "1"}, {1048576, "1"}, {1048577, "2"}};
  for (const auto& [bytes, size] : cases) {
    SCOPED_TRACE(bytes);
    Outcome o = upload(writeFile("sized.bin", QByteArray(bytes, 'a')), "bin");
    ASSERT_TRUE(o.value);
    EXPECT_EQ(peer_->requestsTo("/file/v3/upload/img").back()["query"]["size"], size);
  }
  EXPECT_THROW(FileNetManager::uploadFile(q(dir_.path()) + "/missing", "png", nullptr, nullptr),
               std::runtime_error);
}

// A file above the chat's bound is refused with a message, before its digest and with no
// request; the digest of one within it is taken off the caller's thread, which returns at once.
TEST_F(FileNetTest, UploadsAboveTheBoundAreRefusedAndTheDigestIsNotTakenOnTheCaller) {
  const QString big = q(dir_.path()) + "/big.bin";
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(FileNetManager::kMaxUploadBytes + 1));  // sparse
  }
  const size_t before = peer_->requestsTo("/file/v3/upload/img").size();
  Outcome refused = upload(big, "bin");
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->second, "文件大小超过320M，无法上传");
  EXPECT_EQ(peer_->requestsTo("/file/v3/upload/img").size(), before);

  // A file within the bound: the call returns before the digest is known (its line is
  // written once the worker is done and the caller's loop runs again, whatever the size; a
  // larger file only makes the upload outlast the wait on a loaded machine).
  const QString within = q(dir_.path()) + "/within.bin";
  {
    QFile f(within);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(4 * 1024 * 1024));
  }
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  auto digestLogged = [&] {
    return std::any_of(lines.begin(), lines.end(),
                       [](const QString& l) { return l.startsWith("上传文件md5 key:"); });
  };
  Outcome o;
  FileNetManager::uploadFile(
      within, "bin", [&](const QString& u) { o.value = u; },
      [&](int c, const QString& m) { o.failure = std::make_pair(c, m); });
  EXPECT_FALSE(digestLogged()) << "the digest was taken on the caller's thread";
  EXPECT_TRUE(pumpUntil([&] { return o.done(); }));
  Log::removeRecordListener(id);
  EXPECT_TRUE(digestLogged());
  EXPECT_TRUE(o.value) << (o.failure ? o.failure->second.toStdString() : "");
}

// Uploads taken together, as a post's pictures are: every line of theirs (the digests
// included) is logged on the window's thread, whose log listeners and file writer are
// not made for others.
TEST_F(FileNetTest, ConcurrentUploadsLogOnlyOnTheCallersThread) {
  std::mutex mutex;  // the listener may be called from elsewhere when this fails
  std::vector<std::pair<QThread*, QString>> records;
  const int id = Log::addRecordListener([&](const LogRecord& r) {
    const std::lock_guard<std::mutex> lock(mutex);
    records.emplace_back(QThread::currentThread(), r.message);
  });
  std::vector<Outcome> outcomes(3);
  QStringList hashes;
  for (int i = 0; i < 3; ++i) {
    const QByteArray content = kPng + QByteArray::number(i);
    hashes << md5(content);
    FileNetManager::uploadFile(
        writeFile(QString("many%1.png").arg(i), content), "png",
        [&o = outcomes[i]](const QString& u) { o.value = u; },
        [&o = outcomes[i]](int c, const QString& m) { o.failure = std::make_pair(c, m); });
  }
  EXPECT_TRUE(pumpUntil([&] {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.done(); });
  }));
  Log::removeRecordListener(id);
  const std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [thread, message] : records)
    EXPECT_EQ(thread, QCoreApplication::instance()->thread()) << message.toStdString();
  for (const QString& hash : hashes) {
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const auto& r) { return r.second == "fileToMd5 " + hash; }),
              1)
        << hash.toStdString();
  }
  for (const Outcome& o : outcomes)
    EXPECT_TRUE(o.value) << (o.failure ? o.failure->second.toStdString() : "");
}

TEST_F(FileNetTest, SecondUploadRouteAndFailures) {
  Outcome ok;
  ImHttpManager::uploadFile(
      writeFile("again.png", kPng), "png", [&](const QString& u) { ok.value = u; },
      [&](int c, const QString& m) { ok.failure = std::make_pair(c, m); });
  ASSERT_TRUE(pumpUntil([&] { return ok.done(); }));
  ASSERT_TRUE(ok.value);
  const auto req = peer_->requestsTo("/file/v4/upload/file.belmo").back();
  EXPECT_EQ(q(req["query"]["name"]), md5(kPng) + ".png");
  EXPECT_EQ(req["cookies"]["p_user"], "alice");

  peer_->route("/file/v3/upload/img",
               {{"json", {{"ret", false}, {"errcode", 7}, {"errmsg", "m"}}}});
  Outcome refused = upload(writeFile("r.png", kPng), "png");
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(*refused.failure, std::make_pair(7, QString("m")));
}

TEST_F(FileNetTest, DownloadsTakeAFreeNameInsideTheirFolder) {
  const QByteArray body("%PDF-1.4 report");
  {
    QFile f(q(peer_->filesDir()) + "/download/report.pdf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
  }
  const QString folder = q(dir_.path()) + "/dl";
  QDir().mkpath(folder);
  struct Case {
    const char* name;
    QString asked;
    QString saved;
  };
  // Each case leaves its file behind for the next.
  const std::vector<Case> cases = {
      {"free", "report.pdf", "report.pdf"},
      {"taken", "report.pdf", "report(1).pdf"},
      {"taken twice", "report.pdf", "report(2).pdf"},
      {"numbered and taken", "report(2).pdf", "report(3).pdf"},
      {"outside name reduced", "../../report.pdf", "report(4).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server-relative path is made absolute on the file server.
    Outcome o = download("/files/report.pdf", c.asked, folder);
    ASSERT_TRUE(o.value) << (o.failure ? o.failure->second.toStdString() : "");
    EXPECT_EQ(*o.value, folder + "/" + c.saved);
    QFile f(*o.value);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), body);
  }
  EXPECT_EQ(peer_->requestsTo("/files/report.pdf").back()["cookies"]["p_user"], "alice");

  // The numbered name itself exists: counting goes on from its number.
  Outcome three =
      download(q(peer_->base()) + "/files/report.pdf", QString("report(3).pdf"), folder);
  ASSERT_TRUE(three.value);
  EXPECT_EQ(*three.value, folder + "/report(5).pdf");

  // Neither name nor folder: the download folder, a 32-digit hex name.
  StorageUtil::_ins().putString("file_dir", q(dir_.path()) + "/downloads");
  QDir().mkpath(q(dir_.path()) + "/downloads");
  Outcome generated = download("/files/report.pdf", std::nullopt, std::nullopt);
  ASSERT_TRUE(generated.value);
  const QFileInfo info(*generated.value);
  EXPECT_EQ(info.absolutePath(), QFileInfo(q(dir_.path()) + "/downloads").absoluteFilePath());
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(info.fileName()).hasMatch())
      << info.fileName().toStdString();
}

TEST_F(FileNetTest, CancelledDownloadFailsWithMinus1001) {
  {
    QFile f(q(peer_->filesDir()) + "/download/slow.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(64 * 1024, 's'));
  }
  peer_->route("/files/slow.bin", {{"mode", "hang_body"}, {"cut", 1024}});
  auto token = std::make_shared<CancelToken>();
  Outcome o;
  FileNetManager::downloadFile(
      "/files/slow.bin", [&](int c, const QString& m) { o.failure = std::make_pair(c, m); },
      [&](const QString& p) { o.value = p; }, token, nullptr, QString("slow.bin"), q(dir_.path()));
  // Cancelled once the request is in and its body held back.
  ASSERT_TRUE(pumpUntil([&] { return !peer_->requestsTo("/files/slow.bin").empty(); }));
  settle(30);
  token->cancel();
  ASSERT_TRUE(pumpUntil([&] { return o.done(); }));
  ASSERT_TRUE(o.failure);
  EXPECT_EQ(o.failure->first, -1001);
  EXPECT_FALSE(QFile::exists(q(dir_.path()) + "/slow.bin"));
}

TEST_F(FileNetTest, SendLogFileUploadsMailsAndTellsTheUser) {
  std::vector<QString> lines;
  Log::setLogLevel(0);  // the missing-file line is logged at the finest level
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines.push_back(r.message); });
  services_.zipPath = q(dir_.path()) + "/missing_log.zip";
  wait(FileNetManager::sendLogFile());
  Log::setLogLevel(800);
  // The user is told at once that the logs are on their way.
  ASSERT_EQ(services_.toasts.size(), 1);
  EXPECT_EQ(services_.toasts[0], QString::fromUtf8("发送日志中，请稍等..."));
  services_.toasts.clear();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
    return l.startsWith(QString::fromUtf8("文件不存在 path : ")) && l.endsWith("/missing_log.zip");
  }));
  Log::removeRecordListener(id);

  services_.zipPath = writeFile("logs.zip", "PK zip bytes");
  wait(FileNetManager::sendLogFile());
  ASSERT_EQ(services_.toasts.size(), 2);
  EXPECT_EQ(services_.toasts[1], QString::fromUtf8("发送日志成功，感谢反馈"));
  EXPECT_FALSE(QFile::exists(services_.zipPath));
  const auto mails = peer_->awaitRequestsTo("/package/newapi/nck/sendmail.belmo", 1);
  ASSERT_FALSE(mails.empty());
  const auto mail = mails.back();
  const auto body = nlohmann::json::parse(mail["body"].get<std::string>());
  EXPECT_EQ(body["subject"], "alice@zorvi.local");
  EXPECT_EQ(body["plat"], "Mac");
  EXPECT_FALSE(body.contains("from"));
  EXPECT_NE(body["body"].get<std::string>().find("   日志地址:https://"), std::string::npos);

  peer_->route("/file/v3/upload/img", {{"status", 500}, {"text", "x"}});
  services_.zipPath = writeFile("logs2.zip", "PK");
  wait(FileNetManager::sendLogFile());
  ASSERT_EQ(services_.toasts.size(), 4);
  EXPECT_EQ(services_.toasts[3], QString::fromUtf8("发送日志失败，请重新尝试"));

  // A mail the server does not take is no success.
  peer_->clearRoutes();
  peer_->route("/package/newapi/nck/sendmail.belmo", {{"status", 500}, {"text", "x"}});
  services_.zipPath = writeFile("logs3.zip", "PK");
  wait(FileNetManager::sendLogFile());
  ASSERT_EQ(services_.toasts.size(), 6);
  EXPECT_EQ(services_.toasts[5], QString::fromUtf8("发送日志失败，请重新尝试"));
  // Each outcome ended the waiting line first.
  EXPECT_EQ(services_.calls.filter("endToast").size(), 3);
}

}  // namespace
