// Unpacking sticker archives: a good package lands in its own folder, the
// entries the package format hides are skipped, and an archive with any entry
// that could leave the emoticon folder is refused whole, writing nothing.
#include "utils/emotion/emotion_archive.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

struct EarTestEntry {
  std::string name;
  std::string data;
  bool link = false;
};

// Writes an archive made on a Unix host (so link modes are read).
void earWriteZip(const QString& path, const std::vector<EarTestEntry>& entries) {
  zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    const bool dir = !e.name.empty() && e.name.back() == '/';
    const unsigned mode = e.link ? (S_IFLNK | 0777) : dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    info.external_fa = uLong(mode) << 16;
    ASSERT_EQ(zipOpenNewFileInZip4_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                      DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                      /*versionMadeBy=*/(3 << 8) | 20, 0, 0),
              ZIP_OK);
    if (!e.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(z, e.data.data(), unsigned(e.data.size())), ZIP_OK);
    }
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

QStringList earFilesUnder(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    out << QDir(root).relativeFilePath(it.next());
  out.sort();
  return out;
}

class EmotionArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    folder = tmp.filePath("emotion");
    ASSERT_TRUE(QDir().mkpath(folder));
    zipPath = tmp.filePath("pack.zip");
  }
  QTemporaryDir tmp;
  QString folder;
  QString zipPath;
};

TEST_F(EmotionArchiveTest, UnpacksIntoTheFirstDirectoryAndSkipsHiddenEntries) {
  earWriteZip(zipPath, {{"cats/", ""},
                        {"cats/cats.xml", "<FACESETTING/>"},
                        {"cats/a.png", "png"},
                        {"cats/.keep", "kept"},
                        {"__MACOSX/", ""},
                        {"__MACOSX/cats/._a.png", "junk"},
                        {".DS_Store", "junk"}});
  // A second download replaces the folder of the same name.
  ASSERT_TRUE(QDir().mkpath(folder + "/cats"));
  QFile old(folder + "/cats/old.png");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();

  const auto r = EmotionArchive::unpack(zipPath, folder, "p1");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.packageFolder, "cats");
  EXPECT_EQ(earFilesUnder(folder),
            QStringList({"cats", "cats/.keep", "cats/a.png", "cats/cats.xml"}));
  QFile png(folder + "/cats/a.png");
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  EXPECT_EQ(png.readAll(), "png");
}

TEST_F(EmotionArchiveTest, WithoutADirectoryEntryThePackageIdNamesTheFolder) {
  earWriteZip(zipPath, {{"dogs.xml", "<FACESETTING/>"}, {"b.png", "png"}});
  struct Case {
    const char* id;
    const char* folder;
  };
  for (const Case& c : {Case{"p2", "p2"}, Case{"../../evil", "evil"}, Case{"a/b", "b"}}) {
    SCOPED_TRACE(c.id);
    const auto r = EmotionArchive::unpack(zipPath, folder, c.id);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.packageFolder, c.folder);
    EXPECT_TRUE(QFileInfo(folder + "/" + c.folder + "/b.png").isFile());
    QDir(folder + "/" + c.folder).removeRecursively();
  }
  EXPECT_EQ(earFilesUnder(tmp.path()), QStringList({"emotion", "pack.zip"}));
}

TEST_F(EmotionArchiveTest, RefusesArchivesThatCouldLeaveTheFolderWhole) {
  struct Case {
    const char* what;
    std::vector<EarTestEntry> entries;
  };
  const std::vector<Case> cases = {
      {"parent entry", {{"p/", ""}, {"p/a.png", "ok"}, {"p/../../outside.txt", "x"}}},
      {"parent directory", {{"../", ""}, {"../x.png", "x"}}},
      {"absolute", {{"p/", ""}, {"p/a.png", "ok"}, {"/tmp/ear-absolute.txt", "x"}}},
      {"drive", {{"p/", ""}, {"C:/x.txt", "x"}}},
      {"backslash", {{"p/", ""}, {"p\\..\\..\\x.txt", "x"}}},
      {"link", {{"p/", ""}, {"p/a.png", "ok"}, {"p/l", "/etc", true}}},
      {"hidden link", {{"p/", ""}, {".l", "/etc", true}}},
      {"only a parent as folder", {{"../", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(zipPath);
    earWriteZip(zipPath, c.entries);
    const auto r = EmotionArchive::unpack(zipPath, folder, "p1");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(earFilesUnder(tmp.path()), QStringList({"emotion", "pack.zip"}));
    EXPECT_FALSE(QFile::exists("/tmp/ear-absolute.txt"));
  }
}

TEST_F(EmotionArchiveTest, NotAnArchiveIsAFailure) {
  QFile f(zipPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("PK\x03\x04 not really");
  f.close();
  EXPECT_FALSE(EmotionArchive::unpack(zipPath, folder, "p1").ok);
  EXPECT_FALSE(EmotionArchive::unpack(tmp.filePath("missing.zip"), folder, "p1").ok);
  EXPECT_EQ(earFilesUnder(folder), QStringList());
}

TEST(EmotionArchivePlainName, Table) {
  struct Case {
    const char* name;
    bool plain;
  };
  for (const Case& c : {Case{"cats", true}, Case{".cats", true}, Case{"", false}, Case{".", false},
                        Case{"..", false}, Case{"a/b", false}, Case{"a\\b", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EmotionArchive::isPlainName(c.name), c.plain);
  }
}

}  // namespace
