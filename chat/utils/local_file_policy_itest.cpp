#include "utils/local_file_policy.h"

#include "models/zorvi_base_info.h"
#include "tools/file_util.h"
#include "utils/log.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include "platform/async/clock.h"
#include "platform/async/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

class LocalFileRule : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::testing::app();
    ASSERT_TRUE(dir_.isValid());
    root_ = QFileInfo(dir_.path()).canonicalFilePath();
    savedTmp_ = qgetenv("TMPDIR");
    savedData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (root_ + "/data").toUtf8());
    QDir().mkpath(root_ + "/tmp");
    qputenv("TMPDIR", (root_ + "/tmp").toUtf8());
    auto store = PreferenceStore::open(root_ + "/prefs.json");
    ASSERT_TRUE(store);
    StorageUtil::_ins().init(std::move(store));
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = QStringLiteral("me");
    downloads_ = root_ + "/downloads";
    QDir().mkpath(downloads_);
    StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads_);
    home_ = root_ + "/home";
    QDir().mkpath(home_ + "/.ssh");
  }
  void TearDown() override {
    // What the preference store logged goes to the log file before the next test.
    platform::async::ManualClock clock;
    platform::async::Clock::setCurrent(&clock);
    QElapsedTimer guard;
    guard.start();
    while ((Log::fileWriterBusy() || Log::pendingFileLines()) && guard.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      clock.advance(50);
    }
    platform::async::Clock::setCurrent(nullptr);
    StorageUtil::_ins().close();
    ZorviBaseInfo::_instance().reset();
    qputenv("TMPDIR", savedTmp_);
    qputenv("XDG_DATA_HOME", savedData_);
  }
  static QString touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
    return path;
  }
  static std::string backup(const std::string& data) {
    return R"([{"type": 10001, "data": []}, {"type": 10002, "data": )" + data + "}]";
  }

  QTemporaryDir dir_;
  QString root_, downloads_, home_;
  QByteArray savedTmp_, savedData_;
};

TEST_F(LocalFileRule, OnlyTheClientsOwnFilesCount) {
  const QString key = touch(home_ + "/.ssh/id_rsa");
  const QString photo = touch(home_ + "/photo.png");
  const QString other = touch(home_ + "/other.png");
  const QString userFile = touch(FileUtil::localPath() + "/zvsave/a.png");
  const QString tempImage = touch(FileUtil::getTempImagePath() + "b.png");
  const QString downloaded = touch(downloads_ + "/sub/c.pdf");
  const QString outLink = downloads_ + "/link.pdf";
  ASSERT_TRUE(QFile::link(key, outLink));
  const QString inLink = home_ + "/in.pdf";
  ASSERT_TRUE(QFile::link(downloaded, inLink));
  QDir().mkpath(downloads_ + "/folder");

  const std::string photoBlock = backup(R"({"localPath": ")" + photo.toStdString() + R"("})");
  const std::string keyBlock = backup(R"({"filePath": ")" + key.toStdString() + R"("})");
  const std::string mapBlock =
      backup(R"({"localPaths": "{\"https://h/p.png\": \")" + photo.toStdString() + R"(\"}"})");
  const std::string fileUrlBlock =
      backup(R"({"filePath": "file://)" + photo.toStdString() + R"("})");
  const std::string videoBlock = backup(R"({"localVideoPath": ")" + photo.toStdString() + R"("})");

  const struct {
    const char* what;
    QString path;
    std::int64_t direction;
    std::string backupInfo;
    QString usable;  // empty: no local copy
  } cases[] = {
      {"own message, its 10002 block names the file", photo, 1, photoBlock, photo},
      {"own message, named in the localPaths map", photo, 1, mapBlock, photo},
      {"own message, named as a file address", photo, 1, fileUrlBlock, photo},
      {"own message, named as its video path", photo, 1, videoBlock, photo},
      {"own message, the block names another file", other, 1, photoBlock, ""},
      {"own message without a backup", photo, 1, "", ""},
      {"own message, backup is no JSON", photo, 1, "{oops", ""},
      {"received message naming a key file", key, 0, keyBlock, ""},
      {"received message naming a key file, no block", key, 0, "", ""},
      {"middle line naming a key file", key, 2, keyBlock, ""},
      {"per-user data folder", userFile, 0, "", userFile},
      {"temporary image folder", tempImage, 0, "", tempImage},
      {"download folder", downloaded, 0, "", downloaded},
      {"download folder as a file address", "file://" + downloaded, 0, "", downloaded},
      {".. inside the download folder", downloads_ + "/sub/../sub/c.pdf", 0, "", downloaded},
      {".. out of the download folder", downloads_ + "/../home/.ssh/id_rsa", 0, "", ""},
      {"link in the download folder to a key file", outLink, 0, "", ""},
      {"link elsewhere to a downloaded file", inLink, 0, "", downloaded},
      {"missing file", downloads_ + "/gone.pdf", 0, "", ""},
      {"a folder", downloads_ + "/folder", 0, "", ""},
      {"relative path", "sub/c.pdf", 0, "", ""},
      {"web address", "https://h/c.pdf", 1, photoBlock, ""},
      {"empty", "", 1, photoBlock, ""},
  };
  for (const auto& c : cases) {
    const auto got = LocalFilePolicy::usableLocalFile(c.path, c.direction, c.backupInfo);
    EXPECT_EQ(got.value_or(QString()), c.usable) << c.what;
  }
}

TEST_F(LocalFileRule, PathsNamedByTheBackupBlocks) {
  const std::string info =
      R"([{"type": 10002, "data": {"localPath": "/a", "filePath": "/b", "localVideoPath": "/c",)"
      R"( "localPaths": "{\"https://h/x\": \"/d\", \"k\": 5}"}},)"
      R"( {"type": "10002", "data": {"localPath": "/e"}}, {"type": 10001, "data": {"localPath": "/f"}},)"
      R"( 7, {"type": 10002, "data": {"localPaths": "not json"}}])";
  const std::vector<QString> expected{"/a", "/b", "/c", "/d"};
  EXPECT_EQ(LocalFilePolicy::pathsNamedByBackup(info), expected);
  EXPECT_TRUE(LocalFilePolicy::pathsNamedByBackup("").empty());
  EXPECT_TRUE(LocalFilePolicy::pathsNamedByBackup("{\"type\": 10002}").empty());
}

}  // namespace
