// The update notices over the package server on loopback: a feed with a good package (the
// offer, the report events 153-158 and the package shown on install), a wrong signature and a
// package cut short (the failure notice), and an http address (refused at once).
#include "app/update_framework.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <fstream>

#include "app/hover_button.h"
#include "app/loading_window.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

namespace lumora::app {
namespace {

class UpdateFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseadapter::GetMainLoop();
    scoped_ = std::make_unique<platform::ScopedClock>(&clock_);
    SetPackageShowerForTesting([this](const QString& p) { shown_.push_back(p); });
    SetProcessExitForTesting([](int) {});
    certs_ = peers::makeTestCertificates(dir_.path() + "/certs");
    peer_ = peers::PeerProcess::start(
        {"/usr/bin/python3", "-B", std::string(SUITE_SOURCE_DIR) + "/peers/update/update_server.py",
         "--cert", certs_.serverCertPath, "--key", certs_.serverKeyPath, "--dir", files_.path()});
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    unsigned char raw[32];
    size_t len = sizeof raw;
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), raw, &len), 1);
    settings_.public_key = QByteArray(reinterpret_cast<char*>(raw), 32);
    settings_.ca_file = QString::fromStdString(certs_.caCertPath);
    settings_.download_dir = QString::fromStdString(dir_.file("downloads"));
    settings_.current_version = QStringLiteral("2.2.0.6");
    package_ = QByteArray(30000, 'p');
    std::ofstream(files_.file("lumora.deb"), std::ios::binary)
        .write(package_.data(), package_.size());
    std::ofstream(files_.file("short.deb"), std::ios::binary)
        .write(package_.data(), package_.size());
    std::ofstream(files_.file("short.deb.short")) << "";
    driver_.setFramework(std::make_unique<PlatformUpdateFramework>(settings_, &driver_));
    util_.setReportDelegate([this](int key, int code) { reports_.push_back({key, code}); });
  }
  void TearDown() override {
    util_.closeWindow();
    SetPackageShowerForTesting({});
    SetProcessExitForTesting({});
  }
  QString Feed(const char* name, const QByteArray& signed_bytes, const char* scheme = "https") {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), sig, &len,
                   reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                   signed_bytes.size());
    return QStringLiteral(
               "<update version=\"2.3.0\" url=\"%1://localhost:%2/%3\" length=\"%4\" "
               "signature=\"%5\"/>")
        .arg(QLatin1String(scheme))
        .arg(peer_->port())
        .arg(QLatin1String(name))
        .arg(package_.size())
        .arg(QString::fromLatin1(QByteArray(reinterpret_cast<char*>(sig), 64).toBase64()));
  }
  bool Spin(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  bool Reported(int key) const {
    for (const auto& r : reports_)
      if (r.first == key)
        return true;
    return false;
  }

  platform::ManualClock clock_;
  std::unique_ptr<platform::ScopedClock> scoped_;
  peers::TempDir dir_{"update-framework"};
  peers::TempDir files_{"update-packages"};
  peers::TestCertificates certs_;
  std::unique_ptr<peers::PeerProcess> peer_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  ::platform::update::UpdaterSettings settings_;
  QByteArray package_;
  DKWAutoUpdate driver_;
  DKWAppUpdateUtil util_{driver_};
  std::vector<std::pair<int, int>> reports_;
  std::vector<QString> shown_;
};

TEST_F(UpdateFrameworkTest, AGoodPackageIsOfferedReportedAndShownOnInstall) {
  util_.LumoraShouldUpdate(QStringLiteral("https://updates.example.invalid/"),
                           Feed("lumora.deb", package_));
  // The offer comes once the package's feed is found; the download goes on behind it.
  ASSERT_TRUE(Spin([&] { return util_.updateView() && util_.updateView()->currentType() == 3; }));
  util_.updateView()->confirmButton()->click();  // 立即升级
  EXPECT_EQ(util_.updateView()->currentType(), 4);
  ASSERT_TRUE(Spin([&] { return !shown_.empty(); }));
  EXPECT_EQ(shown_,
            std::vector<QString>{QString::fromStdString(dir_.file("downloads/lumora.deb"))});
  QFile kept(shown_.front());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), package_);
  const std::vector<std::pair<int, int>> want = {{153, 0}, {154, 0}, {155, 0},
                                                 {156, 0}, {157, 0}, {158, 0}};
  EXPECT_EQ(reports_, want);
}

TEST_F(UpdateFrameworkTest, AWrongSignatureOrAShortPackageEndsInTheFailureNotice) {
  for (const char* name : {"lumora.deb", "short.deb"}) {
    SCOPED_TRACE(name);
    shown_.clear();
    const QByteArray signed_bytes = std::string(name) == "short.deb" ? package_ : QByteArray("x");
    util_.LumoraShouldUpdate(QString(), Feed(name, signed_bytes));
    ASSERT_TRUE(Spin([&] { return util_.updateView() && util_.updateView()->currentType() == 3; }));
    util_.updateView()->confirmButton()->click();
    // The framework's alert: a failure once 2.0 s pass without an install action.
    ASSERT_TRUE(Spin([&] {
      clock_.Advance(100);
      return util_.updateView()->currentType() == 5;
    }));
    EXPECT_TRUE(shown_.empty());
    EXPECT_FALSE(Reported(158));
    reports_.clear();
  }
}

TEST_F(UpdateFrameworkTest, AnHttpAddressIsRefusedBeforeAnythingIsFetched) {
  util_.LumoraShouldUpdate(QString(), Feed("lumora.deb", package_, "http"));
  QTest::qWait(200);
  // No offer: the feed was refused; the failure tells the shown notice if any.
  EXPECT_FALSE(Reported(153));
  EXPECT_FALSE(peer_->waitForOutput("GET ", std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace lumora::app
