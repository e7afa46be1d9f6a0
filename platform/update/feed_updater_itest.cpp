// The update check against the package server on loopback (real TLS, a key and a package made
// for the test): the stages of a good package and the package kept, and the failures of a
// wrong signature, a package cut short, a missing key, an unknown CA and an older version;
// with the feed parser's table of malformed feeds.
#include "platform/update/feed_updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <fstream>
#include <memory>

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

namespace platform::update {
namespace {

const QString kSig64 = QString::fromLatin1(QByteArray(64, 'x').toBase64());

QString Feed(const QString& version, const QString& url, qint64 length, const QString& sig) {
  return QStringLiteral("<update version=\"%1\" url=\"%2\" length=\"%3\" signature=\"%4\"/>")
      .arg(version, url)
      .arg(length)
      .arg(sig);
}

TEST(FeedTest, MalformedFeedsAreRefusedWithAReason) {
  const struct {
    const char* what;
    QString xml;
  } cases[] = {
      {"empty", QString()},
      {"not XML", QStringLiteral("<update version=")},
      {"no update element", QStringLiteral("<feed/>")},
      {"http address", Feed("2.3", "http://h/p.deb", 10, kSig64)},
      {"address without host", Feed("2.3", "https:///p.deb", 10, kSig64)},
      {"no length", Feed("2.3", "https://h/p.deb", 0, kSig64)},
      {"negative length", Feed("2.3", "https://h/p.deb", -5, kSig64)},
      {"short signature", Feed("2.3", "https://h/p.deb", 10, QStringLiteral("AAAA"))},
      {"signature not Base64", Feed("2.3", "https://h/p.deb", 10, QStringLiteral("!!!!"))},
      {"no version", Feed("", "https://h/p.deb", 10, kSig64)},
      {"two elements", "<f>" + Feed("2.3", "https://h/p.deb", 10, kSig64) +
                           Feed("2.4", "https://h/q.deb", 10, kSig64) + "</f>"},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_FALSE(ParseFeed(c.xml, &error).has_value()) << c.what;
    EXPECT_FALSE(error.isEmpty()) << c.what;
  }
  std::optional<FeedEntry> e = ParseFeed(Feed("2.3.1", "https://h:8443/p.deb", 10, kSig64));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->version, "2.3.1");
  EXPECT_EQ(e->url.port(), 8443);
  EXPECT_EQ(e->length, 10);
  EXPECT_EQ(e->signature, QByteArray(64, 'x'));
  EXPECT_TRUE(IsNewerVersion("2.3.0", "2.2.0.6"));
  EXPECT_TRUE(IsNewerVersion("2.2.0.10", "2.2.0.6"));
  EXPECT_FALSE(IsNewerVersion("2.2.0.6", "2.2.0.6"));
  EXPECT_FALSE(IsNewerVersion("2.1", "2.2.0.6"));
}

class FeedUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certs_ = peers::makeTestCertificates(dir_.path() + "/certs");
    ASSERT_EQ(::mkdir(files_.path().c_str(), 0700) == 0 || errno == EEXIST, true);
    peer_ = peers::PeerProcess::start(
        {"/usr/bin/python3", "-B", std::string(SUITE_SOURCE_DIR) + "/peers/update/update_server.py",
         "--cert", certs_.serverCertPath, "--key", certs_.serverKeyPath, "--dir", files_.path()});
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ASSERT_TRUE(key_);
    unsigned char raw[32];
    size_t len = sizeof raw;
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), raw, &len), 1);
    public_key_ = QByteArray(reinterpret_cast<char*>(raw), 32);
    package_.resize(20000);
    for (char& c : package_)
      c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  }
  QByteArray Sign(const QByteArray& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig, &len,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    return QByteArray(reinterpret_cast<char*>(sig), 64);
  }
  void Serve(const char* name, const QByteArray& data, bool cut_short = false) {
    std::ofstream(files_.file(name), std::ios::binary).write(data.data(), data.size());
    if (cut_short)
      std::ofstream(files_.file(std::string(name) + ".short")) << "";
  }
  QString Url(const char* name) {
    return QStringLiteral("https://localhost:%1/%2").arg(peer_->port()).arg(name);
  }
  UpdaterSettings Settings() {
    UpdaterSettings s;
    s.public_key = public_key_;
    s.ca_file = QString::fromStdString(certs_.caCertPath);
    s.download_dir = QString::fromStdString(dir_.file("downloads"));
    s.current_version = QStringLiteral("2.2.0.6");
    return s;
  }
  // Runs a check to its end: the stages seen, and the path or the failure.
  struct Run {
    std::vector<int> stages;
    QString path, failure;
    bool none = false;
  };
  Run Check(UpdaterSettings settings, const QString& feed) {
    FeedUpdater u(std::move(settings));
    Run run;
    bool done = false;
    QObject::connect(&u, &FeedUpdater::stageReached, [&](int s) { run.stages.push_back(s); });
    QObject::connect(&u, &FeedUpdater::packageReady, [&](const QString& p) {
      run.path = p;
      done = true;
    });
    QObject::connect(&u, &FeedUpdater::failed, [&](const QString& f) {
      run.failure = f;
      done = true;
    });
    QObject::connect(&u, &FeedUpdater::noUpdateFound, [&] {
      run.none = true;
      done = true;
    });
    u.check(feed);
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done);
    return run;
  }

  peers::TempDir dir_{"feed-updater"};
  peers::TempDir files_{"feed-packages"};
  peers::TestCertificates certs_;
  std::unique_ptr<peers::PeerProcess> peer_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  QByteArray public_key_;
  QByteArray package_;
};

