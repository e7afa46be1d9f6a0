#include "tools/file_util.h"

#include "models/zorvi_base_info.h"
#include "utils/log.h"

#include "peers/harness/temp_dir.h"
#include "platform/async/clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

TEST(FileUtil, Sizes) {
  const struct {
    std::int64_t bytes;
    const char* format;
    const char* sending;
  } cases[] = {
      {0, "0B", "无效的空文件!"},
      {512, "512B", "0.50KB"},
      {1023, "1023B", "1.00KB"},
      {1024, "1.00K", "1.00KB"},
      {1536, "1.50K", "1.50KB"},
      {1048576, "1.00M", "1024.00KB"},
      {1048577, "1.00M", "1.00MB"},
      {1073741824, "1.00G", "1024.00MB"},
      {1073741825, "1.00G", "文件太大 暂时不支持大文件发送!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtil::getFormatFileSize(c.bytes).toStdString(), c.format) << c.bytes;
    EXPECT_EQ(FileUtil::getFileSizeString(c.bytes).toStdString(), c.sending) << c.bytes;
  }
}

TEST(FileUtil, KindsIconsAndContentTypes) {
  const struct {
    const char* ext;
    ZV_FileType type;
    const char* icon;
  } cases[] = {
      {"PDF", ZV_FileType::Pdf, "chat_files_pdf"},
      {"xls", ZV_FileType::Unknow, "chat_files_unknow"},
      {"cvs", ZV_FileType::Excel, "chat_files_excel"},
      {"docx", ZV_FileType::Word, "chat_files_word"},
      {"Mp3", ZV_FileType::Audio, "chat_files_music"},
      {"3g2", ZV_FileType::Video, "chat_files_video"},
      {"z", ZV_FileType::Zip, "chat_files_zip"},
      {"", ZV_FileType::Unknow, "chat_files_unknow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtil::getFileTypeByFileExtension(c.ext), c.type) << c.ext;
    EXPECT_EQ(FileUtil::getFileIconWithExtension(c.ext).toStdString(), c.icon) << c.ext;
  }
  EXPECT_EQ(toString(ZV_FileType::Unknow), "ZV_FileType.Unknow");

  const struct {
    QByteArray bytes;
    const char* type;
  } heads[] = {
      {QByteArray("\xFF\xD8\xFF\xE0", 4), "jpg"},
      {QByteArray("\x89PNG\r\n", 6), "png"},
      {"GIF89a", "gif"},
      {QByteArray("II*\0", 4), "tiff"},
      {"RIFF12345678", ""},
      {"RIFF123456789", "webp"},  // 12 vs 13 bytes
      {"", ""},
      {"%PDF-1.4", ""},
  };
  for (const auto& h : heads)
    EXPECT_EQ(FileUtil::contentTypeForImagedata(h.bytes).toStdString(), h.type)
        << h.bytes.toHex().toStdString();
  EXPECT_EQ(FileUtil::getRealFilePath("file:///a/b"), "/a/b");
}

TEST(FileUtil, NamesFromOutsideBecomePlainNames) {
  const struct {
    QString in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},       {"../../etc/passwd", "passwd"}, {"..", "file"},
      {"a\\..\\b.txt", "b.txt"},          {"x\ny\t.txt", "xy.txt"},       {"", "file"},
      {"/abs/path/name.png", "name.png"}, {".hidden", "hidden"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileUtil::safeFileName(c.in), c.out) << c.in.toStdString();
}

class FileFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.file("data")));
    ZorviBaseInfo::_instance().reset();
    platform::async::Clock::setCurrent(&clock);
  }
  void TearDown() override {
    for (int i = 0; i < 1000 && (Log::fileWriterBusy() || Log::pendingFileLines()); ++i)
      clock.advance(50);
    platform::async::Clock::setCurrent(nullptr);
    ZorviBaseInfo::_instance().reset();
  }
  peers::TempDir home;
  platform::async::ManualClock clock{1'700'000'000'123};
};

