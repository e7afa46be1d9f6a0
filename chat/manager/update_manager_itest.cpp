// Client updates against the REST peer: the checks and what they show, the
// download with its progress, the checks of the installer before it opens, and
// the exit that follows on the driven clock.
#include "manager/update_manager.h"

#include "testing/rest_calls_fixture.h"
#include "tools/exit_manager.h"
#include "tools/file_util.h"
#include "tools/vantle_device_info.h"
#include "utils/url_utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

using testing_support::pumpUntil;
using testing_support::q;
using testing_support::settle;
using testing_support::wait;

struct UpdKeys {
  QByteArray publicPem;
  std::shared_ptr<EVP_PKEY> key;
};

UpdKeys updMakeKey() {
  UpdKeys k;
  k.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, k.key.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  k.publicPem = QByteArray(data, int(n));
  BIO_free(bio);
  return k;
}

QByteArray updSign(const UpdKeys& k, const QByteArray& bytes) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, k.key.get());
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 size_t(bytes.size()));
  QByteArray sig(int(len), '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
  EVP_MD_CTX_free(ctx);
  sig.resize(int(len));
  return sig;
}

// What the dialogs were asked to show.
class UpdRecordingUi : public UpdateUi {
 public:
  struct Notice {
    QString notes, sizeLine;
    bool forced;
  };
  std::vector<Notice> notices;
  std::function<void()> updateNow;
  int downloads = 0;
  std::vector<UpdateDownloadState> refreshes;
  std::vector<int> results;
  int closed = 0;
  QStringList toasts;
  std::function<void()> hide;

  void showNotice(const QString& notes,
                  const QString& sizeLine,
                  bool forced,
                  std::function<void()> now) override {
    notices.push_back({notes, sizeLine, forced});
    updateNow = std::move(now);
  }
  void showDownload(const UpdateDownloadState&, std::function<void()> hidden) override {
    ++downloads;
    hide = std::move(hidden);
  }
  void refreshDownload(const UpdateDownloadState& state) override { refreshes.push_back(state); }
  void showLatestOrFail(int kind) override { results.push_back(kind); }
  void closeTopDialog() override { ++closed; }
  void toast(const QString& text) override { toasts << text; }
};

class UpdateTest : public testing_support::RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    UpdateManager::instance().resetForTest();
    UpdateManager::setUi(&ui_);
    // A space and a '#' in the folder: the installer still opens (its file
    // address is fully encoded).
    downloads_ = q(dir_.file("down loads #1"));
    QDir(downloads_ + "/update").removeRecursively();
    QDir().mkpath(downloads_);
    StorageUtil::_ins().putString("file_dir", downloads_);
    UrlUtils::setOpenerForTest([this](const QUrl& url) {
      opened_ << url.toLocalFile();
      return true;
    });
    ExitManager::setQuitForTest([this](int code) { quits_.push_back(code); });
    VantleDeviceInfo::instance().buildVersion = "2024081214";
    keys_ = updMakeKey();
    UpdateManager::setPublicKey(keys_.publicPem);
  }
  void TearDown() override {
    UpdateManager::setUi(nullptr);
    UrlUtils::setOpenerForTest(nullptr);
    ExitManager::setQuitForTest(nullptr);
    UpdateManager::instance().resetForTest();
    RestCallsTest::TearDown();
  }

  // The server offers `package` (served with a signature by `signer`).
  J offer(const QByteArray& package,
          const QByteArray& signature,
          bool force = false,
          std::optional<QByteArray> md5 = std::nullopt) {
    const std::string dir = peer_->filesDir() + "/download/";
    QFile f(q(dir + "zorvi-2024090100.deb"));
    f.open(QIODevice::WriteOnly);
    f.write(package);
    f.close();
    QFile s(q(dir + "zorvi-2024090100.deb.sig"));
    s.open(QIODevice::WriteOnly);
    s.write(signature);
    s.close();
    const QByteArray digest =
        md5.value_or(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex().toUpper());
    J answer = {{"version", 2024090100},
                {"platform", "mac"},
                {"message", "notes"},
                {"md5", digest.toStdString()},
                {"forceUpdate", force},
                {"isUpdated", true},
                {"istesting", false},
                {"fileSize", package.size()},
                {"linkUrl", peer_->base() + "/files/zorvi-2024090100.deb"}};
    peer_->data("update", answer);
    return answer;
  }

  QString target() const { return downloads_ + "/update/zorvi_mac_2024090100.deb"; }

  void checkAndDownload() {
    wait(UpdateManager::instance().checkUpdate(true));
    ASSERT_EQ(ui_.notices.size(), 1u);
    ui_.updateNow();
    ASSERT_TRUE(pumpUntil([] { return !UpdateManager::instance().downloading(); }));
  }

  UpdRecordingUi ui_;
  QString downloads_;
  QStringList opened_;
  std::vector<int> quits_;
  UpdKeys keys_;
};