TEST_F(FeedUpdaterTest, AGoodPackageGoesThroughTheSevenStagesAndIsKeptForTheUserOnly) {
  Serve("lumora-2.3.0.deb", package_);
  const QString sig = QString::fromLatin1(Sign(package_).toBase64());
  Run run = Check(Settings(), Feed("2.3.0", Url("lumora-2.3.0.deb"), package_.size(), sig));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.stages, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_FALSE(run.path.isEmpty());
  QFile f(run.path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), package_);
  struct stat st {};
  ASSERT_EQ(::stat(run.path.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(st.st_mode & 0111);  // nothing downloaded can run
}

TEST_F(FeedUpdaterTest, WrongSignatureShortPackageMissingKeyUnknownCaAndOlderVersionFail) {
  Serve("good.deb", package_);
  Serve("short.deb", package_, true);
  const QString good_sig = QString::fromLatin1(Sign(package_).toBase64());
  const QString other_sig = QString::fromLatin1(Sign("another package").toBase64());
  // The signature of other bytes: stopped at the verification, nothing kept.
  Run bad = Check(Settings(), Feed("2.3.0", Url("good.deb"), package_.size(), other_sig));
  EXPECT_NE(bad.failure, "");
  EXPECT_EQ(bad.stages, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.file("downloads/good.deb"))));
  // Cut short on the way.
  Run cut = Check(Settings(), Feed("2.3.0", Url("short.deb"), package_.size(), good_sig));
  EXPECT_NE(cut.failure, "");
  EXPECT_TRUE(cut.path.isEmpty());
  // A feed whose length is shorter than the package: refused while it comes.
  Run longer = Check(Settings(), Feed("2.3.0", Url("good.deb"), package_.size() - 1, good_sig));
  EXPECT_NE(longer.failure, "");
  // No key set: found, then refused before anything is fetched.
  UpdaterSettings no_key = Settings();
  no_key.public_key.clear();
  Run keyless = Check(no_key, Feed("2.3.0", Url("good.deb"), package_.size(), good_sig));
  EXPECT_EQ(keyless.stages, (std::vector<int>{1}));
  EXPECT_NE(keyless.failure, "");
  // A server the CA setting does not vouch for.
  UpdaterSettings no_ca = Settings();
  no_ca.ca_file.clear();
  Run untrusted = Check(no_ca, Feed("2.3.0", Url("good.deb"), package_.size(), good_sig));
  EXPECT_NE(untrusted.failure, "");
  EXPECT_TRUE(untrusted.path.isEmpty());
  // The running version or an older one: no update.
  Run same = Check(Settings(), Feed("2.2.0.6", Url("good.deb"), package_.size(), good_sig));
  EXPECT_TRUE(same.none);
  EXPECT_TRUE(same.stages.empty());
}

}  // namespace
}  // namespace platform::update

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