// The data folders are the user's alone whatever the umask: every folder made on the way is
// 0700, not only the last one.
TEST_F(FileFolders, FoldersAreMadeOwnerOnlyWhateverTheUmask) {
  ZorviBaseInfo::_instance().userName = "carol";
  const mode_t before = ::umask(0);
  const QString temp = FileUtil::getTempFilePath();
  const QString emotions = FileUtil::getServiceEmotionPath();
  ::umask(before);
  const QString data = QString::fromStdString(home.file("data"));
  for (const QString& dir :
       {data, FileUtil::applicationSupportPath(), FileUtil::localPath(), temp, emotions}) {
    ASSERT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    EXPECT_EQ(QFileInfo(dir).permissions().toInt() & 0x77, 0) << dir.toStdString();
  }
}

TEST_F(FileFolders, PerUserFoldersAndTemporaryFiles) {
  ZorviBaseInfo::_instance().userName = "alice";
  const QString support = QString::fromStdString(home.file("data")) + "/zorvi";
  EXPECT_EQ(FileUtil::applicationSupportPath(), support);
  EXPECT_EQ(FileUtil::localPath(), support + "/" + ZorviBaseInfo::generate_MD5(QString("alice")));
  EXPECT_TRUE(QFileInfo(FileUtil::getTempFilePath()).isDir());
  EXPECT_TRUE(FileUtil::getTempFilePath().endsWith("/zvsave"));

  const QString first = FileUtil::saveDataToTmpFile(QString::fromUtf8("[{\"n\":\"中\"}]"));
  EXPECT_EQ(first, FileUtil::localPath() + "/tempFile/1700000000123.txt");
  const QString record =
      FileUtil::saveDataToTmpFile("one", "cur_share_msg.json", FileUtil::getTempFilePath());
  FileUtil::saveDataToTmpFile("two", "cur_share_msg.json", FileUtil::getTempFilePath());
  QFile f(record);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "two") << "a second write replaces the content";
  // A name from outside cannot leave the folder.
  const QString escaped =
      FileUtil::saveDataToTmpFile("x", "../../evil.txt", FileUtil::getTempFilePath());
  EXPECT_EQ(QFileInfo(escaped).absolutePath(), FileUtil::getTempFilePath());

  // Sizes and MD5 of what is on disk.
  EXPECT_EQ(FileUtil::fileToMd5(record), ZorviBaseInfo::generate_MD5(QByteArray("two")));
  EXPECT_TRUE(FileUtil::checkIfFileExists(record, FileUtil::fileToMd5(record)));
  EXPECT_FALSE(FileUtil::checkIfFileExists(record, "0123"));
  EXPECT_FALSE(FileUtil::checkIfFileExists(""));
  EXPECT_EQ(FileUtil::fileToMd5("/no/such/file", QByteArray("abc")),
            "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(FileUtil::generateMD5(std::nullopt), "");
  // The three files (the log lines are still queued).
  EXPECT_EQ(FileUtil::getTotalFileSizeInDir(support),
            3 + 1 + QString::fromUtf8("[{\"n\":\"中\"}]").toUtf8().size());

  // Clearing the cache empties the temporary folders only: the database, the
  // server key, emoticon packages and logs stay.
  const auto keep = [](const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile k(path);
    EXPECT_TRUE(k.open(QIODevice::WriteOnly));
    k.write("k");
  };
  const QStringList kept = {support + "/db/alice_sqlcipher.db",
                            FileUtil::downloadPubKeyDir() + "/zorvi_pub.pem",
                            FileUtil::getServiceEmotionPath() + "pack/pack.xml",
                            FileUtil::localPath() + "/log/2026-12-15.log"};
  for (const QString& path : kept)
    keep(path);
  EXPECT_NE(FileUtil::getTemporaryDirectoryFileSize(), "0B");
  FileUtil::clearTemporaryDirectoryFiles();
  EXPECT_TRUE(QFileInfo(support).isDir());
  for (const QString& path : kept)
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
  for (const QString& folder : FileUtil::cacheFolders()) {
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  }
  EXPECT_FALSE(QFile::exists(record));
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_EQ(FileUtil::getTemporaryDirectoryFileSize(), "0B");
}

}  // namespace