TEST_F(UpdateTest, ChecksShowWhatTheirKindAsksFor) {
  auto& redPoints = listen("show_hide_update_redpoint");
  struct Case {
    const char* name;
    J answer;  // null: the check fails
    bool manual, showResult;
    size_t notices;
    std::vector<int> results;
    const char* sizeLine;
    bool forced;
  };
  const J latest = {{"version", 2024081214}, {"isUpdated", false}};
  const J optional = {
      {"version", 2024090100}, {"isUpdated", true}, {"message", "faster"}, {"fileSize", 2048}};
  const J forced = {{"version", 2024090100}, {"isUpdated", true}, {"forceUpdate", true}};
  const Case cases[] = {
      {"manual, latest", latest, true, true, 0, {0}, "", false},
      {"silent, latest", latest, false, false, 0, {}, "", false},
      {"manual, optional", optional, true, true, 1, {}, "文件大小: 2.00K", false},
      {"silent, optional", optional, false, false, 0, {}, "", false},
      {"silent, forced", forced, false, false, 1, {}, "", true},
      {"manual, failure", nullptr, true, true, 0, {1}, "", false},
      {"silent, failure", nullptr, false, false, 0, {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = UpdRecordingUi();
    redPoints.clear();
    peer_->clearRoutes();
    if (c.answer.is_null())
      peer_->route("/package/newapi/nck/client/get_version.belmo",
                   {{"json", {{"ret", false}, {"errcode", 3}, {"errmsg", "no"}}}});
    else
      peer_->data("update", c.answer);
    wait(UpdateManager::instance().checkUpdateByVersion(c.manual, 2024081214, c.showResult));
    ASSERT_EQ(ui_.notices.size(), c.notices);
    EXPECT_EQ(ui_.results, c.results);
    if (c.notices) {
      EXPECT_EQ(ui_.notices[0].sizeLine, QString::fromUtf8(c.sizeLine));
      EXPECT_EQ(ui_.notices[0].forced, c.forced);
      EXPECT_EQ(ui_.notices[0].notes, c.answer.contains("message") ? "faster" : "");
    }
    if (c.answer.is_null()) {
      EXPECT_TRUE(redPoints.empty());
    } else {
      ASSERT_EQ(redPoints.size(), 1u);
      EXPECT_EQ(std::any_cast<bool>(redPoints[0]), c.answer["isUpdated"].get<bool>());
    }
  }
  const auto checks = sent("/package/newapi/nck/client/get_version.belmo");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back()["query"]["clientname"], "zorvi_mac");
  EXPECT_EQ(checks.back()["query"]["u"], "alice");
  EXPECT_EQ(checks.back()["query"]["ver"], "2024081214");
  EXPECT_TRUE(sent("/package/newapi/nck/client/report_upgrade.belmo").empty());

  // A test build is reported with the offered version.
  peer_->clearRoutes();
  J testing = optional;
  testing["istesting"] = true;
  peer_->data("update", testing);
  wait(UpdateManager::instance().checkUpdateByVersion(false, 2024081214, false));
  ASSERT_TRUE(pumpUntil([] {
    return !peer_->requestsTo("/package/newapi/nck/client/report_upgrade.belmo").empty();
  }));
  const auto report =
      J::parse(peer_->requestsTo("/package/newapi/nck/client/report_upgrade.belmo")[0]["body"]
                   .get<std::string>());
  EXPECT_EQ(report, J::parse(R"({"clientname":"zorvi_mac","user":"alice","ver":2024090100})"));

  // A build number that is no integer fails before any request.
  VantleDeviceInfo::instance().buildVersion = "";
  EXPECT_THROW(wait(UpdateManager::instance().checkUpdate(true)), std::invalid_argument);
}

TEST_F(UpdateTest, InstallerOpensOnlyWhenItsDigestAndSignatureHold) {
  const QByteArray package(300000, 'p');
  const UpdKeys other = updMakeKey();
  struct Case {
    const char* name;
    QByteArray signature;
    QByteArray key;
    std::optional<QByteArray> md5;
    bool opens;
  };
  const Case cases[] = {
      {"good signature", updSign(keys_, package), keys_.publicPem, std::nullopt, true},
      {"signed by another key", updSign(other, package), keys_.publicPem, std::nullopt, false},
      {"signature of other bytes", updSign(keys_, "other"), keys_.publicPem, std::nullopt, false},
      {"no key set", updSign(keys_, package), "", std::nullopt, false},
      {"key is no PEM", updSign(keys_, package),
       "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n", std::nullopt, false},
      {"wrong MD5", updSign(keys_, package), keys_.publicPem, QByteArray(32, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = UpdRecordingUi();
    opened_.clear();
    quits_.clear();
    QDir(downloads_ + "/update").removeRecursively();
    UpdateManager::instance().resetForTest();
    UpdateManager::setPublicKey(c.key);
    offer(package, c.signature, false, c.md5);
    checkAndDownload();
    EXPECT_EQ(ui_.downloads, 1);
    const auto& state = UpdateManager::instance().downloadState();
    ASSERT_FALSE(ui_.refreshes.empty());
    if (c.opens) {
      EXPECT_EQ(opened_, QStringList{target()});
      EXPECT_TRUE(QFile::exists(target()));
      EXPECT_EQ(ui_.closed, 1);
      EXPECT_DOUBLE_EQ(state.progress, 1.0);
      EXPECT_EQ(state.status, state.receivedSize + " / " + state.totalSize);
      // The client quits through its quit path 5 s after opening the file.
      clock_.advance(4999);
      EXPECT_TRUE(quits_.empty());
      clock_.advance(1);
      ASSERT_TRUE(pumpUntil([&] { return !quits_.empty(); }));
      EXPECT_EQ(quits_, std::vector<int>{0});
    } else {
      EXPECT_TRUE(opened_.isEmpty());
      EXPECT_EQ(state.status, QString::fromUtf8("下载文件失败"));
      EXPECT_EQ(ui_.refreshes.back().status, QString::fromUtf8("下载文件失败"));
      // Nothing that failed a check stays behind.
      EXPECT_TRUE(QDir(downloads_ + "/update").entryList(QDir::Files).isEmpty());
      clock_.advance(6000);
      settle(20);
      EXPECT_TRUE(quits_.empty());
    }
  }
}

TEST_F(UpdateTest, AFileAlreadyThereIsCheckedLikeADownload) {
  const QByteArray package(5000, 'z');
  struct Case {
    const char* name;
    QByteArray present;
    bool downloads;
  };
  const Case cases[] = {
      {"the offered file", package, false},
      {"another file under its name", QByteArray(5000, 'x'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = UpdRecordingUi();
    opened_.clear();
    UpdateManager::instance().resetForTest();
    UpdateManager::setPublicKey(keys_.publicPem);
    offer(package, updSign(keys_, package));
    const size_t before = sent("/files/zorvi-2024090100.deb").size();
    QDir().mkpath(downloads_ + "/update");
    QFile f(target());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.present);
    f.close();
    checkAndDownload();
    EXPECT_EQ(opened_, QStringList{target()});
    EXPECT_EQ(sent("/files/zorvi-2024090100.deb").size() - before, c.downloads ? 1u : 0u);
    QFile back(target());
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), package);
  }
}

TEST_F(UpdateTest, ASecondPressShowsTheRunningDownload) {
  const QByteArray package(200000, 'q');
  offer(package, updSign(keys_, package));
  const size_t before = sent("/files/zorvi-2024090100.deb").size();
  // The answer is held back until the client gives up.
  peer_->route("/files/zorvi-2024090100.deb", {{"mode", "hang"}});
  wait(UpdateManager::instance().checkUpdate(true));
  ASSERT_EQ(ui_.notices.size(), 1u);
  ui_.updateNow();
  ASSERT_TRUE(
      pumpUntil([&] { return peer_->requestsTo("/files/zorvi-2024090100.deb").size() > before; }));
  EXPECT_TRUE(UpdateManager::instance().downloading());
  UpdateManager::instance().showDownloadDialog();
  EXPECT_EQ(ui_.downloads, 2);
  EXPECT_EQ(sent("/files/zorvi-2024090100.deb").size(), before + 1);
  EXPECT_TRUE(opened_.isEmpty());
}

TEST_F(UpdateTest, NothingToDownloadIsToldByToast) {
  wait(UpdateManager::instance().downloadApk());
  EXPECT_EQ(ui_.toasts, QStringList{QString::fromUtf8("下载异常")});
  peer_->data("update", {{"version", 2}, {"isUpdated", true}, {"md5", "x"}});
  wait(UpdateManager::instance().checkUpdate(true));
  wait(UpdateManager::instance().downloadApk());
  EXPECT_EQ(ui_.toasts.back(), QString::fromUtf8("下载链接异常"));
  EXPECT_FALSE(UpdateManager::instance().downloading());
}

}  // namespace
